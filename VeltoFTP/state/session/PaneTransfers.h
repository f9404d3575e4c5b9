#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/transfer/TransferEngine.h"
#include "model/ConnectionProfile.h"
#include "model/FileItem.h"
#include "model/Uuid.h"
#include "state/rules/FolderNames.h"
#include "state/session/FilePane.h"
#include "state/session/JobQueue.h"
#include "state/session/PlannedWrite.h"
#include "state/session/TransferJob.h"
#include "state/session/TransferRun.h"
#include "state/tasks/Task.h"

namespace velto {

class ConnectionSession;

// The transfers of one connection tab: the route from a gesture to a job
// (the clash check against the destination's names and the names queued
// transfers will write there, the user's answer, the run with its retries
// and progress, Resume) and the tab's side of the transfer journal. Its jobs
// go into the tab's JobQueue; the connections they go through are those of
// the tabs that own the two panes (TransferConnections). Owned by its ConnectionSession through a
// std::shared_ptr; main thread only.
class PaneTransfers : public QObject, public std::enable_shared_from_this<PaneTransfers> {
  Q_OBJECT

 public:
  // `local` and `remote` are the tab's own panes; `tab` names the tab to
  // the journal.
  PaneTransfers(ConnectionProfile profile, Uuid tab, std::shared_ptr<FilePane> local, std::shared_ptr<FilePane> remote,
                std::shared_ptr<JobQueue> jobs);

  const std::vector<TransferConflict>& conflicts() const { return conflicts_; }
  // Whether the journal's interrupted runs (if any) are among the jobs: the
  // journal is read off the main thread after the tab opens.
  bool journalRestored() const { return journalRestored_; }

  // The queue's clearFinished, after the hidden partial files of the failed
  // or cancelled downloads into the local disk are removed; then the journal
  // is written again.
  void clearFinished();

  // Copies (or moves) items into `target`, the destination's current folder
  // when absent; names taken there, or that a waiting or running job of any
  // tab will write into that folder of the same server, or that an earlier
  // item of the selection already has, raise a conflict instead (without
  // case on an SMB share). The names come from the pane's items when they
  // are that folder's listing, else from a listing made first (its failure
  // shows as a failed job; nothing is copied).
  void transfer(std::vector<FileItem> items, FilePane& from, FilePane& to, std::optional<std::string> target = {},
                bool move = false);
  // Create New names the clashing items against a listing of the target
  // folder made at the answer and the names queued jobs will write there.
  void resolve(const TransferConflict& conflict, ConflictChoice choice);
  // Queues the transfer as it stands, without a clash check.
  void startTransfer(std::vector<FileItem> items, FilePane& from, FilePane& to, std::string target, bool move);
  // Runs a failed or cancelled transfer job again from its checkpoint.
  void resume(TransferJob& job);
  // Uploads items of one of this tab's panes into the other tab's server folder.
  void sendToConnection(std::vector<FileItem> items, FilePane& from, ConnectionSession& other);

  // The transfer journal.
  // Hands the tab's unfinished runs between its own two panes to the
  // journal (their checkpoints are taken and written in the background).
  void saveJournal();
  // Turns the connection's interrupted transfers that no other open tab holds
  // into failed jobs ahead of any job queued meanwhile; starts none. The file
  // is read and decoded in the background.
  void restoreJournal();

  // Starts nothing more.
  void close();

 signals:
  void conflictsChanged();
  // A transfer waits for an answer: the transfers panel should show (jobs
  // ask for it as they come into the queue).
  void panelWanted();

 private:
  static tasks::Async<void> runTransfer(std::weak_ptr<PaneTransfers> transfers, std::shared_ptr<TransferJob> job,
                                        std::shared_ptr<TransferRun> run);
  static TransferJob::Work transferWork(std::weak_ptr<PaneTransfers> transfers, std::shared_ptr<TransferRun> run);
  // `taken`: the names listed in `folder`; the names that waiting and running
  // jobs will write there are added.
  void checkClashes(std::vector<FileItem> items, FilePane& from, FilePane& to, std::string folder, bool move,
                    FolderNames taken);
  // Adds the names that the waiting and running jobs of every tab will write
  // into `folder` of `to`, reached through whichever tab.
  void addQueuedNames(const FilePane& to, const std::string& folder, FolderNames& taken) const;
  // The names a transfer run writes.
  static std::vector<PlannedWrite> writesOf(const TransferRun& run);
  // Lists `folder` through `pane`'s client in a task, then hands the names to
  // `then` while the tab is open; a failure becomes a failed job `title`.
  void withNamesIn(std::shared_ptr<FilePane> pane, std::string folder, std::string title,
                   std::function<void(PaneTransfers&, FolderNames)> then);
  void setConflicts(std::vector<TransferConflict> conflicts);

  const ConnectionProfile profile_;
  const Uuid tab_;
  const std::shared_ptr<FilePane> local_;
  const std::shared_ptr<FilePane> remote_;
  const std::shared_ptr<JobQueue> jobQueue_;
  std::vector<TransferConflict> conflicts_;
  bool closed_ = false;
  // Alive while the tab is open; the journal's thread asks it.
  tasks::Lifetime openToken_;
  bool journalRestored_ = false;
};

}  // namespace velto
