#pragma once
#include <QObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/diff/DiffRow.h"
#include "model/ConnectionProfile.h"
#include "model/Uuid.h"
#include "state/screen/AlertPresenter.h"
#include "state/screen/DefaultApplication.h"
#include "state/session/DiffRequest.h"
#include "state/session/FilePane.h"
#include "state/session/JobQueue.h"
#include "state/session/PaneTransfers.h"
#include "state/session/TabComparison.h"
#include "state/session/TransferConnections.h"
#include "state/session/TransferJob.h"
#include "state/session/TransferRun.h"
#include "state/tasks/Task.h"

namespace velto {

// One open connection tab: its local and server panes, its job queue, its
// transfers, the further connections its work opened and its comparison.
// Main thread only; always owned through a std::shared_ptr (the tab list,
// and tasks while they run).
class ConnectionSession : public QObject, public std::enable_shared_from_this<ConnectionSession> {
  Q_OBJECT
  struct Private {};

 public:
  // The two folders taken to correspond in synchronized navigation.
  struct SyncAnchors {
    std::string local;
    std::string remote;
    bool operator==(const SyncAnchors&) const = default;
  };

  // Makes the tab over a client whose connect() returned `path`, and starts
  // the first listing of both panes (local first) in a task.
  static std::shared_ptr<ConnectionSession> create(ConnectionProfile profile, std::string password,
                                                   std::shared_ptr<FileSystemClient> client, std::string path);
  ConnectionSession(Private, ConnectionProfile profile, std::string password, std::shared_ptr<FileSystemClient> client,
                    std::string path);
  ~ConnectionSession() override;

  // Every tab that still exists, in the order they were made; a closed one
  // stays while something holds it (a job of it still ending).
  static std::vector<std::shared_ptr<ConnectionSession>> existing();

  const Uuid& id() const { return id_; }
  const ConnectionProfile& profile() const { return profile_; }
  const std::string& password() const { return password_; }
  FilePane& local() const { return *local_; }
  FilePane& remote() const { return *remote_; }
  const std::shared_ptr<FilePane>& localPane() const { return local_; }
  const std::shared_ptr<FilePane>& remotePane() const { return remote_; }
  FilePane& activePane() const { return *activePane_; }
  // The tab's job queue; observe its jobsChanged. Every job comes in through
  // its enqueue, which also asks for the transfers panel.
  JobQueue& jobQueue() const { return *jobQueue_; }
  // The tab's transfers between panes and their conflicts.
  PaneTransfers& transfers() const { return *transfers_; }
  // The tab's folder comparison, its highlights and Copy Newer.
  TabComparison& comparison() const { return *comparison_; }
  // The tab's transfer connection and extra connections.
  TransferConnections& connections() const { return *connections_; }
  bool showsIgnoreRules() const { return showsIgnoreRules_; }
  bool transfersPanelOpen() const { return transfersPanelOpen_; }
  bool closePanelAfterCompare() const { return closePanelAfterCompare_; }
  const std::optional<SyncAnchors>& syncAnchors() const { return syncAnchors_; }
  const std::optional<tasks::Task<void>>& syncTask() const { return syncTask_; }
  bool isClosed() const { return closed_; }

  void setActivePane(FilePane& pane);
  void setShowsIgnoreRules(bool shows);
  // Also drops a pending close of the panel after a comparison.
  void setTransfersPanelOpen(bool open);
  // Cancels the waiting and running jobs and disconnects, in a task, the
  // server pane's client, the transfer client and the extra clients in that
  // order (never the local one). A closed session starts no job again.
  void close();

  // Mirrors a user's move of `pane` (which left `left`) in the other pane
  // while the preference "synchronizedNavigation" is on.
  void synchronizeNavigation(FilePane& pane, const std::string& left);

  // Where the tab asks its questions and opens files; the application sets
  // both when it makes the tab. Without a presenter nothing is deleted and
  // no folder is made; without an opener no file is opened.
  void setAlertPresenter(std::shared_ptr<AlertPresenter> alerts) { alerts_ = std::move(alerts); }
  void setDefaultApplication(std::shared_ptr<DefaultApplication> opener) { opener_ = std::move(opener); }

  // Text diffs (ConnectionSessionDiff.cpp). The diff sheet shows while a request is set
  // and clears it when it closes.
  const std::optional<DiffRequest>& diffRequest() const { return diffRequest_; }
  void setDiffRequest(std::optional<DiffRequest> request);
  // The local and the server copy of a file under the comparison's roots.
  void openDiff(const FileItem& item, const FilePane& pane);
  // The file at the conflict's destination against the incoming one.
  void diffConflict(const FileItem& item, const TransferConflict& conflict);
  // Both files, fetched side by side through their tabs' connections, and
  // their rows; the left side's failure wins.
  tasks::Async<std::vector<DiffRow>> loadDiff(DiffRequest request);

  // File actions (ConnectionSessionFileActions.cpp).
  // Asks, then queues a job that deletes the items (the local disk's to the Trash).
  void deleteItems(std::vector<FileItem> items, FilePane& pane);
  // Asks for a name and makes the folder in the pane's folder.
  void promptNewFolder(FilePane& pane);
  // Makes the folder through the pane's own client and reloads the pane; a
  // failure shows in the pane's error banner.
  tasks::Async<void> createFolder(std::string name, std::shared_ptr<FilePane> pane);
  // A local file opens in place; a server file through openInExternalEditor.
  void openExternally(const FileItem& item, FilePane& pane);
  // Local files and folders dropped from another application onto `to`:
  // each is looked up in its folder's listing (a folder that cannot be
  // listed is skipped, the others still go) and what is found is copied
  // from the local pane into `to`'s folder.
  tasks::Async<void> transferDroppedFiles(std::vector<std::string> paths, std::shared_ptr<FilePane> to);

  // External editing of server files (ConnectionSessionExternalEditor.cpp).
  // Downloads a private copy, opens it in its default application and
  // uploads every later save of it, for as long as the tab exists.
  tasks::Async<void> openInExternalEditor(FileItem item, std::shared_ptr<FilePane> pane);
  // The file's modification time (of the item itself, links not followed);
  // nothing when it can't be read.
  static std::optional<std::chrono::nanoseconds> modificationDate(const std::filesystem::path& file);
  // The names of the server files edited in another application whose last
  // save is not on the server yet: a save the watch has not taken up, or a
  // write-back that waits, runs or failed. A quit asks about them as it does
  // about unsaved editor tabs. In the order they were opened.
  std::vector<std::string> unsavedExternalEdits() const;

 signals:
  void activePaneChanged();
  void showsIgnoreRulesChanged();
  void transfersPanelOpenChanged();
  void closePanelAfterCompareChanged();
  void syncAnchorsChanged();
  void syncTaskChanged();
  void diffRequestChanged();

 private:
  // What the tab does when one of its jobs has ended, before the next starts:
  // the journal, the comparison job's row and panel, the comparison's rescan
  // of what the jobs changed.
  void jobEnded(const std::shared_ptr<TransferJob>& job);
  static tasks::Async<std::string> loadDiffSide(std::shared_ptr<FilePane> pane, std::string path);
  // A server file open in another application, shared by its watch and the tab.
  struct ExternalEdit {
    std::filesystem::path copy;
    std::string name;
    // The copy's date when the watch last took it up.
    std::optional<std::chrono::nanoseconds> seen;
    // The write-back of the last save taken up.
    std::shared_ptr<TransferJob> writeBack;
  };
  static tasks::Async<void> watchExternalEdits(std::shared_ptr<ExternalEdit> edit,
                                               std::weak_ptr<ConnectionSession> session, std::shared_ptr<FilePane> pane,
                                               std::string path, std::shared_ptr<FileSystemClient> client);
  void showWritesInOtherTabs(const TransferJob& job);
  void start();
  void setClosePanelAfterCompare(bool close);
  // What a job coming into the queue asks of the transfers panel.
  void showPanel(JobQueue::Panel panel);
  void setSyncAnchors(std::optional<SyncAnchors> anchors);
  void setSyncTask(tasks::Task<void> task);

  const Uuid id_;
  const ConnectionProfile profile_;
  const std::string password_;
  std::shared_ptr<FilePane> local_;
  std::shared_ptr<FilePane> remote_;
  FilePane* activePane_ = nullptr;
  std::shared_ptr<JobQueue> jobQueue_ = std::make_shared<JobQueue>();
  std::shared_ptr<PaneTransfers> transfers_;
  std::shared_ptr<TabComparison> comparison_;
  std::shared_ptr<TransferConnections> connections_;
  bool showsIgnoreRules_ = false;
  bool transfersPanelOpen_ = false;
  bool closePanelAfterCompare_ = false;
  std::optional<SyncAnchors> syncAnchors_;
  std::optional<tasks::Task<void>> syncTask_;
  bool closed_ = false;
  std::optional<DiffRequest> diffRequest_;
  std::shared_ptr<AlertPresenter> alerts_;
  std::shared_ptr<DefaultApplication> opener_;
  // Held by their watches: an edit whose watch has ended expires.
  std::vector<std::weak_ptr<ExternalEdit>> externalEdits_;
};

}  // namespace velto
