#include "state/app/SyncManager.h"

#include <QScopeGuard>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "clients/LocalFileSystem.h"
#include "clients/factory/ClientFactory.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/SyncEngine.h"
#include "model/Errors.h"
#include "model/VeltoError.h"
#include "state/rules/WatchReport.h"
#include "state/session/ClientConnection.h"
#include "state/stores/AppFolders.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

// Past this many paths reported during a run, the run is simply followed by
// one more.
constexpr size_t maxReportedDuringRun = 100000;

}  // namespace

SyncManager::SyncManager(ConnectionLibrary& library, Preferences& preferences, std::filesystem::path folder,
                         QObject* parent)
    : QObject(parent), library_(library), preferences_(preferences), store_(std::move(folder)) {
  connect(&store_, &SyncProfileStore::profilesChanged, this, &SyncManager::profilesChanged);
  refreshWatchers();
  startScheduler();
}

SyncManager::~SyncManager() {
  life_.end();
  if (scheduler_) scheduler_->cancel();
}

void SyncManager::setProgress(std::string progress) {
  if (progress == progress_) return;
  progress_ = std::move(progress);
  emit progressChanged();
}

void SyncManager::setEditing(std::optional<SyncEditRequest> request) {
  editing_ = std::move(request);
  emit editingChanged();
}

void SyncManager::setRunningID(std::optional<Uuid> id) {
  if (id == runningID_) return;
  runningID_ = id;
  emit runningIDChanged();
}

void SyncManager::setQueue(std::vector<Uuid> queue) {
  if (queue == queue_) return;
  queue_ = std::move(queue);
  emit queueChanged();
}

const SyncProfile* SyncManager::find(const Uuid& id) const {
  auto found = std::find_if(profiles().begin(), profiles().end(), [&](const auto& p) { return p.id == id; });
  return found == profiles().end() ? nullptr : &*found;
}

// ---- Store side

void SyncManager::save(SyncProfile profile) {
  try {
    store_.save(std::move(profile));
  } catch (const std::exception&) {
    // The list holds the change; the next write tries again.
  }
  refreshWatchers();
}

void SyncManager::remove(const SyncProfile& profile) {
  std::vector<Uuid> queue = queue_;
  std::erase(queue, profile.id);
  setQueue(std::move(queue));
  try {
    store_.remove(profile.id);
  } catch (const std::exception&) {
    // As in save.
  }
  if (runningID_ != profile.id) written_.erase(profile.id);
  runsStarted_.erase(profile.id);
  refreshWatchers();
}

void SyncManager::persistProfiles() {
  try {
    store_.persistProfiles();
  } catch (const std::exception&) {
    // The list in memory stays the truth; the next write tries again.
  }
}

void SyncManager::beginNewProfile(std::optional<SyncProfile> templateProfile) {
  const auto& connections = library_.profiles();
  if (connections.empty()) {
    setProgress("Add a connection first.");
    return;
  }
  SyncProfile profile = templateProfile
                            ? std::move(*templateProfile)
                            : SyncProfile("", connections.front().id, "", "", SyncDirection::upload, "", 0, false);
  setEditing(SyncEditRequest{Uuid(), std::move(profile), true});
}

std::optional<ConnectionProfile> SyncManager::connection(const SyncProfile& profile) const {
  for (const ConnectionProfile& c : library_.profiles())
    if (c.id == profile.connectionID) return c;
  return std::nullopt;
}

// ---- Queue and run

void SyncManager::enqueue(const Uuid& profile) {
  if (stopped_) return;
  if (runningID_ == profile) return;
  if (std::find(queue_.begin(), queue_.end(), profile) != queue_.end()) return;
  std::vector<Uuid> queue = queue_;
  queue.push_back(profile);
  setQueue(std::move(queue));
  startNext();
}

void SyncManager::startNext() {
  if (runningID_) return;
  while (!queue_.empty()) {
    const Uuid id = queue_.front();
    setQueue(std::vector<Uuid>(queue_.begin() + 1, queue_.end()));
    const SyncProfile* profile = find(id);
    if (!profile) continue;  // gone meanwhile: dropped without a trace
    const uint64_t number = ++runsStarted_[id];
    setRunningID(id);
    setProgress("Starting…");
    reportedDuringRun_ = FolderChanges{};
    keptForRun_ = false;
    runCompared_ = std::make_shared<std::atomic<bool>>(false);
    auto& written = written_[id];
    if (!written) written = std::make_shared<LocalWrites>();
    running_ = tasks::spawn([this, profile = *profile, written, number, compared = runCompared_,
                             life = life_.watch()]() -> tasks::Async<void> {
      co_await run(profile, written, compared, life);
      if (life.ended()) co_return;
      if (*compared) lastComparedRun_[profile.id] = number;
      // A change reported before the run, kept for it, that the run never
      // compared (it failed before): the next run copies it.
      bool followUp = std::exchange(keptForRun_, false) && !*compared;
      // Only now is everything the run wrote known. Reports that come while
      // the paths are looked at are looked at too.
      while (!followUp && (reportedDuringRun_.unknown || !reportedDuringRun_.paths.empty())) {
        FolderChanges reported = std::exchange(reportedDuringRun_, FolderChanges{});
        const std::optional<WatchReportScope> scope = reportScope(profile.id);
        auto judging = tasks::background([&reported, &scope, written] {
          return hasUsersChange(written.get(), reported, scope ? &*scope : nullptr);
        });
        followUp = co_await judging;
        if (life.ended()) co_return;
      }
      reportedDuringRun_ = FolderChanges{};
      setRunningID(std::nullopt);
      setProgress("");
      if (followUp && find(profile.id))
        enqueue(profile.id);
      else
        startNext();
    });
    return;
  }
}

std::string SyncManager::resultLine(int64_t uploaded, int64_t downloaded, size_t skipped) {
  std::string line = std::to_string(uploaded) + " uploaded · " + std::to_string(downloaded) + " downloaded";
  if (skipped > 0) line += " · " + std::to_string(skipped) + " skipped";
  return line;
}

tasks::Async<void> SyncManager::connectPool(const ConnectionProfile& connection, const std::string& password, int size,
                                            Pool& pool) {
  auto first = ClientFactory::make(connection, password);
  auto connecting = tasks::background([first](std::stop_token stop) { first->connect(stop); });
  co_await connecting;
  pool.push_back(first);
  if (first->supportsConcurrentOperations()) {
    while (static_cast<int>(pool.size()) < size) pool.push_back(first);
    co_return;
  }
  // One extra connection at a time; the first refusal (a server's login
  // limit, say) ends the growing, and the run goes on with what it has.
  while (static_cast<int>(pool.size()) < size) {
    auto extra = co_await connectExtraClient(connection, password);
    if (!extra) break;
    pool.push_back(std::move(extra));
  }
}

tasks::Async<void> SyncManager::run(SyncProfile profile, std::shared_ptr<LocalWrites> written,
                                    std::shared_ptr<std::atomic<bool>> compared, tasks::Lifetime::Watch life) {
  Pool pool;
  SyncState state;
  std::shared_ptr<HashCache> cache;
  // However the run ends (a result, a failure, a quit), the clients say
  // goodbye off the main thread, and what is still held of the baseline and
  // the cache goes on the pool: letting go of a few hundred thousand files
  // takes longer than a frame.
  const auto cleanUp = qScopeGuard([&] {
    tasks::runInPool([baseline = std::move(state.baseline), cache = std::move(cache)] {});
    disconnectClients(std::move(pool));
  });
  std::exception_ptr failure;
  try {
    const std::optional<ConnectionProfile> connection = this->connection(profile);
    if (!connection) throw VeltoError::invalidConfiguration("This sync's connection no longer exists.");
    // As in the connect flow: an anonymous login needs no keyring.
    std::optional<std::string> password;
    if (!connection->anonymous) password = co_await ConnectionLibrary::password(connection->id);
    if (life.ended()) co_return;
    if (!connection->anonymous && !password)
      throw VeltoError::invalidConfiguration("No saved password for " + connection->displayName() + ".");

    // Everything the run reads of the manager is read before it leaves the main thread.
    const int poolSize = preferences_.parallelTransfers();
    const std::string ignore = ignoreText(profile);
    const std::string secret = password.value_or("");
    co_await connectPool(*connection, secret, poolSize, pool);
    if (life.ended()) co_return;

    // The state file holds a line per synced file: it is read off the main
    // thread, and only moved here.
    auto reading = store_.loadState(profile.id);
    state = co_await reading;
    cache = std::make_shared<HashCache>(std::move(state.hashes));
    if (life.ended()) co_return;
    auto local = std::make_shared<LocalFileSystem>(profile.localFolder);
    SyncEngine::ProgressCallback onProgress = [this, life](const std::string& text) {
      tasks::postToMain([this, life, text] {
        if (!life.ended()) setProgress(text);
      });
    };
    auto syncing = tasks::background([&](std::stop_token stop) {
      return SyncEngine::run(profile.localFolder, profile.remoteFolder, profile.direction, ignore, local, pool,
                             state.baseline, cache.get(), onProgress, stop, written.get(),
                             [compared] { *compared = true; });
    });
    SyncOutcome outcome = co_await syncing;
    if (life.ended()) co_return;

    // The new baseline describes the folders this run synced: it is written
    // only while the stored profile still names the same connection and
    // folders, so an edit made during the run never inherits a stale one.
    // The old baseline goes now rather than after the write.
    tasks::runInPool([old = std::move(state.baseline)] {});
    const SyncProfile* stored = find(profile.id);
    if (stored && SyncProfileStore::keepsState(profile, *stored)) {
      try {
        // Encoded and written on the store's thread, which also lets go of
        // the baseline and the cache.
        auto writing = store_.writeState(profile.id, std::move(outcome.baseline), std::move(cache));
        co_await writing;
      } catch (const std::exception&) {
        // The previous state stays; the next run plans against it.
      }
      if (life.ended()) co_return;
    } else {
      tasks::runInPool([baseline = std::move(outcome.baseline), cache = std::move(cache)] {});
    }
    // The line is built before the list moves into the record: the order in
    // which a call's arguments are evaluated is not fixed.
    const std::string line = resultLine(outcome.uploaded, outcome.downloaded, outcome.skipped.size());
    record(profile, line, std::move(outcome.skipped), std::move(outcome.skippedReasons));
  } catch (...) {
    failure = std::current_exception();
  }
  // Only a quit cancels a run: it ends without a result, as if it had not started.
  if (failure && !life.ended() && !isCancellation(failure)) record(profile, "Failed: " + describeError(failure), {});
}

void SyncManager::record(const SyncProfile& started, const std::string& result, std::vector<std::string> skipped,
                         std::map<std::string, std::string> reasons) {
  std::vector<SyncProfile> profiles = this->profiles();
  auto found = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.id == started.id; });
  if (found == profiles.end()) return;  // deleted meanwhile: nothing to record
  found->lastRun = tasks::timing().now();
  found->lastResult = result;
  found->skipped = std::move(skipped);
  found->skippedReasons = std::move(reasons);
  store_.setProfiles(std::move(profiles));
  persistProfiles();
}

void SyncManager::disconnectClients(Pool pool) {
  if (pool.empty()) return;
  tasks::spawn([pool = std::move(pool)] { return velto::disconnectClients(pool); });
}

// ---- Scheduler and watchers

void SyncManager::startScheduler() {
  scheduler_ = tasks::spawn([this, life = life_.watch()]() -> tasks::Async<void> {
    for (;;) {
      if (life.ended()) co_return;
      checkSchedules();
      refreshWatchers();
      try {
        co_await tasks::sleepFor(tasks::timing().schedulerPeriod);
      } catch (const CancellationError&) {
        co_return;  // the manager is gone
      }
    }
  });
}

void SyncManager::checkSchedules() {
  const std::vector<SyncProfile> profiles = this->profiles();
  const double now = tasks::timing().now().unixTime();
  for (const SyncProfile& profile : profiles) {
    if (profile.intervalMinutes <= 0) continue;
    if (!profile.lastRun || now - profile.lastRun->unixTime() >= static_cast<double>(profile.intervalMinutes) * 60.0)
      enqueue(profile.id);
  }
}

void SyncManager::refreshWatchers() {
  if (stopped_) return;
  std::vector<const SyncProfile*> watched;
  for (const SyncProfile& profile : profiles())
    if (profile.watchesLocalFolder && profile.direction != SyncDirection::download) watched.push_back(&profile);
  auto watchedWithId = [&](const Uuid& id) -> const SyncProfile* {
    for (const SyncProfile* profile : watched)
      if (profile->id == id) return profile;
    return nullptr;
  };

  // A watcher on a folder its profile no longer names goes as well, so that
  // a changed local folder is followed at once.
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    const SyncProfile* profile = watchedWithId(it->first);
    const FolderWatcher& watcher = *it->second;
    // A watcher that failed on the watch limit stays: it reported why, and a
    // new one would search the tree and fail again at every pass.
    const bool watchesNothing = watcher.isReady() && !watcher.isWatching() && !watcher.hasFailed();
    if (profile && profile->localFolder == watcher.path() && !watchesNothing) {
      ++it;
      continue;
    }
    it = watchers_.erase(it);
    emit watchersChanged();
  }
  for (const SyncProfile* profile : watched) {
    if (watchers_.count(profile->id)) continue;
    const Uuid id = profile->id;
    watchers_.emplace(
        id, std::make_unique<FolderWatcher>(
                profile->localFolder, [this, id](const FolderChanges& changes) { folderChanged(id, changes); },
                [this, id](const VeltoError& error) {
                  emit watchFailed(QString::fromStdString(id.text()), QString::fromStdString(error.description()));
                  if (!runningID_) setProgress(error.description());
                }));
    emit watchersChanged();
  }
}

void SyncManager::stopForQuit() {
  stopped_ = true;
  setQueue({});
  if (scheduler_) scheduler_->cancel();
  if (running_) running_->cancel();
  if (!watchers_.empty()) {
    watchers_.clear();
    emit watchersChanged();
  }
}

void SyncManager::folderChanged(const Uuid& profile, const FolderChanges& changes) {
  if (runningID_ == profile) {
    // What the run writes is known only when it has ended: judged then.
    if (reportedDuringRun_.unknown) return;
    reportedDuringRun_.unknown = changes.unknown;
    reportedDuringRun_.paths.insert(reportedDuringRun_.paths.end(), changes.paths.begin(), changes.paths.end());
    if (reportedDuringRun_.paths.size() > maxReportedDuringRun) reportedDuringRun_ = FolderChanges{{}, true};
    return;
  }
  if (changes.unknown) {
    enqueue(profile);
    return;
  }
  // The paths are looked at off the main thread (a local folder may be on a slow mount).
  auto& written = written_[profile];
  if (!written) written = std::make_shared<LocalWrites>();
  const auto started = runsStarted_.find(profile);
  const uint64_t runsBefore = started == runsStarted_.end() ? 0 : started->second;
  tasks::spawn([this, profile, changes, written, runsBefore, scope = reportScope(profile),
                life = life_.watch()]() -> tasks::Async<void> {
    auto judging = tasks::background(
        [&changes, &scope, written] { return hasUsersChange(written.get(), changes, scope ? &*scope : nullptr); });
    const bool users = co_await judging;
    if (life.ended() || !users) co_return;
    // A run that started while the paths were looked at (the profile was
    // waiting, or was queued by hand) read the folder after the change, once
    // it got past its comparison. One that has not yet keeps the report, and
    // one that failed before it compared leaves it to the next run.
    const auto now = runsStarted_.find(profile);
    if ((now == runsStarted_.end() ? 0 : now->second) == runsBefore) {
      enqueue(profile);
      co_return;
    }
    const auto compared = lastComparedRun_.find(profile);
    if (compared != lastComparedRun_.end() && compared->second > runsBefore) co_return;
    if (runningID_ == profile) {
      if (!*runCompared_) keptForRun_ = true;
      co_return;
    }
    enqueue(profile);
  });
}

std::string SyncManager::ignoreText(const SyncProfile& profile) const {
  return preferences_.globalIgnoreRules() + "\n" + ignoreRules(profile.connectionID) + "\n" + profile.ignoreRules;
}

std::optional<WatchReportScope> SyncManager::reportScope(const Uuid& id) const {
  const SyncProfile* profile = find(id);
  if (!profile) return std::nullopt;
  auto watcher = watchers_.find(id);
  return WatchReportScope{watcher != watchers_.end() ? watcher->second->path() : profile->localFolder,
                          AppFolders::all(), ignoreText(*profile)};
}

}  // namespace velto
