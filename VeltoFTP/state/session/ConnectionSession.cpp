#include "state/session/ConnectionSession.h"

#include <QDir>
#include <exception>
#include <utility>

#include "clients/LocalFileSystem.h"
#include "clients/factory/ClientFactory.h"
#include "model/Errors.h"
#include "state/rules/NavigationMirror.h"
#include "state/session/ComparisonStore.h"
#include "state/stores/Preferences.h"

namespace velto {

namespace {

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return describeError(error);
  } catch (...) {
    return "The operation failed.";
  }
}

}  // namespace

std::shared_ptr<ConnectionSession> ConnectionSession::create(ConnectionProfile profile, std::string password,
                                                             std::shared_ptr<FileSystemClient> client,
                                                             std::string path) {
  auto session = std::make_shared<ConnectionSession>(Private{}, std::move(profile), std::move(password),
                                                     std::move(client), std::move(path));
  session->start();
  return session;
}

ConnectionSession::ConnectionSession(Private, ConnectionProfile profile, std::string password,
                                     std::shared_ptr<FileSystemClient> client, std::string path)
    : profile_(std::move(profile)), password_(std::move(password)) {
  std::string localRoot = profile_.localFolder.empty() ? QDir::homePath().toStdString() : profile_.localFolder;
  local_ = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(localRoot), false, "Local", localRoot);
  remote_ = std::make_shared<FilePane>(std::move(client), true, profile_.displayName(), std::move(path));
  activePane_ = remote_.get();

  // Built before anyone observes the tab, so these writes notify nobody.
  if (auto saved = ComparisonStore::load(profile_.id)) {
    comparison_ = std::move(saved->comparison);
    if (comparison_) differingPaths_ = comparison_->differing();
    hashCache_ = std::make_shared<HashCache>(std::move(saved->hashes));
  } else {
    hashCache_ = std::make_shared<HashCache>();
  }
}

// The steps that need the session's own shared pointer.
void ConnectionSession::start() {
  std::weak_ptr<ConnectionSession> weak = weak_from_this();
  auto hook = [weak](FilePane& pane, const std::string& left) {
    if (auto session = weak.lock()) session->synchronizeNavigation(pane, left);
  };
  local_->setOnNavigate(hook);
  remote_->setOnNavigate(hook);
  local_->setOwner(shared_from_this());
  remote_->setOwner(shared_from_this());
  restoreJournal();
  tasks::spawn([self = shared_from_this()]() -> tasks::Async<void> {
    // reload() shows its own failures; the second listing runs in any case.
    co_await self->local_->reload();
    co_await self->remote_->reload();
  });
}

void ConnectionSession::restoreJournal() {
  // Nothing is journaled yet: the transfers between the panes add the
  // journal, and with it the interrupted jobs restored here.
}

void ConnectionSession::setActivePane(FilePane& pane) {
  if (&pane == activePane_) return;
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
  setClosePanelAfterCompare(false);
}

void ConnectionSession::setClosePanelAfterCompare(bool close) {
  if (close == closePanelAfterCompare_) return;
  closePanelAfterCompare_ = close;
  emit closePanelAfterCompareChanged();
}

void ConnectionSession::setJobs(std::vector<std::shared_ptr<TransferJob>> jobs) {
  jobs_ = std::move(jobs);
  emit jobsChanged();
}

void ConnectionSession::setTransferClient(std::shared_ptr<FileSystemClient> client) {
  transferClient_ = std::move(client);
  emit transferClientChanged();
}

void ConnectionSession::addExtraClient(std::shared_ptr<FileSystemClient> client) {
  extraClients_.push_back(std::move(client));
  emit extraClientsChanged();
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
  closed_ = true;
  for (const auto& job : std::vector(jobs_))
    if (job->state().isActive()) job->cancel();
  // A transfer connection still being opened is given up; should its connect
  // win the race, the attempt itself disconnects it (closed_ is set).
  if (connecting_) connecting_->cancel();

  std::vector<std::shared_ptr<FileSystemClient>> clients{remote_->client()};
  if (transferClient_) clients.push_back(transferClient_);
  clients.insert(clients.end(), extraClients_.begin(), extraClients_.end());
  tasks::spawn([clients = std::move(clients)]() -> tasks::Async<void> {
    for (const auto& client : clients) {
      // Named before the await (see FilePane::reload).
      auto disconnect = tasks::background([client] { client->disconnect(); });
      co_await disconnect;
    }
  });
}

tasks::Async<std::shared_ptr<FileSystemClient>> ConnectionSession::transferClient(const FilePane& pane) {
  if (!pane.isRemote() || pane.client()->supportsConcurrentOperations()) co_return pane.client();
  if (transferClient_) co_return transferClient_;
  if (closed_) throw CancellationError();
  if (!connecting_) {
    connecting_ = tasks::spawn([weak = weak_from_this(), profile = profile_,
                                password = password_]() -> tasks::Async<std::shared_ptr<FileSystemClient>> {
      std::shared_ptr<FileSystemClient> client = ClientFactory::make(profile, password);
      std::exception_ptr failure;
      auto connect = tasks::background([client](std::stop_token stop) { client->connect(stop); });
      try {
        co_await connect;
      } catch (...) {
        failure = std::current_exception();
      }
      auto session = weak.lock();
      if (session) session->connecting_.reset();
      // A failed attempt keeps nothing: the next request connects again.
      if (failure) std::rethrow_exception(failure);
      if (!session || session->closed_) {
        // The tab went away meanwhile: nobody would disconnect this one.
        auto disconnect = tasks::background([client] { client->disconnect(); });
        co_await disconnect;
        throw CancellationError();
      }
      session->setTransferClient(client);
      co_return client;
    });
  }
  tasks::Task<std::shared_ptr<FileSystemClient>> attempt = *connecting_;
  co_return co_await attempt;
}

void ConnectionSession::synchronizeNavigation(FilePane& pane, const std::string& left) {
  if (!Preferences::standard().synchronizedNavigation()) {
    setSyncAnchors(std::nullopt);
    return;
  }
  bool fromLocal = &pane == local_.get();
  if (!fromLocal && &pane != remote_.get()) return;
  FilePane& other = fromLocal ? *remote_ : *local_;

  std::string anchor = left;
  std::string otherAnchor = other.path();
  if (syncAnchors_) {
    anchor = fromLocal ? syncAnchors_->local : syncAnchors_->remote;
    otherAnchor = fromLocal ? syncAnchors_->remote : syncAnchors_->local;
  }
  NavigationMirror::Outcome outcome = NavigationMirror::map(anchor, otherAnchor, pane.path(), other.path());
  setSyncAnchors(fromLocal ? SyncAnchors{outcome.anchor, outcome.otherAnchor}
                           : SyncAnchors{outcome.otherAnchor, outcome.anchor});
  if (syncTask_) syncTask_->cancel();
  if (outcome.target) {
    setSyncTask(tasks::spawn(
        [target = *outcome.target, follower = other.shared_from_this()] { return follower->follow(target); }));
  }
}

std::shared_ptr<TransferJob> ConnectionSession::enqueue(std::string title, std::vector<TransferJob::Touched> touched,
                                                        TransferJob::Work work) {
  // An external-editor save or a rescan that arrives after close must not
  // run on disconnected clients.
  if (closed_) return nullptr;
  setTransfersPanelOpen(true);
  auto job = std::make_shared<TransferJob>(std::move(title), std::move(touched), std::move(work));
  auto jobs = jobs_;
  jobs.push_back(job);
  setJobs(std::move(jobs));
  startNextJob();
  return job;
}

void ConnectionSession::startNextJob() {
  if (closed_) return;
  for (const auto& job : jobs_)
    if (job->state().kind == TransferJob::State::Kind::running) return;
  std::shared_ptr<TransferJob> next;
  for (const auto& job : jobs_)
    if (job->state().kind == TransferJob::State::Kind::waiting) {
      next = job;
      break;
    }
  if (!next || !next->work()) return;
  next->setState(TransferJob::State::running());
  next->setTask(tasks::spawn(
      [session = weak_from_this(), job = next, work = next->work()] { return runJob(session, job, work); }));
}

tasks::Async<void> ConnectionSession::runJob(std::weak_ptr<ConnectionSession> session, std::shared_ptr<TransferJob> job,
                                             TransferJob::Work work) {
  std::exception_ptr failure;
  try {
    co_await work(*job);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    job->setFraction(1);
    job->setDetail("");
    job->setState(TransferJob::State::finished());
  } else if (isCancellation(failure)) {
    job->setState(TransferJob::State::cancelled());
  } else {
    job->setState(TransferJob::State::failed(describe(failure)));
  }
  job->setWork(nullptr);
  auto self = session.lock();
  if (!self) co_return;
  // The journal write and the rescan of the folders the job changed join
  // here, with the transfers and the comparison.
  self->startNextJob();
}

}  // namespace velto
