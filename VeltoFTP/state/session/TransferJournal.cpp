/*
 * Keeps one book per connection in memory, filled from its file on first use, and rewrites that
 * file whole from the book at each save. A book is a list of holders, one per tab plus at first
 * one without a tab for the runs found on disk. Restoring moves runs out of holders that are no
 * longer open into the asking tab's holder, and saving replaces one holder's runs. Both are queued
 * on the same serial executor, so the books need no lock and a save never sees a restore half
 * done.
 */
#include "state/session/TransferJournal.h"

#include <algorithm>
#include <system_error>

#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"

namespace velto {

Json TransferJournal::Entry::toJson() const {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item.toJson());
  // Title and target pass through JsonName both here and in fromJson, so a change to one side must
  // be matched on the other or existing journals stop reading back.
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
  // The empty book is entered before the load, so a file that gives nothing is not read again on
  // the next call. References into a std::map stay valid while books of other connections are
  // added.
  Book& book = books_[connection];
  // The file is read once per connection and process; from then on what the
  // tabs hold is the file's content.
  auto stored = JsonFile::load<std::vector<Entry>>(url(connection), [](const Json& json) {
    if (!json.is_array()) throw DecodingError("journal: not an array");
    std::vector<Entry> entries;
    // One entry that does not decode throws out of the whole load, so the list is accepted or
    // refused as a unit.
    for (const auto& entry : json) entries.push_back(Entry::fromJson(entry));
    return entries;
  });
  // The holder without a tab keeps the file's runs in every write until a restore takes them. A
  // tab that saves before any restore therefore does not erase them.
  if (stored && !stored->empty()) book.holders.push_back(Holder{std::nullopt, nullptr, {}, std::move(*stored), false});
  return book;
}

tasks::Async<std::vector<TransferJournal::Entry>> TransferJournal::restore(Uuid connection, Uuid tab,
                                                                           std::function<bool()> isOpen) {
  auto taking = writer_.run([this, connection, tab, isOpen = std::move(isOpen)]() mutable {
    Book& runs = book(connection);
    std::vector<Entry> taken;
    for (auto& holder : runs.holders) {
      if (holder.handedOver || holder.tab == tab) continue;
      // A holder without a tab is never open. A tab that has saved but not yet restored has no
      // isOpen and counts as open, so its runs are left alone.
      bool open = holder.tab && (!holder.isOpen || holder.isOpen());
      if (open) continue;
      // Restored runs go before entries, the same order in which write() lays them out, so a
      // takeover does not reorder the runs.
      for (auto* list : {&holder.restored, &holder.entries})
        taken.insert(taken.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
      holder.restored.clear();
      holder.entries.clear();
      // The emptied holder stays behind with this mark. A late save from the closed tab finds it
      // and stops, where a fresh holder would put the same runs into the file twice.
      holder.handedOver = true;
    }
    // Removed only after the loop, since erasing inside it would invalidate the iteration.
    std::erase_if(runs.holders, [](const Holder& holder) { return !holder.tab; });
    // A tab that saved before its restore came here holds its place already.
    auto own = std::find_if(runs.holders.begin(), runs.holders.end(), [&](const Holder& h) { return h.tab == tab; });
    if (own == runs.holders.end()) {
      // The runs are copied here, not moved, because the caller gets the same list back.
      runs.holders.push_back(Holder{tab, std::move(isOpen), taken, {}, false});
    } else {
      own->isOpen = std::move(isOpen);
      own->restored.insert(own->restored.end(), taken.begin(), taken.end());
    }
    return taken;
  });
  co_return co_await taking;
}

void TransferJournal::save(std::vector<Run> runs, const Uuid& connection, const Uuid& tab, bool restoredIncluded) {
  // Queued at once, so writes reach the disk in the order they were asked for.
  writer_.submit([this, runs = std::move(runs), connection, tab, restoredIncluded]() mutable {
    try {
      Book& book = this->book(connection);
      auto holder =
          std::find_if(book.holders.begin(), book.holders.end(), [&](const Holder& h) { return h.tab == tab; });
      if (holder == book.holders.end()) {
        // The null isOpen makes this tab count as open until its own restore supplies the real
        // one.
        book.holders.push_back(Holder{tab, nullptr, {}, {}, false});
        holder = std::prev(book.holders.end());
      }
      // Its runs live on in the tab that took them over.
      if (holder->handedOver) return;
      std::vector<Entry> entries;
      entries.reserve(runs.size());
      // The snapshot is taken when the queue reaches this save, so it includes progress made after
      // the save was asked for. Every run must come with a tracker, as it is dereferenced
      // unchecked.
      for (auto& run : runs)
        entries.push_back(Entry{std::move(run.title), run.sourceIsRemote, std::move(run.target), run.move,
                                std::move(run.items), run.tracker->snapshot()});
      // The holder changes only once all entries are built, so a throwing snapshot leaves its
      // previous runs intact. For example, with A restored, saving B without restoredIncluded
      // writes A and B, while saving A and B with it writes each once.
      if (restoredIncluded) holder->restored.clear();
      holder->entries = std::move(entries);
      write(url(connection), book);
    } catch (...) {
      // Out of memory, say: the previous file stays; the next write tries again.
    }
  });
}

void TransferJournal::write(const std::filesystem::path& file, const Book& book) noexcept {
  try {
    Json array = Json::array();
    for (const auto& holder : book.holders)
      for (const auto* list : {&holder.restored, &holder.entries})
        for (const auto& entry : *list) array.push_back(entry.toJson());
    // Without runs the file is removed, so no empty array is left to be read at the next start.
    if (array.empty()) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      return;
    }
    JsonFile::write(file, array);
  } catch (...) {
    // The previous file stays; the next write tries again.
  }
}

tasks::Async<void> TransferJournal::written() {
  // An empty call queued behind the earlier writes finishes only after they have.
  auto reached = writer_.run([] {});
  co_await reached;
}

// Blocks the calling thread, unlike written(), which suspends its coroutine.
void TransferJournal::flush() { writer_.drain(); }

}  // namespace velto
