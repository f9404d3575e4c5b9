#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/Date.h"
#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/tasks/Task.h"

namespace velto {

class ConnectionSession;

// The keys the pane tables sort by.
enum class SortKey { name, size, modified };

struct SortComparator {
  SortKey key = SortKey::name;
  bool ascending = true;
  bool operator==(const SortComparator&) const = default;
};

// The Size column's key: -1 for a folder, so an ascending sort puts folders first.
int64_t sizeSortKey(const FileItem& item);
// The Modified column's key: undated items count as the distant past.
Date modifiedSortKey(const FileItem& item);
inline constexpr Date distantPast{-63114076800.0};  // 1 January of the year 1

// One side of a connection tab: a folder listed through one client, with the
// selection, the sort order, the back history and the error banner. Main
// thread only. Always owned through a std::shared_ptr: its tasks keep it alive
// until they end.
class FilePane : public QObject, public std::enable_shared_from_this<FilePane> {
  Q_OBJECT
 public:
  // Called after a user navigation with the pane and the folder it left.
  using NavigateHook = std::function<void(FilePane&, const std::string&)>;

  FilePane(std::shared_ptr<FileSystemClient> client, bool isRemote, std::string title, std::string path);

  const Uuid& id() const { return id_; }
  const std::shared_ptr<FileSystemClient>& client() const { return client_; }
  bool isRemote() const { return isRemote_; }
  const std::string& title() const { return title_; }

  const std::string& path() const { return path_; }
  const std::vector<FileItem>& items() const { return *items_; }
  // The folder whose listing `items` holds: after a navigation it is the old
  // folder until the new listing arrives, and stays so when that listing
  // fails. Nothing before the first listing.
  const std::optional<std::string>& listedPath() const { return listedPath_; }
  const std::set<std::string>& selection() const { return selection_; }
  bool isLoading() const { return isLoading_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& renaming() const { return renaming_; }
  const std::vector<SortComparator>& sortOrder() const { return sortOrder_; }
  const std::vector<std::string>& history() const { return history_; }
  std::shared_ptr<ConnectionSession> owner() const { return owner_.lock(); }
  const NavigateHook& onNavigate() const { return onNavigate_; }

  // Written by the views (and the owner for the last two).
  void setSelection(std::set<std::string> selection);
  void setSortOrder(std::vector<SortComparator> order);
  void setRenaming(std::optional<std::string> path);
  void setError(std::optional<std::string> error);
  void setOwner(const std::shared_ptr<ConnectionSession>& owner);
  void setOnNavigate(NavigateHook hook);

  // Moves to the folder as given (not normalised or checked) and lists it in
  // a task of its own; the old items stay until that listing arrives.
  void navigate(const std::string& path);
  void goBack();
  void goUp();
  // Moves only when the folder can be listed and the calling task has not
  // been cancelled meanwhile; silent otherwise; never calls the hook.
  tasks::Async<void> follow(std::string path);
  // Lists the current folder. When reloads overlap, only the one started last
  // applies its outcome, so the pane always ends on its current folder.
  tasks::Async<void> reload();
  // Ends the in-place rename and renames the item to the trimmed name inside
  // the item's own folder, in a task; empty, unchanged or "/"-holding names
  // only end the rename.
  void rename(const FileItem& item, const std::string& name);

  // Hidden items dropped unless asked for, sorted by sortOrder (stable),
  // folders first.
  std::vector<FileItem> visibleItems(bool showHidden) const;
  // The same order as positions in items(), shared, never copied. A listing
  // comes sorted from the pool thread; a new sort order of a large folder is
  // sorted there too, and until `orderChanged` the order is the one before it
  // (positions in items() all the same).
  std::shared_ptr<const std::vector<size_t>> visibleIndices(bool showHidden) const;
  // Folders up to this many items are sorted at once, on the main thread.
  static constexpr size_t sortInPlaceLimit = 5000;
  // The selected items in listing order.
  std::vector<FileItem> selectedItems() const;

 signals:
  void pathChanged();
  void itemsChanged();
  void selectionChanged();
  void isLoadingChanged();
  void errorChanged();
  void renamingChanged();
  void sortOrderChanged();
  // visibleIndices changed over the same items (a new sort order applied).
  void orderChanged();
  void historyChanged();
  void ownerChanged();
  void onNavigateChanged();

 private:
  void setPath(std::string path);
  // The shown order of a listing, as positions in it: without and with the
  // hidden items.
  struct Order {
    std::vector<size_t> shown;
    std::vector<size_t> all;
  };
  // A folder's entries, the rank of each name in name order and the order
  // for `sortedBy`, all made off the main thread: sorting a large folder by
  // name compares numbers and collates nothing, and a listing arrives sorted.
  struct Listing {
    std::vector<FileItem> items;
    std::vector<uint32_t> nameRanks;
    std::vector<SortComparator> sortedBy;
    Order order;
  };
  static Listing list(FileSystemClient& client, const std::string& folder, std::vector<SortComparator> sortOrder,
                      std::stop_token stop);
  static std::vector<uint32_t> nameRanks(const std::vector<FileItem>& items);
  static Order sorted(const std::vector<FileItem>& items, const std::vector<uint32_t>& nameRanks,
                      const std::vector<SortComparator>& sortOrder);
  void setItems(Listing listing);
  // Frees a listing nobody shows on the pool thread: freeing a large one takes milliseconds.
  static void discard(Listing listing);
  // Sorts the items again for sortOrder: at once when they are few, else on the pool thread.
  void sortAgain();
  void setLoading(bool loading);
  void setHistory(std::vector<std::string> history);
  void startReload();
  void callHook(const std::string& left);

  const Uuid id_;
  const std::shared_ptr<FileSystemClient> client_;
  const bool isRemote_;
  const std::string title_;
  std::string path_;
  // Shared with a sort under way on the pool thread; replaced, never changed.
  std::shared_ptr<const std::vector<FileItem>> items_ = std::make_shared<const std::vector<FileItem>>();
  std::optional<std::string> listedPath_;
  // Each item's place in name order (equal names share one), in listing order.
  std::shared_ptr<const std::vector<uint32_t>> nameRanks_ = std::make_shared<const std::vector<uint32_t>>();
  std::shared_ptr<const Order> order_ = std::make_shared<const Order>();
  std::set<std::string> selection_;
  bool isLoading_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> renaming_;
  std::vector<SortComparator> sortOrder_{SortComparator{}};
  std::vector<std::string> history_;
  std::weak_ptr<ConnectionSession> owner_;
  NavigateHook onNavigate_;
  // Counts the listings that may change the pane: each reload and each applied
  // follow takes the next number, and an outcome applies only while its number
  // is still the latest.
  uint64_t listingGeneration_ = 0;
  // Counts the changes of items and sort order: a sort's outcome applies only
  // while its number is still the latest.
  uint64_t sortGeneration_ = 0;
};

}  // namespace velto
