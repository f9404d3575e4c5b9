#include "state/session/FilePane.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/session/NameCollation.h"

namespace velto {

int64_t sizeSortKey(const FileItem& item) { return item.isDirectory ? -1 : item.size; }

Date modifiedSortKey(const FileItem& item) { return item.modified.value_or(distantPast); }

namespace {

std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Negative, zero or positive, ascending.
int compareBy(SortKey key, const FileItem& a, const FileItem& b) {
  switch (key) {
    case SortKey::name:
      return compareNames(a.name, b.name);
    case SortKey::size: {
      int64_t x = sizeSortKey(a), y = sizeSortKey(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case SortKey::modified: {
      Date x = modifiedSortKey(a), y = modifiedSortKey(b);
      return x < y ? -1 : y < x ? 1 : 0;
    }
  }
  return 0;
}

}  // namespace

FilePane::FilePane(std::shared_ptr<FileSystemClient> client, bool isRemote, std::string title, std::string path)
    : client_(std::move(client)), isRemote_(isRemote), title_(std::move(title)), path_(std::move(path)) {}

void FilePane::setPath(std::string path) {
  if (path == path_) return;
  path_ = std::move(path);
  emit pathChanged();
}

void FilePane::setItems(std::vector<FileItem> items) {
  if (items == items_) return;
  items_ = std::move(items);
  emit itemsChanged();
}

void FilePane::setSelection(std::set<std::string> selection) {
  if (selection == selection_) return;
  selection_ = std::move(selection);
  emit selectionChanged();
}

void FilePane::setLoading(bool loading) {
  if (loading == isLoading_) return;
  isLoading_ = loading;
  emit isLoadingChanged();
}

void FilePane::setError(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  emit errorChanged();
}

void FilePane::setRenaming(std::optional<std::string> path) {
  if (path == renaming_) return;
  renaming_ = std::move(path);
  emit renamingChanged();
}

void FilePane::setSortOrder(std::vector<SortComparator> order) {
  if (order == sortOrder_) return;
  sortOrder_ = std::move(order);
  emit sortOrderChanged();
}

void FilePane::setHistory(std::vector<std::string> history) {
  if (history == history_) return;
  history_ = std::move(history);
  emit historyChanged();
}

void FilePane::setOwner(const std::shared_ptr<ConnectionSession>& owner) {
  owner_ = owner;
  emit ownerChanged();
}

void FilePane::setOnNavigate(NavigateHook hook) {
  onNavigate_ = std::move(hook);
  emit onNavigateChanged();
}

void FilePane::startReload() {
  tasks::spawn([self = shared_from_this()] { return self->reload(); });
}

void FilePane::callHook(const std::string& left) {
  // A copy: the hook may replace itself.
  if (NavigateHook hook = onNavigate_) hook(*this, left);
}

void FilePane::navigate(const std::string& path) {
  if (path == path_) return;
  std::string left = path_;
  auto history = history_;
  history.push_back(left);
  setHistory(std::move(history));
  setPath(path);
  setSelection({});
  startReload();
  callHook(left);
}

void FilePane::goBack() {
  if (history_.empty()) return;
  auto history = history_;
  std::string entry = std::move(history.back());
  history.pop_back();
  std::string left = path_;
  setHistory(std::move(history));
  setPath(std::move(entry));
  setSelection({});
  startReload();
  callHook(left);
}

void FilePane::goUp() { navigate(RemotePath::parent(path_)); }

tasks::Async<void> FilePane::follow(std::string path) {
  if (path == path_) co_return;
  auto self = shared_from_this();
  std::string from = path_;
  std::optional<std::vector<FileItem>> listing;
  // The operation is named before it is awaited: GCC 12 destroys the
  // captures of a lambda made inside a co_await expression twice.
  auto listFolder =
      tasks::background([client = client_, path](std::stop_token stop) { return client->list(path, stop); });
  try {
    listing = co_await listFolder;
  } catch (...) {
    co_return;  // the other side has no such folder: stay, silently
  }
  std::stop_token stop = co_await tasks::currentStopToken();
  if (stop.stop_requested()) co_return;
  // The user moved this pane while the listing ran: their move wins.
  if (path_ != from) co_return;
  ++listingGeneration_;
  auto history = history_;
  history.push_back(from);
  setHistory(std::move(history));
  setPath(std::move(path));
  setItems(std::move(*listing));
  setSelection({});
  setError(std::nullopt);
  // Any reload still out lists a folder the pane has left.
  setLoading(false);
}

tasks::Async<void> FilePane::reload() {
  auto self = shared_from_this();
  uint64_t generation = ++listingGeneration_;
  setLoading(true);
  std::string folder = path_;
  std::vector<FileItem> listing;
  std::exception_ptr failure;
  auto listFolder =
      tasks::background([client = client_, folder](std::stop_token stop) { return client->list(folder, stop); });
  try {
    listing = co_await listFolder;
  } catch (...) {
    failure = std::current_exception();
  }
  // A newer reload or a follow owns the pane now; this outcome is stale.
  if (generation != listingGeneration_) co_return;
  if (!failure) {
    std::set<std::string> listed;
    for (const auto& item : listing) listed.insert(item.path);
    std::set<std::string> kept;
    for (const auto& path : selection_)
      if (listed.contains(path)) kept.insert(path);
    setItems(std::move(listing));
    setError(std::nullopt);
    setSelection(std::move(kept));
  } else if (!isCancellation(failure)) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      setError(describeError(error));
    } catch (...) {
      setError("The folder could not be listed.");
    }
  }
  setLoading(false);
}

void FilePane::rename(const FileItem& item, const std::string& name) {
  setRenaming(std::nullopt);
  std::string newName = trimmed(name);
  if (newName.empty() || newName == item.name || newName.find('/') != std::string::npos) return;
  std::string to = path_;
  if (to.empty() || to.back() != '/') to += "/";
  to += newName;
  tasks::spawn([self = shared_from_this(), from = item.path, to]() -> tasks::Async<void> {
    std::optional<std::string> failure;
    auto renameItem =
        tasks::background([client = self->client_, from, to](std::stop_token stop) { client->rename(from, to, stop); });
    try {
      co_await renameItem;
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
      failure = describeError(error);
    }
    co_await self->reload();
    // After the reload, so the message stays over the refreshed listing.
    if (failure) self->setError(failure);
  });
}

std::vector<FileItem> FilePane::visibleItems(bool showHidden) const {
  std::vector<FileItem> shown;
  auto order = visibleIndices(showHidden);
  shown.reserve(order.size());
  for (size_t index : order) shown.push_back(items_[index]);
  return shown;
}

std::vector<size_t> FilePane::visibleIndices(bool showHidden) const {
  std::vector<size_t> shown;
  shown.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i)
    if (showHidden || !items_[i].isHidden()) shown.push_back(i);
  bool byName =
      std::any_of(sortOrder_.begin(), sortOrder_.end(), [](const SortComparator& c) { return c.key == SortKey::name; });
  std::vector<std::string> nameKeys;
  if (byName) {
    nameKeys.resize(items_.size());
    for (size_t index : shown) nameKeys[index] = nameSortKey(items_[index].name);
  }
  auto compare = [&](SortKey key, size_t a, size_t b) {
    if (key == SortKey::name) {
      int order = nameKeys[a].compare(nameKeys[b]);
      return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    return compareBy(key, items_[a], items_[b]);
  };
  std::stable_sort(shown.begin(), shown.end(), [&](size_t a, size_t b) {
    for (const auto& comparator : sortOrder_) {
      int order = compare(comparator.key, a, b);
      if (order != 0) return comparator.ascending ? order < 0 : order > 0;
    }
    return false;
  });
  std::stable_partition(shown.begin(), shown.end(), [this](size_t index) { return items_[index].isDirectory; });
  return shown;
}

std::vector<FileItem> FilePane::selectedItems() const {
  std::vector<FileItem> selected;
  for (const auto& item : items_)
    if (selection_.contains(item.path)) selected.push_back(item);
  return selected;
}

}  // namespace velto
