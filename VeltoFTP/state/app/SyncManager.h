#pragma once
#include <QObject>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/sync/LocalWrites.h"
#include "engines/sync/SyncProfile.h"
#include "model/ConnectionProfile.h"
#include "model/Uuid.h"
#include "state/rules/WatchReport.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/FolderWatcher.h"
#include "state/stores/Preferences.h"
#include "state/stores/SyncProfileStore.h"
#include "state/tasks/Task.h"

namespace velto {

// Asks the sync profile editor to show a working copy of a profile.
struct SyncEditRequest {
  Uuid id;
  SyncProfile profile;
  bool isNew = false;

  bool operator==(const SyncEditRequest& other) const { return id == other.id; }
};

// The application's one owner of sync profiles: the stored profiles (through
// SyncProfileStore), the first-in-first-out run queue with at most one run at
// a time, the scheduler that queues due profiles, and one folder watcher per
// profile that watches its local folder. Main thread only; runs connect their
// own clients and leave the main thread only for the awaited work.
class SyncManager : public QObject {
  Q_OBJECT
 public:
  // Loads "profiles.json" in `folder`, sets up the watchers and starts the
  // scheduler (its first pass on the next turn of the event loop).
  explicit SyncManager(ConnectionLibrary& library, Preferences& preferences = Preferences::standard(),
                       std::filesystem::path folder = SyncProfileStore::syncDirectory(), QObject* parent = nullptr);
  // A run under way goes on with its own clients but records nothing.
  ~SyncManager() override;
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  static std::filesystem::path syncDirectory() { return SyncProfileStore::syncDirectory(); }

  const std::vector<SyncProfile>& profiles() const { return store_.profiles(); }
  const std::optional<Uuid>& runningID() const { return runningID_; }
  const std::string& progress() const { return progress_; }
  const std::vector<Uuid>& queue() const { return queue_; }
  const std::map<Uuid, std::unique_ptr<FolderWatcher>>& watchers() const { return watchers_; }
  const std::optional<SyncEditRequest>& editing() const { return editing_; }
  ConnectionLibrary& library() const { return library_; }
  const SyncProfileStore& store() const { return store_; }

  // Each setter notifies only on a change (editing always notifies). Writes nothing.
  void setProfiles(std::vector<SyncProfile> profiles) { store_.setProfiles(std::move(profiles)); }
  void setProgress(std::string progress);
  void setEditing(std::optional<SyncEditRequest> request);

  // Replaces the stored profile with the same id in place or appends it;
  // drops its state file when its connection or a folder changed; writes
  // "profiles.json" and brings the watchers in line. A file that cannot be
  // written leaves the list changed in memory.
  void save(SyncProfile profile);
  // Removes the profile (by id) from the list and the queue, deletes its
  // state file, writes "profiles.json" and drops its watcher. A run of it
  // that is under way goes on.
  void remove(const SyncProfile& profile);
  void persistProfiles();
  // Opens the editor on `templateProfile`, or on a new upload profile for the
  // library's first connection; without any connection only sets `progress`.
  void beginNewProfile(std::optional<SyncProfile> templateProfile = std::nullopt);
  std::optional<ConnectionProfile> connection(const SyncProfile& profile) const;

  // A connection's own ignore rules (the empty text when none are set).
  std::string ignoreRules(const Uuid& connection) const { return preferences_.ignoreRules(connection); }

  // Queues the profile unless it runs or waits already, then starts the
  // oldest waiting profile when nothing runs.
  void enqueue(const Uuid& profile);
  // Queues every profile whose interval has passed since its last run (or
  // that never ran).
  void checkSchedules();
  // One watcher per profile that watches its local folder and does not only
  // download; a watcher whose profile's local folder changed is replaced, and
  // so is one that watches nothing (its folder was missing or went away), so
  // that a folder that appears later is watched from the next pass on.
  void refreshWatchers();
  // A change in a watched folder: queues the profile, unless every changed
  // path is one its own runs wrote and left as they were (their downloaded
  // files, made folders, and the transfers' hidden part and lock files), lies
  // in the application's own folders (its stores, which every run writes), or
  // is one the profile's ignore rules leave out. A change reported while the
  // profile runs is judged when the run has ended and then queues it once
  // more at most. The paths are looked at off the main thread; a run of the
  // profile that starts meanwhile sees the change, and the report then
  // queues nothing.
  void folderChanged(const Uuid& profile, const FolderChanges& changes);
  // A change whose paths are not known.
  void folderChanged(const Uuid& profile) { folderChanged(profile, FolderChanges{{}, true}); }

  // The application quits: the running sync stops where it is and records
  // nothing (no result, no state file), the queue empties, and no scheduler,
  // watcher or enqueue starts another run.
  void stopForQuit();

  // "<u> uploaded · <d> downloaded[ · <k> skipped]".
  static std::string resultLine(int64_t uploaded, int64_t downloaded, size_t skipped);

 signals:
  void profilesChanged();
  void runningIDChanged();
  void progressChanged();
  void queueChanged();
  void watchersChanged();
  void editingChanged();
  // A watcher gave up (the system's watch limit); the profile is not watched
  // until its watcher is made again.
  // `profile` is the profile's upper-case UUID text.
  void watchFailed(const QString& profile, const QString& message);

 private:
  using Pool = std::vector<std::shared_ptr<FileSystemClient>>;

  void setRunningID(std::optional<Uuid> id);
  void setQueue(std::vector<Uuid> queue);
  void startNext();
  // `compared` turns true once the run's engine got past its first comparison.
  tasks::Async<void> run(SyncProfile profile, std::shared_ptr<LocalWrites> written,
                         std::shared_ptr<std::atomic<bool>> compared, tasks::Lifetime::Watch life);
  // Connects the first client and as many more as the pool asks; the pool
  // filled so far is in `pool` when this throws.
  static tasks::Async<void> connectPool(const ConnectionProfile& connection, const std::string& password, int size,
                                        Pool& pool);
  void record(const SyncProfile& started, const std::string& result, std::vector<std::string> skipped,
              std::map<std::string, std::string> reasons = {});
  static void disconnectClients(Pool pool);
  void startScheduler();
  const SyncProfile* find(const Uuid& id) const;
  // What a report of the profile's watcher is judged against; nothing when
  // the profile is gone.
  std::optional<WatchReportScope> reportScope(const Uuid& profile) const;
  // The ignore text of a run: the global rules, the connection's, the profile's.
  std::string ignoreText(const SyncProfile& profile) const;

  ConnectionLibrary& library_;
  Preferences& preferences_;
  SyncProfileStore store_;
  std::optional<Uuid> runningID_;
  std::string progress_;
  std::vector<Uuid> queue_;
  std::map<Uuid, std::unique_ptr<FolderWatcher>> watchers_;
  // What each profile's runs wrote locally, kept for the watchers' late
  // reports (a run's own writes are reported seconds after they happen).
  std::map<Uuid, std::shared_ptr<LocalWrites>> written_;
  // The running profile's reports, judged when its run has ended.
  FolderChanges reportedDuringRun_;
  // How many runs of each profile have started. A report judged after a run
  // of its profile started was made before that run and is seen by it, once
  // that run got past its comparison.
  std::map<Uuid, uint64_t> runsStarted_;
  // The number of each profile's latest ended run that got past its comparison.
  std::map<Uuid, uint64_t> lastComparedRun_;
  // Whether the running run got past its comparison (set on the engine's thread).
  std::shared_ptr<std::atomic<bool>> runCompared_ = std::make_shared<std::atomic<bool>>(false);
  // A report made before the running run, judged while that run had not yet
  // compared: the run queues its profile again should it never compare.
  bool keptForRun_ = false;
  std::optional<SyncEditRequest> editing_;
  // Tasks that outlive the manager find it gone through this.
  tasks::Lifetime life_;
  std::optional<tasks::Task<void>> scheduler_;
  std::optional<tasks::Task<void>> running_;
  bool stopped_ = false;
};

}  // namespace velto
