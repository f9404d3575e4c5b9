/*
 * Lists folders through a client in background tasks and applies each result to a pane as one
 * listing: items, name ranks and row order arrive together. A move by navigate or goBack changes
 * the path and history first and then starts a reload, while follow waits for the listing before
 * it moves. Two counters guard against late results: one drops the outcomes of superseded
 * listings, the other those of superseded sorts. Rows are kept as positions in the items, so a new
 * sort order replaces the positions and leaves the items alone.
 */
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

// Strips spaces and tabs only. For "  a b " the first kept index is 2 and the last 4, so three
// characters from 2 on remain: "a b".
std::string trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// What the sort reads of an item, side by side in one array: sorting a large
// folder then walks memory in order instead of jumping between the items.
struct RowKey {
  size_t position;
  uint32_t nameRank;
  bool isDirectory;
  bool isHidden;
  int64_t size;
  Date modified;
};

// Negative, zero or positive, ascending.
template <typename T>
int compareValues(const T& x, const T& y) {
  return x < y ? -1 : y < x ? 1 : 0;
}

int compareBy(SortKey key, const RowKey& a, const RowKey& b) {
  switch (key) {
    case SortKey::name:
      return compareValues(a.nameRank, b.nameRank);
    case SortKey::size:
      return compareValues(a.size, b.size);
    case SortKey::modified:
      return compareValues(a.modified, b.modified);
  }
  return 0;
}

}  // namespace

// Makes one sort key for each name and turns the keys into integers that later sorts compare. Keys
// b, a, b put position 1 first in byName, then 0 and 2, which gives the ranks 1, 0, 1 in listing
// order.
std::vector<uint32_t> FilePane::nameRanks(const std::vector<FileItem>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(nameSortKey(item.name));
  std::vector<uint32_t> byName(items.size());
  for (uint32_t i = 0; i < byName.size(); ++i) byName[i] = i;
  std::sort(byName.begin(), byName.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  std::vector<uint32_t> ranks(items.size());
  uint32_t rank = 0;
  for (size_t i = 0; i < byName.size(); ++i) {
    // Names that collate alike share a rank, so the sort keeps their listing order.
    if (i > 0 && keys[byName[i]] != keys[byName[i - 1]]) ++rank;
    ranks[byName[i]] = rank;
  }
  return ranks;
}

FilePane::Order FilePane::sorted(const std::vector<FileItem>& items, const std::vector<uint32_t>& nameRanks,
                                 const std::vector<SortComparator>& sortOrder) {
  // The ranks come with the listing; made here only for items set otherwise.
  std::vector<uint32_t> madeRanks;
  if (nameRanks.size() != items.size()) madeRanks = FilePane::nameRanks(items);
  const std::vector<uint32_t>& ranks = madeRanks.empty() ? nameRanks : madeRanks;
  std::vector<RowKey> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const FileItem& item = items[i];
    keys.push_back({i, ranks[i], item.isDirectory, item.isHidden(), sizeSortKey(item), modifiedSortKey(item)});
  }
  // Folders first in either direction; ties keep the listing order.
  std::stable_sort(keys.begin(), keys.end(), [&](const RowKey& a, const RowKey& b) {
    if (a.isDirectory != b.isDirectory) return a.isDirectory;
    // The first key that differs decides. Descending tests order > 0 instead of reversing the
    // rows, so ties and the folders-first rule hold in both directions.
    for (const auto& comparator : sortOrder) {
      int order = compareBy(comparator.key, a, b);
      if (order != 0) return comparator.ascending ? order < 0 : order > 0;
    }
    return false;
  });
  Order order;
  order.all.reserve(keys.size());
  order.shown.reserve(keys.size());
  for (const RowKey& key : keys) {
    order.all.push_back(key.position);
    if (!key.isHidden) order.shown.push_back(key.position);
  }
  return order;
}

FilePane::Listing FilePane::list(FileSystemClient& client, const std::string& folder,
                                 std::vector<SortComparator> sortOrder, std::stop_token stop) {
  Listing listing{client.list(folder, stop), {}, std::move(sortOrder), {}};
  listing.nameRanks = nameRanks(listing.items);
  listing.order = sorted(listing.items, listing.nameRanks, listing.sortedBy);
  return listing;
}

FilePane::FilePane(std::shared_ptr<FileSystemClient> client, bool isRemote, std::string title, std::string path)
    : client_(std::move(client)), isRemote_(isRemote), title_(std::move(title)), path_(std::move(path)) {}

void FilePane::setPath(std::string path) {
  if (path == path_) return;
  path_ = std::move(path);
  emit pathChanged();
}

void FilePane::setItems(Listing listing) {
  // The same entries keep their order, and any sort of them still under way.
  if (listing.items == *items_) {
    discard(std::move(listing));
    return;
  }
  // A sort still running over the old items would give positions that don't belong to the new
  // ones; the new number makes it drop them.
  ++sortGeneration_;
  // Hands the old vectors to the pool thread, so that freeing a large folder does not hold up the
  // caller. A sort still reading them has its own reference.
  tasks::runInPool(
      [old = std::exchange(items_, std::make_shared<const std::vector<FileItem>>(std::move(listing.items))),
       oldRanks =
           std::exchange(nameRanks_, std::make_shared<const std::vector<uint32_t>>(std::move(listing.nameRanks)))] {});
  // Replaced before the signal, so a listener finds positions that match the new items.
  order_ = std::make_shared<const Order>(std::move(listing.order));
  emit itemsChanged();
  // The sort order changed while the folder was listed.
  if (listing.sortedBy != sortOrder_) sortAgain();
}

void FilePane::discard(Listing listing) {
  tasks::runInPool([unused = std::make_shared<Listing>(std::move(listing))] {});
}

void FilePane::sortAgain() {
  // Taken for the in-place sort too, otherwise an older sort from the pool could overwrite its
  // result.
  const uint64_t generation = ++sortGeneration_;
  if (items_->size() <= sortInPlaceLimit) {
    order_ = std::make_shared<const Order>(sorted(*items_, *nameRanks_, sortOrder_));
    emit orderChanged();
    return;
  }
  tasks::spawn([self = shared_from_this(), generation]() -> tasks::Async<void> {
    auto sort = tasks::background(
        [items = self->items_, ranks = self->nameRanks_, by = self->sortOrder_] { return sorted(*items, *ranks, by); });
    Order order = co_await sort;
    // A newer sort order or listing owns the rows now.
    if (generation != self->sortGeneration_) co_return;
    self->order_ = std::make_shared<const Order>(std::move(order));
    emit self->orderChanged();
  });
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
  sortAgain();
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
  // Works on a copy because setHistory compares with history_ and would take an edit made in place
  // for no change.
  auto history = history_;
  history.push_back(left);
  setHistory(std::move(history));
  setPath(path);
  setSelection({});
  // Needs the new path in place, since reload lists whatever path_ holds when it starts. The hook
  // comes last and so meets a pane that has already moved.
  startReload();
  callHook(left);
}

// The folder being left is not recorded, so there is no way forward again: at /c with the history
// /a, /b the pane goes to /b and keeps /a.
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
  // Keeps the pane alive across the waits below, even if every other owner lets go.
  auto self = shared_from_this();
  std::string from = path_;
  std::optional<Listing> listing;
  auto listFolder = tasks::background(
      [client = client_, path, by = sortOrder_](std::stop_token stop) { return list(*client, path, by, stop); });
  try {
    listing = co_await listFolder;
  } catch (...) {
    co_return;  // the other side has no such folder: stay, silently
  }
  std::stop_token stop = co_await tasks::currentStopToken();
  // The user moved this pane while the listing ran: their move wins.
  if (stop.stop_requested() || path_ != from) {
    discard(std::move(*listing));
    co_return;
  }
  // Makes a reload still out stale. Taken only here, once the move is certain, so a follow that
  // fails leaves a running reload in force.
  ++listingGeneration_;
  auto history = history_;
  history.push_back(from);
  setHistory(std::move(history));
  listedPath_ = path;
  setPath(std::move(path));
  setItems(std::move(*listing));
  setSelection({});
  setError(std::nullopt);
  // Any reload still out lists a folder the pane has left.
  setLoading(false);
}

tasks::Async<void> FilePane::reload() {
  auto self = shared_from_this();
  // Taken before the wait, so the numbers follow the order in which the reloads started and not
  // the one in which the listings come back.
  uint64_t generation = ++listingGeneration_;
  setLoading(true);
  std::string folder = path_;
  Listing listing;
  std::exception_ptr failure;
  auto listFolder = tasks::background(
      [client = client_, folder, by = sortOrder_](std::stop_token stop) { return list(*client, folder, by, stop); });
  try {
    listing = co_await listFolder;
  } catch (...) {
    failure = std::current_exception();
  }
  // A newer reload or a follow owns the pane now; this outcome is stale.
  if (generation != listingGeneration_) {
    // The loading flag stays as it is: a newer reload clears it at its own end, and a follow has
    // cleared it already.
    discard(std::move(listing));
    co_return;
  }
  if (!failure) {
    // Walks the listing, not a set of it: a large folder stays cheap.
    std::set<std::string> kept;
    // Selected paths that the new listing lacks are dropped: with a.txt and b.txt selected and
    // only b.txt still listed, b.txt alone stays selected.
    if (!selection_.empty())
      for (const auto& item : listing.items)
        if (selection_.contains(item.path)) kept.insert(item.path);
    listedPath_ = folder;
    setItems(std::move(listing));
    setError(std::nullopt);
    setSelection(std::move(kept));
  } else if (!isCancellation(failure)) {
    // A cancelled reload skips this and leaves both banner and items as they were; a failed one
    // changes the banner and keeps the old items.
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
  // The item's own folder, not the pane's: the pane may already show another
  // folder (a navigation under way, or a listing that failed).
  std::string to = RemotePath::join(RemotePath::parent(item.path), newName);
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
    // Runs after a failed or cancelled rename too, so the listing is brought up to date whatever
    // the rename did.
    co_await self->reload();
    // After the reload, so the message stays over the refreshed listing.
    if (failure) self->setError(failure);
  });
}

std::vector<FileItem> FilePane::visibleItems(bool showHidden) const {
  std::vector<FileItem> shown;
  const auto& order = showHidden ? order_->all : order_->shown;
  shown.reserve(order.size());
  for (size_t index : order) shown.push_back((*items_)[index]);
  return shown;
}

std::shared_ptr<const std::vector<size_t>> FilePane::visibleIndices(bool showHidden) const {
  // Points into the order while sharing ownership of all of it, so the vector outlives a later
  // replacement of order_. The positions fit the items held at the time of the call, so use them
  // together.
  return {order_, showHidden ? &order_->all : &order_->shown};
}

std::vector<FileItem> FilePane::selectedItems() const {
  std::vector<FileItem> selected;
  // Walking the items gives listing order, not the set's path order or the sorted rows, and passes
  // over selected paths that have no item.
  for (const auto& item : *items_)
    if (selection_.contains(item.path)) selected.push_back(item);
  return selected;
}

}  // namespace velto
