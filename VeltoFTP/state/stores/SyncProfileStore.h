#pragma once
#include <QObject>
#include <filesystem>
#include <optional>
#include <vector>

#include "engines/compare/HashCache.h"
#include "engines/sync/SyncProfile.h"
#include "engines/sync/SyncStamp.h"
#include "model/Uuid.h"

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
// state files. Main thread only; the file calls are synchronous. The sync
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
  // (an undecodable one is moved aside).
  SyncState loadState(const Uuid& profile) const;
  // Throws FileError.
  void writeState(const Uuid& profile, const SyncState& state) const;

  // Whether a profile edited from `before` to `after` still matches the
  // state of `before`'s runs: same connection and the same folder texts.
  // Also what a run checks before it writes its state.
  static bool keepsState(const SyncProfile& before, const SyncProfile& after);

 signals:
  void profilesChanged();

 private:
  std::filesystem::path folder_;
  std::vector<SyncProfile> profiles_;
  bool keepUnreadableFile_ = false;
};

}  // namespace velto
