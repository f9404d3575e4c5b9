#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/compare/FolderComparison.h"
#include "engines/compare/HashCache.h"
#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/session/FilePane.h"
#include "state/session/JobQueue.h"
#include "state/session/PaneTransfers.h"
#include "state/session/TransferConnections.h"
#include "state/session/TransferJob.h"
#include "state/tasks/Task.h"

namespace velto {

// The folder comparison of one connection tab: the comparison jobs and their
// result, the differing paths the panes highlight, the hash cache, the
// folders later jobs changed (compared again once the queue is idle) and
// Copy Newer. The stored comparison is loaded when it is made and saved after
// each comparison and Clear. Its jobs go into the tab's JobQueue.
// Owned by its ConnectionSession through a std::shared_ptr; its tasks hold it
// weakly until they start, then to their end. Main thread only.
class TabComparison : public QObject, public std::enable_shared_from_this<TabComparison> {
  Q_OBJECT

 public:
  // What a comparison job of the tab is asked to compare: the scopes already
  // reduced, the rules the global and the connection's ignore rules.
  struct Request {
    std::string localRoot;
    std::string remoteRoot;
    std::set<std::string> scopes;
    bool full = false;
    std::string rules;
  };
  using Work = std::function<tasks::Async<void>(TransferJob&, Request)>;

  // `connection` names the stored comparison and the ignore rules; `local`
  // and `remote` are the tab's own panes.
  TabComparison(Uuid connection, std::shared_ptr<FilePane> local, std::shared_ptr<FilePane> remote,
                std::shared_ptr<JobQueue> jobs, std::shared_ptr<PaneTransfers> transfers,
                std::shared_ptr<TransferConnections> connections);

  const std::optional<FolderComparison>& result() const { return result_; }
  const std::unordered_set<std::string>& differingPaths() const { return differingPaths_; }
  HashCache& hashCache() const { return *hashCache_; }
  const std::shared_ptr<HashCache>& sharedHashCache() const { return hashCache_; }
  const std::unordered_set<std::string>& dirtyScopes() const { return dirtyScopes_; }

  // Queues a "Comparing folders" job (no run, nothing touched) and pumps; does
  // nothing (gives nothing) while a comparison job waits or runs, or once
  // closed. The job asks for the transfers panel until it ends.
  std::shared_ptr<TransferJob> run(std::string localRoot, std::string remoteRoot, std::set<std::string> scopes,
                                   bool full);
  // Stands another comparison in for the folder comparer (the queue's own
  // tests script it); an empty one restores the comparer.
  void setWork(Work work) { work_ = std::move(work); }
  // A whole comparison of the folders the two panes show.
  void compareFolders();
  // Reloads both panes and compares their current folders again.
  void rescanAfterChange();
  // Waiting comparison jobs end cancelled, a running one has its task cancelled.
  void cancel();
  // Drops the comparison; the stored file keeps only the hashes.
  void clear();
  bool isComparing() const;
  // The comparison while both panes show folders inside its roots, else null.
  const FolderComparison* active() const;
  // Lookups for an item listed in `pane`, against the comparison whatever
  // the panes show.
  bool isDiffering(const FileItem& item, const FilePane& pane) const;
  bool isNewer(const FileItem& item, const FilePane& pane) const;
  bool isChangedFile(const FileItem& item, const FilePane& pane) const;
  // Relative paths of the files newer on the pane's side strictly below its
  // folder, in ascending order; empty without an active comparison.
  std::vector<std::string> newerFiles(const FilePane& pane) const;
  // Queues one job that copies the pane's newer files over their older
  // counterparts on the other side.
  void copyNewer(FilePane& from);

  // The tab's part after each job of its queue (a comparison job excepted):
  // the folders the job changed become scopes under the comparison's roots
  // (folders outside both roots are not compared).
  void markDirty(const TransferJob& job);
  // Then, once no job waits or runs, one comparison of those scopes.
  void compareDirtyScopes();
  // The tab closed: no comparison is queued again.
  void close() { closed_ = true; }

 signals:
  void resultChanged();
  void differingPathsChanged();
  void dirtyScopesChanged();

 private:
  static tasks::Async<void> compare(std::weak_ptr<TabComparison> comparison, std::shared_ptr<TransferJob> job,
                                    Request request, std::shared_ptr<FileSystemClient> localClient,
                                    std::shared_ptr<HashCache> cache);
  struct CopyNewerPlan;
  static tasks::Async<void> runCopyNewer(std::weak_ptr<TabComparison> comparison, std::shared_ptr<TransferJob> job,
                                         std::shared_ptr<const CopyNewerPlan> plan);
  // Every write recomputes differingPaths (given when already computed).
  void setResult(std::optional<FolderComparison> result,
                 std::optional<std::unordered_set<std::string>> differing = std::nullopt);
  void save();
  void setDirtyScopes(std::unordered_set<std::string> scopes);

  const Uuid connection_;
  const std::shared_ptr<FilePane> local_;
  const std::shared_ptr<FilePane> remote_;
  const std::shared_ptr<JobQueue> jobQueue_;
  const std::shared_ptr<PaneTransfers> transfers_;
  const std::shared_ptr<TransferConnections> connections_;
  Work work_;
  std::optional<FolderComparison> result_;
  std::unordered_set<std::string> differingPaths_;
  std::shared_ptr<HashCache> hashCache_;
  std::unordered_set<std::string> dirtyScopes_;
  bool closed_ = false;
};

}  // namespace velto
