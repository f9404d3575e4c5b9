/*
 * Builds a tab from its panes, queue, transfers and comparison and ties them together with signals
 * and callbacks. create() constructs the object, then start() does what needs shared ownership and
 * lists the panes. After that a move in a pane arrives in synchronizeNavigation, a new job's wish
 * for the panel in showPanel, and a job's end in jobEnded. The panel's open state and its pending
 * close are shared by these paths. close() shuts the parts down and leaves the disconnecting to a
 * task.
 */
#include "state/session/ConnectionSession.h"

#include <QDir>
#include <algorithm>
#include <utility>

#include "clients/LocalFileSystem.h"
#include "state/rules/NavigationMirror.h"
#include "state/session/ClientConnection.h"
#include "state/stores/Preferences.h"

namespace velto {

namespace {

// Main thread only, as the tabs are.
std::vector<std::weak_ptr<ConnectionSession>>& madeSessions() {
  // Weak entries, so that this list never keeps a tab alive.
  static std::vector<std::weak_ptr<ConnectionSession>> sessions;
  return sessions;
}

}  // namespace

std::vector<std::shared_ptr<ConnectionSession>> ConnectionSession::existing() {
  auto& made = madeSessions();
  std::erase_if(made, [](const auto& weak) { return weak.expired(); });
  std::vector<std::shared_ptr<ConnectionSession>> sessions;
  for (const auto& weak : made)
    if (auto session = weak.lock()) sessions.push_back(std::move(session));
  return sessions;
}

std::shared_ptr<ConnectionSession> ConnectionSession::create(ConnectionProfile profile, std::string password,
                                                             std::shared_ptr<FileSystemClient> client,
                                                             std::string path) {
  auto session = std::make_shared<ConnectionSession>(Private{}, std::move(profile), std::move(password),
                                                     std::move(client), std::move(path));
  // Only now does a shared pointer own the session; inside the constructor weak_from_this() would
  // still be empty.
  session->start();
  existing();  // drops the tabs gone since
  madeSessions().push_back(session);
  return session;
}

ConnectionSession::ConnectionSession(Private, ConnectionProfile profile, std::string password,
                                     std::shared_ptr<FileSystemClient> client, std::string path)
    : profile_(std::move(profile)), password_(std::move(password)) {
  // A profile without a local folder starts in the user's home folder.
  std::string localRoot = profile_.localFolder.empty() ? QDir::homePath().toStdString() : profile_.localFolder;
  local_ = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(localRoot), false, "Local", localRoot);
  remote_ = std::make_shared<FilePane>(std::move(client), true, profile_.displayName(), std::move(path));
  activePane_ = remote_.get();
  // The order counts from here: the comparison takes the transfers and the connections, so both
  // must exist before it. The id and the queue are already set by their member initializers.
  transfers_ = std::make_shared<PaneTransfers>(profile_, id_, local_, remote_, jobQueue_);
  connections_ = std::make_shared<TransferConnections>(profile_, password_);
  comparison_ = std::make_shared<TabComparison>(profile_.id, local_, remote_, jobQueue_, transfers_, connections_);
  connect(jobQueue_.get(), &JobQueue::jobEnded, this,
          [this](const std::shared_ptr<TransferJob>& job) { jobEnded(job); });
  connect(jobQueue_.get(), &JobQueue::panelWanted, this, [this](JobQueue::Panel panel) { showPanel(panel); });
  connect(transfers_.get(), &PaneTransfers::panelWanted, this, [this] { setTransfersPanelOpen(true); });
}

// A queue outliving its tab (its running job holds it) starts nothing more.
ConnectionSession::~ConnectionSession() { jobQueue_->seal(); }

// The steps that need the session's own shared pointer.
void ConnectionSession::start() {
  // The panes store this hook and the session owns the panes, so a strong pointer here would form
  // a cycle and the tab would never be destroyed.
  std::weak_ptr<ConnectionSession> weak = weak_from_this();
  auto hook = [weak](FilePane& pane, const std::string& left) {
    if (auto session = weak.lock()) session->synchronizeNavigation(pane, left);
  };
  local_->setOnNavigate(hook);
  remote_->setOnNavigate(hook);
  local_->setOwner(shared_from_this());
  remote_->setOwner(shared_from_this());
  transfers_->restoreJournal();
  // The task holds the session, so the panes outlast both listings even if the tab is dropped
  // meanwhile.
  tasks::spawn([self = shared_from_this()]() -> tasks::Async<void> {
    // reload() shows its own failures; the second listing runs in any case.
    co_await self->local_->reload();
    co_await self->remote_->reload();
  });
}

void ConnectionSession::setActivePane(FilePane& pane) {
  if (&pane == activePane_) return;
  // A raw pointer is kept, so the pane must be one of this session's own two, which live as long
  // as it does.
  activePane_ = &pane;
  emit activePaneChanged();
}

void ConnectionSession::setShowsIgnoreRules(bool shows) {
  if (shows == showsIgnoreRules_) return;
  showsIgnoreRules_ = shows;
  emit showsIgnoreRulesChanged();
}

void ConnectionSession::setTransfersPanelOpen(bool open) {
  if (open != transfersPanelOpen_) {
    transfersPanelOpen_ = open;
    emit transfersPanelOpenChanged();
  }
  // Runs even when the open state did not change: an explicit request to open a panel that is
  // already open also cancels its automatic closing.
  setClosePanelAfterCompare(false);
}

void ConnectionSession::showPanel(JobQueue::Panel panel) {
  switch (panel) {
    case JobQueue::Panel::show:
      setTransfersPanelOpen(true);
      return;
    case JobQueue::Panel::showUntilEnded:
      // A panel that was open before the comparison gets no pending close, so it stays open
      // afterwards.
      if (transfersPanelOpen_) return;
      setTransfersPanelOpen(true);
      // Must follow the opening, because setTransfersPanelOpen clears this mark.
      setClosePanelAfterCompare(true);
      return;
    case JobQueue::Panel::showKeepingClose:
      // Directly: a pending close after a comparison is not the restore's business.
      if (transfersPanelOpen_) return;
      transfersPanelOpen_ = true;
      emit transfersPanelOpenChanged();
      return;
  }
}

void ConnectionSession::setClosePanelAfterCompare(bool close) {
  if (close == closePanelAfterCompare_) return;
  closePanelAfterCompare_ = close;
  emit closePanelAfterCompareChanged();
}

void ConnectionSession::setSyncAnchors(std::optional<SyncAnchors> anchors) {
  syncAnchors_ = std::move(anchors);
  emit syncAnchorsChanged();
}

void ConnectionSession::setSyncTask(tasks::Task<void> task) {
  syncTask_.emplace(std::move(task));
  emit syncTaskChanged();
}

void ConnectionSession::close() {
  if (closed_) return;
  // Set before the parts are closed, so that a call coming back from them returns at once and
  // isClosed() already answers true.
  closed_ = true;
  comparison_->close();
  transfers_->close();
  std::vector<std::shared_ptr<FileSystemClient>> transferClients = connections_->close();
  jobQueue_->close();
  std::vector<std::shared_ptr<FileSystemClient>> clients{remote_->client()};
  clients.insert(clients.end(), transferClients.begin(), transferClients.end());
  // The task owns the list of clients, so disconnecting can go on after the session is gone.
  tasks::spawn([clients = std::move(clients)] { return disconnectClients(clients); });
}

void ConnectionSession::synchronizeNavigation(FilePane& pane, const std::string& left) {
  if (!Preferences::standard().synchronizedNavigation()) {
    // Forgetting the anchors makes the next move after the preference is turned on again start
    // from the folders shown then.
    setSyncAnchors(std::nullopt);
    return;
  }
  bool fromLocal = &pane == local_.get();
  if (!fromLocal && &pane != remote_.get()) return;
  FilePane& other = fromLocal ? *remote_ : *local_;

  // Without anchors the folder just left and the other pane's current folder are taken as the
  // pair. If the local pane goes from /a to /a/b while the server pane shows /x, the pair is /a
  // and /x.
  std::string anchor = left;
  std::string otherAnchor = other.path();
  if (syncAnchors_) {
    anchor = fromLocal ? syncAnchors_->local : syncAnchors_->remote;
    otherAnchor = fromLocal ? syncAnchors_->remote : syncAnchors_->local;
  }
  NavigationMirror::Outcome outcome = NavigationMirror::map(anchor, otherAnchor, pane.path(), other.path());
  // The outcome is ordered as moved pane, other pane. When the server pane moved, its anchor comes
  // first and has to be swapped back into the local, remote order.
  setSyncAnchors(fromLocal ? SyncAnchors{outcome.anchor, outcome.otherAnchor}
                           : SyncAnchors{outcome.otherAnchor, outcome.anchor});
  // Cancelled even when this move has no target, so that a follow begun for an earlier move does
  // not take the other pane to an outdated folder.
  if (syncTask_) syncTask_->cancel();
  if (outcome.target) {
    setSyncTask(tasks::spawn(
        [target = *outcome.target, follower = other.shared_from_this()] { return follower->follow(target); }));
  }
}

void ConnectionSession::jobEnded(const std::shared_ptr<TransferJob>& job) {
  // Held to the end: what follows may drop the tab's last other owner.
  auto self = weak_from_this().lock();
  if (!self) return;
  // Jobs without a run leave the journal as it is.
  if (job->run()) transfers_->saveJournal();
  if (job->isCompare()) {
    // A comparison that did not fail loses its row, and the panel closes if it was opened just for
    // it. A failed one keeps its row and drops the pending close, so the panel stays open on the
    // failure.
    if (job->state().kind != TransferJob::State::Kind::failed) {
      jobQueue_->remove(job);
      if (closePanelAfterCompare_) setTransfersPanelOpen(false);
    } else {
      setClosePanelAfterCompare(false);
    }
  } else {
    comparison_->markDirty(*job);
  }
  showWritesInOtherTabs(*job);
  // Comes after markDirty, so the rescan takes in what this job has just changed.
  comparison_->compareDirtyScopes();
}

// Another tab that shows a folder the job wrote into lists it again: its
// listing is the one its clash check reads.
void ConnectionSession::showWritesInOtherTabs(const TransferJob& job) {
  if (job.writes().empty()) return;
  // existing() returns a fresh list of strong pointers, so no tab can vanish during the loop.
  for (const auto& other : existing()) {
    if (other.get() == this || other->isClosed()) continue;
    for (const auto& pane : {other->local_, other->remote_}) {
      const WriteFolder shown = WriteFolder::of(*pane, pane->path());
      const bool wrote = std::any_of(job.writes().begin(), job.writes().end(),
                                     [&](const PlannedWrite& write) { return write.at == shown; });
      // The task holds the pane itself, so the reload does not depend on the other tab staying
      // alive.
      if (wrote) tasks::spawn([pane] { return pane->reload(); });
    }
  }
}

}  // namespace velto
