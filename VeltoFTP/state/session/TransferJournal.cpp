#include "state/session/TransferJournal.h"

#include <algorithm>
#include <future>
#include <system_error>

#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"

namespace velto {

Json TransferJournal::Entry::toJson() const {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.toJson());
  return Json{{"title", JsonName::encode(title)},   {"sourceIsRemote", sourceIsRemote},
              {"target", JsonName::encode(target)}, {"move", move},
              {"items", std::move(list)},           {"checkpoint", checkpoint.toJson()}};
}

TransferJournal::Entry TransferJournal::Entry::fromJson(const Json& json) {
  using namespace JsonRead;
  requireObject(json, "journal entry");
  Entry entry;
  entry.title = JsonName::required(json, "title");
  entry.sourceIsRemote = requiredBool(json, "sourceIsRemote");
  entry.target = JsonName::required(json, "target");
  entry.move = requiredBool(json, "move");
  const Json& items = required(json, "items");
  if (!items.is_array()) throw DecodingError("journal entry: \"items\" is not an array");
  for (const auto& item : items) entry.items.push_back(FileItem::fromJson(item));
  entry.checkpoint = TransferCheckpoint::fromJson(required(json, "checkpoint"));
  return entry;
}

TransferJournal& TransferJournal::shared() {
  static TransferJournal journal;
  return journal;
}

std::filesystem::path TransferJournal::url(const Uuid& connection) {
  std::filesystem::path folder = AppFolders::transfersFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / (connection.text() + ".json");
}

TransferJournal::Book& TransferJournal::book(const Uuid& connection) {
  auto found = books_.find(connection);
  if (found != books_.end()) return found->second;
  Book& book = books_[connection];
  // The file is read once per connection and process; from then on what the
  // tabs hold is the file's content.
  auto stored = JsonFile::load<std::vector<Entry>>(url(connection), [](const Json& json) {
    if (!json.is_array()) throw DecodingError("journal: not an array");
    std::vector<Entry> entries;
    for (const auto& entry : json) entries.push_back(Entry::fromJson(entry));
    return entries;
  });
  if (stored && !stored->empty()) book.holders.push_back(Holder{std::nullopt, nullptr, std::move(*stored), false});
  return book;
}

std::vector<TransferJournal::Entry> TransferJournal::restore(const Uuid& connection, const Uuid& tab,
                                                             std::function<bool()> isOpen) {
  std::lock_guard lock(mutex_);
  Book& runs = book(connection);
  std::vector<Entry> taken;
  for (auto& holder : runs.holders) {
    if (holder.handedOver || holder.tab == tab) continue;
    bool open = holder.tab && (!holder.isOpen || holder.isOpen());
    if (open) continue;
    taken.insert(taken.end(), holder.entries.begin(), holder.entries.end());
    holder.entries.clear();
    holder.handedOver = true;
  }
  std::erase_if(runs.holders, [](const Holder& holder) { return !holder.tab; });
  runs.holders.push_back(Holder{tab, std::move(isOpen), taken, false});
  return taken;
}

void TransferJournal::save(std::vector<Entry> entries, const Uuid& connection, const Uuid& tab) {
  {
    std::lock_guard lock(mutex_);
    Book& runs = book(connection);
    auto holder = std::find_if(runs.holders.begin(), runs.holders.end(), [&](const Holder& h) { return h.tab == tab; });
    if (holder == runs.holders.end()) {
      runs.holders.push_back(Holder{tab, nullptr, {}, false});
      holder = std::prev(runs.holders.end());
    }
    // Its runs live on in the tab that took them over.
    if (holder->handedOver) return;
    holder->entries = std::move(entries);
    std::vector<Entry> all;
    for (const auto& h : runs.holders) all.insert(all.end(), h.entries.begin(), h.entries.end());
    // Queued under the lock, so writes reach the disk in the order of the
    // states they carry.
    writer_.submit([file = url(connection), all = std::move(all)] { write(file, all); });
  }
}

void TransferJournal::write(const std::filesystem::path& file, const std::vector<Entry>& entries) noexcept {
  try {
    if (entries.empty()) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      return;
    }
    Json array = Json::array();
    for (const auto& entry : entries) array.push_back(entry.toJson());
    JsonFile::write(file, array);
  } catch (...) {
    // The previous file stays; the next write tries again.
  }
}

void TransferJournal::flush() {
  std::promise<void> done;
  std::future<void> written = done.get_future();
  writer_.submit([&done] { done.set_value(); });
  written.wait();
}

}  // namespace velto
