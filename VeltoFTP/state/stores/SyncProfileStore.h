#pragma once
#include <QObject>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/compare/HashCache.h"
#include "engines/sync/SyncProfile.h"
#include "engines/sync/SyncStamp.h"
#include "model/Uuid.h"
#include "state/tasks/SerialExecutor.h"
#include "state/tasks/Task.h"

namespace velto {

// What a profile's last successful run left: the baseline and the hash-cache
// snapshot, kept in "<UUID>.json" beside "profiles.json".
struct SyncState {
  SyncBaseline baseline;
  HashCache::Map hashes;

  bool operator==(const SyncState&) const = default;
  Json toJson() const;
  static SyncState fromJson(const Json& json);  // throws DecodingError
};

// The stored sync profiles ("Sync/profiles.json", in file order) and their
// state files. Main thread only. "profiles.json" is read and written in the
// calls themselves; the state files, which hold a line per synced file, are
// read, encoded and written on a thread of the store's own, one call at a
// time in the order asked for, so that a read that follows a write finds it
// and the main thread never waits on them. The sync
// manager owns one and adds the queue, the runs, the scheduler and the folder
// watchers on top: it listens to profilesChanged (after every save and
// delete) to bring its watchers in line, and removes a deleted profile from
// its queue.
class SyncProfileStore : public QObject {
  Q_OBJECT
 public:
  // Reads "profiles.json" in `folder` (default: the sync folder, created when
  // missing). A file that does not decode is moved aside under a dated name
  // and the store starts empty; should it stay in place, the store refuses
  // to write over it.
  explicit SyncProfileStore(std::filesystem::path folder = syncDirectory(), QObject* parent = nullptr);

  // "VeltoFTP/Sync" in the data folder, created when missing.
  static std::filesystem::path syncDirectory();

  const std::vector<SyncProfile>& profiles() const { return profiles_; }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path profilesFile() const { return folder_ / "profiles.json"; }
  std::filesystem::path stateFile(const Uuid& profile) const { return folder_ / (profile.text() + ".json"); }
  // Stores the list as a whole; notifies only when it differs. Writes nothing.
  void setProfiles(std::vector<SyncProfile> profiles);

  // Replaces the first profile with the same id in place (deleting its state
  // file when its connection or a folder changed), or appends it; then writes
  // "profiles.json". Throws FileError (the list holds the change).
  void save(SyncProfile profile);
  // Removes every profile with that id and its state file, then writes
  // "profiles.json". Throws FileError.
  void remove(const Uuid& profile);
  // Writes `profiles` to "profiles.json" atomically. Throws FileError, or
  // VeltoError when an unreadable file could not be moved aside and would be lost.
  void persistProfiles();

  // The profile's state: empty when the file is missing or does not decode
  // (an undecodable one is moved aside). Awaited on the main thread; read
  // after every state write and removal asked for before it.
  tasks::Async<SyncState> loadState(Uuid profile);
  // Writes the baseline and a snapshot of the cache (taken on the writer's
  // thread) atomically; the file is always the old state or the new one.
  // A write overtaken by the removal of the file (a profile edited to other
  // folders, or deleted) writes nothing. Throws FileError.
  tasks::Async<void> writeState(Uuid profile, SyncBaseline baseline, std::shared_ptr<const HashCache> cache);
  // Waits until every state write and removal asked for has reached the disk
  // (tests, and the last moments of the process).
  void flush();

  // Whether a profile edited from `before` to `after` still matches the
  // state of `before`'s runs: same connection and the same folder texts.
  // Also what a run checks before it writes its state.
  static bool keepsState(const SyncProfile& before, const SyncProfile& after);

 signals:
  void profilesChanged();

 private:
  // Removes the state file now and once more after the writes queued before.
  void removeState(const Uuid& profile);

  std::filesystem::path folder_;
  std::vector<SyncProfile> profiles_;
  bool keepUnreadableFile_ = false;
  // How often each profile's state file was removed; a queued write that
  // finds another count than it was asked with is stale. Shared with the
  // writer's thread.
  std::mutex removalsLock_;
  std::map<Uuid, uint64_t> removals_;
  // Last, so that it finishes its queued work before the rest goes.
  tasks::SerialExecutor stateWriter_;
};

}  // namespace velto
