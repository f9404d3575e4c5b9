#include "state/session/ConnectionSession.h"

#include <QDir>
#include <algorithm>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "clients/LocalFileSystem.h"
#include "clients/factory/ClientFactory.h"
#include "engines/transfer/BatchOperations.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/rules/NavigationMirror.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ExtraConnection.h"
#include "state/session/TransferJournal.h"
#include "state/stores/Preferences.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

namespace velto {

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
  connect(jobQueue_.get(), &JobQueue::jobEnded, this,
          [this](const std::shared_ptr<TransferJob>& job) { jobEnded(job); });

  // Built before anyone observes the tab, so these writes notify nobody.
  if (auto saved = ComparisonStore::load(profile_.id)) {
    comparison_ = std::move(saved->comparison);
    if (comparison_) differingPaths_ = comparison_->differing();
    hashCache_ = std::make_shared<HashCache>(std::move(saved->hashes));
  } else {
    hashCache_ = std::make_shared<HashCache>();
  }
}

// A queue outliving its tab (its running job holds it) starts nothing more.
ConnectionSession::~ConnectionSession() { jobQueue_->seal(); }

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
  openToken_.end();
  jobQueue_->close();
  // A transfer connection still being opened is given up; should its connect
  // win the race, the attempt itself disconnects it (closed_ is set).
  if (connecting_) connecting_->cancel();

  std::vector<std::shared_ptr<FileSystemClient>> clients{remote_->client()};
  if (transferClient_) clients.push_back(transferClient_);
  clients.insert(clients.end(), extraClients_.begin(), extraClients_.end());
  tasks::spawn([clients = std::move(clients)]() -> tasks::Async<void> {
    for (const auto& client : clients) {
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
      std::stop_token own = co_await tasks::currentStopToken();
      std::shared_ptr<FileSystemClient> client = ClientFactory::make(profile, password);
      std::exception_ptr failure;
      auto connect = tasks::background([client](std::stop_token stop) { client->connect(stop); });
      try {
        co_await connect;
      } catch (...) {
        failure = std::current_exception();
      }
      auto session = weak.lock();
      // Only this attempt: one given up on may have been followed by another.
      if (session && session->connecting_ && session->connecting_->stopSource().get_token() == own)
        session->connecting_.reset();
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
  // A waiter that is cancelled stops waiting at once; the attempt is given up
  // only when nobody waits for it any more.
  ++connectingWaiters_;
  std::shared_ptr<FileSystemClient> client;
  std::exception_ptr failure;
  try {
    client = co_await tasks::unlessCancelled(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  --connectingWaiters_;
  if (!failure) co_return client;
  if (connectingWaiters_ == 0 && connecting_ && connecting_->stopSource() == attempt.stopSource() &&
      !attempt.isDone()) {
    connecting_->cancel();
    connecting_.reset();
  }
  std::rethrow_exception(failure);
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
                                                        std::shared_ptr<TransferRun> run, TransferJob::Work work) {
  // An external-editor save or a rescan that arrives after close must not
  // run on disconnected clients.
  if (closed_) return nullptr;
  setTransfersPanelOpen(true);
  return jobQueue_->enqueue(std::move(title), std::move(touched), std::move(run), std::move(work));
}

void ConnectionSession::jobEnded(const std::shared_ptr<TransferJob>& job) {
  // Held to the end: what follows may drop the tab's last other owner.
  auto self = weak_from_this().lock();
  if (!self) return;
  if (job->run()) saveJournal();
  if (job->isCompare()) {
    if (job->state().kind != TransferJob::State::Kind::failed) {
      jobQueue_->remove(job);
      if (closePanelAfterCompare_) setTransfersPanelOpen(false);
    } else {
      setClosePanelAfterCompare(false);
    }
  } else {
    markDirty(*job);
  }
  if (!dirtyScopes_.empty() && !jobQueue_->hasActiveJobs()) {
    std::set<std::string> scopes(dirtyScopes_.begin(), dirtyScopes_.end());
    setDirtyScopes({});
    if (comparison_) runComparison(comparison_->localRoot(), comparison_->remoteRoot(), std::move(scopes), false);
  }
}

// The folders a job changed, as scopes relative to the comparison's roots;
// folders outside both roots are not compared.
void ConnectionSession::markDirty(const TransferJob& job) {
  if (!comparison_) return;
  auto scopes = dirtyScopes_;
  for (const auto& touched : job.touched()) {
    const std::string& root = touched.isRemote ? comparison_->remoteRoot() : comparison_->localRoot();
    // A root typed with a trailing "/" still holds the folders named without one.
    if (auto scope = RemotePath::relative(touched.path, root)) scopes.insert(std::move(*scope));
  }
  setDirtyScopes(std::move(scopes));
}

void ConnectionSession::setDirtyScopes(std::unordered_set<std::string> scopes) {
  dirtyScopes_ = std::move(scopes);
  emit dirtyScopesChanged();
}

void ConnectionSession::clearFinished() {
  jobQueue_->clearFinished();
  saveJournal();
}

void ConnectionSession::setConflicts(std::vector<TransferConflict> conflicts) {
  conflicts_ = std::move(conflicts);
  emit conflictsChanged();
}

// Parallel connections.

int ConnectionSession::parallelTransferCount() { return Preferences::standard().parallelTransfers(); }

std::vector<TransferEngine::Endpoint> ConnectionSession::pairEndpoints(
    const std::vector<std::shared_ptr<FileSystemClient>>& sources,
    const std::vector<std::shared_ptr<FileSystemClient>>& destinations) {
  std::vector<TransferEngine::Endpoint> endpoints;
  for (size_t i = 0; i < std::min(sources.size(), destinations.size()); ++i)
    endpoints.push_back(TransferEngine::Endpoint{sources[i], destinations[i]});
  return endpoints;
}

// A closed tab's connections are gone: using this tab's own instead would
// copy to or from the wrong server.
std::shared_ptr<ConnectionSession> ConnectionSession::openOwner(const FilePane& pane) {
  auto owner = pane.owner();
  if (!owner || owner->isClosed())
    throw VeltoError::invalidConfiguration("The connection “" + pane.title() + "” has been closed.");
  return owner;
}

tasks::Async<std::vector<TransferEngine::Endpoint>> ConnectionSession::transferEndpoints(std::shared_ptr<FilePane> from,
                                                                                         std::shared_ptr<FilePane> to,
                                                                                         int count) {
  auto sourceTab = openOwner(*from);
  auto sources = co_await sourceTab->connectionPool(from, count);
  auto destinationTab = openOwner(*to);
  auto destinations = co_await destinationTab->connectionPool(to, count);
  co_return pairEndpoints(sources, destinations);
}

tasks::Async<std::vector<std::shared_ptr<FileSystemClient>>> ConnectionSession::connectionPool(
    std::shared_ptr<FilePane> pane, int count) {
  if (!pane->isRemote() || pane->client()->supportsConcurrentOperations())
    co_return std::vector<std::shared_ptr<FileSystemClient>>(static_cast<size_t>(count), pane->client());
  auto self = shared_from_this();
  std::shared_ptr<FileSystemClient> first = co_await transferClient(*pane);
  while (extraClients_.size() < static_cast<size_t>(count - 1)) {
    std::shared_ptr<FileSystemClient> extra = co_await connectExtraClient(profile_, password_);
    // Fewer connections this time; the next job or retry tries again.
    if (!extra) break;
    if (closed_) {
      // Nobody would disconnect it after close.
      auto disconnect = tasks::background([extra] { extra->disconnect(); });
      co_await disconnect;
      throw CancellationError();
    }
    addExtraClient(extra);
  }
  std::vector<std::shared_ptr<FileSystemClient>> pool{first};
  for (size_t i = 0; i < extraClients_.size() && pool.size() < static_cast<size_t>(count); ++i)
    pool.push_back(extraClients_[i]);
  co_return pool;
}

// Transfers between panes.

namespace {

std::unordered_set<std::string> namesOf(const std::vector<FileItem>& items) {
  std::unordered_set<std::string> names;
  for (const auto& item : items) names.insert(item.name);
  return names;
}

std::string transferTitle(const std::vector<FileItem>& items, const FilePane& to, bool move) {
  std::string title = move ? "Moving" : to.isRemote() ? "Uploading" : "Downloading";
  return title + " " + (items.size() == 1 ? items.front().name : std::to_string(items.size()) + " items");
}

}  // namespace

void ConnectionSession::transfer(std::vector<FileItem> items, FilePane& from, FilePane& to,
                                 std::optional<std::string> target, bool move) {
  if (items.empty()) return;
  std::string folder = target ? *target : to.path();
  if (folder != to.path()) {
    startTransfer(std::move(items), from, to, std::move(folder), move);
    return;
  }
  if (to.listedPath() == folder) {
    checkClashes(std::move(items), from, to, std::move(folder), move, namesOf(to.items()));
    return;
  }
  // The pane's items are another folder's (its new listing is still on the
  // way, or failed): checking against them would miss the clashes.
  std::string title = transferTitle(items, to, move);
  withNamesIn(to.shared_from_this(), folder, std::move(title),
              [items = std::move(items), from = from.shared_from_this(), to = to.shared_from_this(), folder, move](
                  ConnectionSession& self, std::unordered_set<std::string> taken) mutable {
                self.checkClashes(std::move(items), *from, *to, std::move(folder), move, std::move(taken));
              });
}

void ConnectionSession::addQueuedNames(const FilePane& to, const std::string& folder,
                                       std::unordered_set<std::string>& taken) const {
  std::vector<const ConnectionSession*> tabs{this};
  const auto owner = to.owner();
  if (owner && owner.get() != this) tabs.push_back(owner.get());
  for (const ConnectionSession* tab : tabs)
    for (const auto& job : tab->jobs()) {
      const auto& run = job->run();
      if (!run || !job->state().isActive() || run->destination.get() != &to || run->target != folder) continue;
      for (const auto& item : run->items) taken.insert(item.name);
    }
}

void ConnectionSession::checkClashes(std::vector<FileItem> items, FilePane& from, FilePane& to, std::string folder,
                                     bool move, std::unordered_set<std::string> taken) {
  // What the queue will write there counts as there already: a second upload
  // of the same name would replace the first without a word.
  addQueuedNames(to, folder, taken);
  std::vector<FileItem> clashes;
  for (const auto& item : items)
    if (taken.contains(item.name)) clashes.push_back(item);
  if (clashes.empty()) {
    startTransfer(std::move(items), from, to, std::move(folder), move);
    return;
  }
  setTransfersPanelOpen(true);
  auto conflicts = conflicts_;
  conflicts.push_back(TransferConflict{Uuid(), std::move(items), std::move(clashes), from.shared_from_this(),
                                       to.shared_from_this(), std::move(folder), move});
  setConflicts(std::move(conflicts));
}

void ConnectionSession::withNamesIn(std::shared_ptr<FilePane> pane, std::string folder, std::string title,
                                    std::function<void(ConnectionSession&, std::unordered_set<std::string>)> then) {
  tasks::spawn([session = weak_from_this(), pane = std::move(pane), folder = std::move(folder),
                title = std::move(title), then = std::move(then)]() -> tasks::Async<void> {
    std::unordered_set<std::string> names;
    std::exception_ptr failure;
    try {
      // Through the pane's own client, like its listings; not once its tab has closed.
      openOwner(*pane);
      auto client = pane->client();
      auto list =
          tasks::background([client, folder](std::stop_token stop) { return namesOf(client->list(folder, stop)); });
      names = co_await list;
    } catch (...) {
      failure = std::current_exception();
    }
    auto self = session.lock();
    if (!self || self->closed_) co_return;
    if (!failure) {
      then(*self, std::move(names));
      co_return;
    }
    if (isCancellation(failure)) co_return;
    // Nothing is copied without knowing what it would replace; the row says why.
    auto job = std::make_shared<TransferJob>(title, std::vector<TransferJob::Touched>{}, nullptr, nullptr);
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      job->setState(TransferJob::State::failed(describeError(error)));
    } catch (...) {
      job->setState(TransferJob::State::failed("The folder could not be listed."));
    }
    self->jobQueue_->append(std::move(job));
    self->setTransfersPanelOpen(true);
  });
}

void ConnectionSession::resolve(const TransferConflict& conflict, ConflictChoice choice) {
  TransferConflict answered = conflict;
  auto conflicts = conflicts_;
  std::erase_if(conflicts, [&](const TransferConflict& c) { return c.id == answered.id; });
  setConflicts(std::move(conflicts));
  auto clashes = [clashes = answered.clashes](const FileItem& item) {
    return std::find(clashes.begin(), clashes.end(), item) != clashes.end();
  };
  std::vector<FileItem> items = answered.items;
  switch (choice) {
    case ConflictChoice::overwrite:
      break;
    case ConflictChoice::createNew: {
      // Free names come from a listing of the target folder made now: the
      // pane may show another folder by this time, or an older listing.
      std::string title = transferTitle(items, *answered.destination, answered.move);
      withNamesIn(answered.destination, answered.target, std::move(title),
                  [answered, items = std::move(items), clashes](ConnectionSession& self,
                                                                std::unordered_set<std::string> taken) mutable {
                    // Names the queue will write there are as taken as those listed.
                    self.addQueuedNames(*answered.destination, answered.target, taken);
                    for (const auto& item : answered.items) taken.insert(item.name);
                    for (auto& item : items) {
                      if (!clashes(item)) continue;
                      item.name = BatchOperations::uniqueName(item.name, item.isDirectory, taken);
                      taken.insert(item.name);
                    }
                    self.startTransfer(std::move(items), *answered.source, *answered.destination, answered.target,
                                       answered.move);
                  });
      return;
    }
    case ConflictChoice::skip:
      std::erase_if(items, clashes);
      break;
    case ConflictChoice::cancel:
      return;
  }
  if (items.empty()) return;
  startTransfer(std::move(items), *answered.source, *answered.destination, answered.target, answered.move);
}

void ConnectionSession::startTransfer(std::vector<FileItem> items, FilePane& from, FilePane& to, std::string target,
                                      bool move) {
  std::string title = transferTitle(items, to, move);
  std::vector<TransferJob::Touched> touched;
  if (&to == local_.get() || &to == remote_.get()) touched.push_back({to.isRemote(), target});
  if (move) touched.push_back({from.isRemote(), from.path()});
  auto run = std::make_shared<TransferRun>();
  run->items = std::move(items);
  run->source = from.shared_from_this();
  run->destination = to.shared_from_this();
  run->target = std::move(target);
  run->move = move;
  enqueue(std::move(title), std::move(touched), run, transferWork(weak_from_this(), run));
}

TransferJob::Work ConnectionSession::transferWork(std::weak_ptr<ConnectionSession> session,
                                                  std::shared_ptr<TransferRun> run) {
  return [session, run](TransferJob& job) { return runTransfer(session, job.shared_from_this(), run); };
}

void ConnectionSession::resume(TransferJob& job) {
  if (!jobQueue_->resume(job, transferWork(weak_from_this(), job.run()))) return;
  setTransfersPanelOpen(true);
  startNextJob();
}

void ConnectionSession::sendToConnection(std::vector<FileItem> items, FilePane& from, ConnectionSession& other) {
  transfer(std::move(items), from, other.remote(), std::nullopt, false);
}

namespace {

// Errors after which the connection is opened again and the run retried.
bool isConnectionLoss(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VeltoError& error) {
    return error.kind() == VeltoError::Kind::connectionFailed || error.kind() == VeltoError::Kind::server;
  } catch (const TransportError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Cancels the progress poll on every way out of the work.
struct PollGuard {
  std::optional<tasks::Task<void>> poll;
  ~PollGuard() {
    if (poll) poll->cancel();
  }
};

// Whether the item is known to be gone: its folder lists without it. A
// folder that can't be listed tells nothing.
bool isGone(const std::string& path, bool isDirectory, FileSystemClient& on, const std::stop_token& stop) {
  try {
    return !BatchOperations::exists(path, isDirectory, on, stop);
  } catch (...) {
    return false;
  }
}

// What a move's source folders hold now, each folder listed once.
class SourceFolders {
 public:
  SourceFolders(FileSystemClient& on, const std::stop_token& stop) : on_(on), stop_(stop) {}

  // The file at `path` (nothing when it is gone, its folder with it or not).
  std::optional<FileItem> file(const std::string& path) {
    const std::string folder = RemotePath::parent(path);
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
      std::map<std::string, FileItem> items;
      try {
        for (auto& entry : on_.list(folder, stop_)) items.emplace(entry.name, std::move(entry));
      } catch (...) {
        if (isCancellation(std::current_exception()) || !isGone(folder, true, on_, stop_)) throw;
      }
      known = folders_.emplace(folder, std::move(items)).first;
    }
    auto found = known->second.find(RemotePath::name(path));
    if (found == known->second.end() || found->second.isDirectory) return std::nullopt;
    return found->second;
  }

 private:
  FileSystemClient& on_;
  const std::stop_token& stop_;
  std::map<std::string, std::map<std::string, FileItem>> folders_;
};

// Deletes the sources a complete move copied: the files of its file steps,
// then its folders, deepest first, only when nothing is left in them, so that
// files added since planning and links the plan left out stay. A source that
// is already gone counts as deleted: an earlier attempt of the same move got
// that far before it failed, and Resume finishes what remains. A file is
// deleted only while it has the size and date its step recorded: one changed
// or replaced since (saved again before a Resume) is newer than its copy and
// stays. Returns the paths of the files that stayed for that reason.
std::vector<std::string> deleteMovedSources(const TransferCheckpoint& copied, FileSystemClient& source,
                                            std::stop_token stop) {
  auto deleteOrGone = [&](const FileItem& item) {
    try {
      BatchOperations::deleteItem(item, source, stop);
    } catch (...) {
      if (isCancellation(std::current_exception()) || !isGone(item.path, item.isDirectory, source, stop)) throw;
    }
  };
  std::vector<std::string> changed;
  SourceFolders now(source, stop);
  for (size_t i = 0; i < copied.steps.size(); ++i) {
    const auto& step = copied.steps[i];
    if (step.isDirectory || !copied.completed.contains(static_cast<int64_t>(i))) continue;
    auto current = now.file(step.source);
    if (!current) continue;
    if (current->size != step.size || current->modified != step.modified) {
      changed.push_back(step.source);
      continue;
    }
    deleteOrGone(FileItem(step.source, std::nullopt, false, false, step.size));
  }
  for (size_t i = copied.steps.size(); i-- > 0;) {
    const auto& step = copied.steps[i];
    if (!step.isDirectory || !copied.completed.contains(static_cast<int64_t>(i))) continue;
    std::vector<FileItem> left;
    try {
      left = source.list(step.source, stop);
    } catch (...) {
      if (isCancellation(std::current_exception()) || !isGone(step.source, true, source, stop)) throw;
      continue;
    }
    if (!left.empty()) continue;
    deleteOrGone(FileItem(step.source, std::nullopt, true, false, 0));
  }
  return changed;
}

// Names the sources a move kept because they changed, below the folder the
// moved items came from.
std::string keptSourcesMessage(const std::vector<std::string>& paths, const std::string& base) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(RemotePath::relative(path, base).value_or(path));
  if (names.size() == 1)
    return "“" + names.front() + "” wasn't removed: it changed since the move began, so its copy may be older.";
  return std::to_string(names.size()) + " files weren't removed (" + names.front() + " and " +
         std::to_string(names.size() - 1) + " more): they changed since the move began, so their copies may be older.";
}

}  // namespace

tasks::Async<void> ConnectionSession::runTransfer(std::weak_ptr<ConnectionSession> session,
                                                  std::shared_ptr<TransferJob> job, std::shared_ptr<TransferRun> run) {
  auto self = session.lock();
  if (!self) throw CancellationError();
  int count = parallelTransferCount();
  std::vector<TransferEngine::Endpoint> endpoints =
      co_await self->transferEndpoints(run->source, run->destination, count);
  if (!run->tracker) {
    job->setDetail("Preparing…");
    auto plan = tasks::background([run, source = endpoints.front().source](std::stop_token stop) {
      return BatchOperations::plan(run->items, *source, run->target, stop);
    });
    std::vector<TransferStep> steps = co_await plan;
    run->tracker = std::make_shared<TransferTracker>(TransferCheckpoint(std::move(steps)));
  }
  self->saveJournal();
  // The run is on disk before the engine changes anything, so that a process
  // killed from here on finds it in the journal.
  co_await TransferJournal::shared().written();
  // The work holds the tab only weakly while the engine runs.
  self.reset();

  PollGuard guard;
  guard.poll = tasks::spawn([session, job, run] { return trackProgress(session, job, run); });
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    auto copy = tasks::background(
        [tracker = run->tracker, endpoints](std::stop_token stop) { TransferEngine::run(*tracker, endpoints, stop); });
    try {
      co_await copy;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;
    if (attempt == 3 || isCancellation(failure) || !isConnectionLoss(failure)) std::rethrow_exception(failure);
    run->note = "Connection lost. Retrying (" + std::to_string(attempt + 1) + " of 3)…";
    std::exception_ptr interrupted;
    try {
      co_await tasks::sleepFor(tasks::timing().retryBackoff[static_cast<size_t>(attempt)]);
    } catch (...) {
      interrupted = std::current_exception();
    }
    run->note.reset();
    if (interrupted) std::rethrow_exception(interrupted);
    auto again = session.lock();
    if (!again) throw CancellationError();
    endpoints = co_await again->transferEndpoints(run->source, run->destination, count);
  }
  run->note.reset();
  std::vector<std::string> kept;
  if (run->move) {
    auto remove = tasks::background([tracker = run->tracker, source = endpoints.front().source](std::stop_token stop) {
      return deleteMovedSources(tracker->snapshot(), *source, stop);
    });
    kept = co_await remove;
  }
  co_await run->source->reload();
  co_await run->destination->reload();
  if (!kept.empty()) {
    const std::string base = run->items.empty() ? "" : RemotePath::parent(run->items.front().path);
    throw std::runtime_error(keptSourcesMessage(kept, base));
  }
}

tasks::Async<void> ConnectionSession::trackProgress(std::weak_ptr<ConnectionSession> session,
                                                    std::shared_ptr<TransferJob> job,
                                                    std::shared_ptr<TransferRun> run) {
  Date lastSave = tasks::timing().now();
  for (;;) {
    co_await tasks::checkCancellation();
    job->setFraction(run->tracker->fraction());
    std::string detail;
    if (run->note) {
      detail = *run->note;
    } else {
      auto names = run->tracker->activeNames();
      if (names.size() == 1) detail = names.front();
      if (names.size() > 1) detail = names.front() + " and " + std::to_string(names.size() - 1) + " more";
    }
    job->setDetail(std::move(detail));
    Date now = tasks::timing().now();
    if ((now.secondsSince2001 - lastSave.secondsSince2001) * 1000 >=
        static_cast<double>(tasks::timing().journalSpacing.count())) {
      lastSave = now;
      if (auto self = session.lock()) self->saveJournal();
    }
    try {
      co_await tasks::sleepFor(tasks::timing().progressPoll);
    } catch (...) {
      // The next pass's check ends the poll.
    }
  }
}

}  // namespace velto
