/*
 * Keeps the profile list in memory and in profiles.json on the calling thread, and leaves the
 * state files to the queue of stateWriter_. Edits change the list, emit profilesChanged and then
 * write the file. Loads and writes of a state are jobs awaited through run, while a removal also
 * acts at once; the counts in removals_ let a queued write notice that its file was removed after
 * the write was asked for.
 */
#include "state/stores/SyncProfileStore.h"

#include <algorithm>
#include <system_error>

#include "model/VeltoError.h"
#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"

namespace velto {

namespace {

std::vector<SyncProfile> decodeProfiles(const Json& json) {
  if (!json.is_array()) throw DecodingError("profiles.json is not a list");
  std::vector<SyncProfile> profiles;
  profiles.reserve(json.size());
  // One record that throws rejects the whole list; a shortened list would replace the full file at
  // the next save.
  for (const Json& record : json) profiles.push_back(SyncProfile::fromJson(record));
  return profiles;
}

void removeFile(const std::filesystem::path& file) {
  std::error_code ec;
  // The error_code overload keeps file errors from throwing, which matters in the job submitted by
  // removeState: an exception leaving it would end the process.
  std::filesystem::remove(file, ec);
}

}  // namespace

Json SyncState::toJson() const {
  Json json = Json::object();
  json["baseline"] = baselineToJson(baseline);
  json["hashes"] = HashCache::toJson(hashes);
  return json;
}

SyncState SyncState::fromJson(const Json& json) {
  if (!json.is_object() || !json.contains("baseline") || !json.contains("hashes"))
    throw DecodingError("a sync state needs \"baseline\" and \"hashes\"");
  return {baselineFromJson(json.at("baseline")), HashCache::fromJson(json.at("hashes"))};
}

SyncProfileStore::SyncProfileStore(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
  std::optional<std::vector<SyncProfile>> loaded =
      JsonFile::load<std::vector<SyncProfile>>(profilesFile(), decodeProfiles);
  // No result can mean a missing file or an undecodable one. A file still in place after the load
  // was not moved aside, and persistProfiles must not overwrite it.
  std::error_code ec;
  if (loaded) {
    setProfiles(std::move(*loaded));
  } else if (std::filesystem::exists(profilesFile(), ec)) {
    keepUnreadableFile_ = true;
  }
}

std::filesystem::path SyncProfileStore::syncDirectory() {
  std::error_code ec;
  std::filesystem::create_directories(AppFolders::syncFolder(), ec);
  return AppFolders::syncFolder();
}

void SyncProfileStore::setProfiles(std::vector<SyncProfile> profiles) {
  if (profiles == profiles_) return;
  profiles_ = std::move(profiles);
  emit profilesChanged();
}

bool SyncProfileStore::keepsState(const SyncProfile& before, const SyncProfile& after) {
  return before.localFolder == after.localFolder && before.remoteFolder == after.remoteFolder &&
         before.connectionID == after.connectionID;
}

void SyncProfileStore::save(SyncProfile profile) {
  auto found = std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id == profile.id; });
  if (found != profiles_.end()) {
    // Compared before the overwrite below, while *found still holds the old folders and
    // connection.
    if (!keepsState(*found, profile)) removeState(profile.id);
    *found = std::move(profile);
  } else {
    profiles_.push_back(std::move(profile));
  }
  // Emitted before the write, so listeners match the list even when persistProfiles throws.
  emit profilesChanged();
  persistProfiles();
}

void SyncProfileStore::remove(const Uuid& profile) {
  std::erase_if(profiles_, [&](const auto& p) { return p.id == profile; });
  removeState(profile);
  emit profilesChanged();
  persistProfiles();
}

void SyncProfileStore::persistProfiles() {
  if (keepUnreadableFile_) {
    std::error_code ec;
    if (std::filesystem::exists(profilesFile(), ec) && !JsonFile::moveAside(profilesFile()))
      throw VeltoError::invalidConfiguration("The sync profiles in “" + profilesFile().string() +
                                             "” could not be read, and were not replaced.");
    // Cleared only once the old file is gone or moved; after a throw the next save tries again.
    keepUnreadableFile_ = false;
  }
  Json list = Json::array();
  for (const SyncProfile& profile : profiles_) list.push_back(profile.toJson());
  JsonFile::write(profilesFile(), list);
}

void SyncProfileStore::removeState(const Uuid& profile) {
  {
    std::lock_guard lock(removalsLock_);
    // Counting comes first. A write asked for at count 0 then finds 1 and stops; one asked for
    // afterwards carries 1, runs behind the removal queued below, and its file stays.
    ++removals_[profile];
  }
  removeFile(stateFile(profile));
  // A write that was already under way when the count changed lands after
  // the removal above: this one comes after it.
  stateWriter_.submit([file = stateFile(profile)] { removeFile(file); });
}

tasks::Async<SyncState> SyncProfileStore::loadState(Uuid profile) {
  auto reading = stateWriter_.run([file = stateFile(profile)] {
    return JsonFile::load<SyncState>(file, SyncState::fromJson).value_or(SyncState{});
  });
  co_return co_await reading;
}

tasks::Async<void> SyncProfileStore::writeState(Uuid profile, SyncBaseline baseline,
                                                std::shared_ptr<const HashCache> cache) {
  uint64_t asked = 0;
  {
    std::lock_guard lock(removalsLock_);
    asked = removals_[profile];
  }
  auto writing = stateWriter_.run([this, profile, asked, baseline = std::move(baseline), cache = std::move(cache)] {
    {
      std::lock_guard lock(removalsLock_);
      // The lock ends before the encoding and the write, so removeState doesn't wait for the disk
      // to get it.
      if (removals_[profile] != asked) return;
    }
    // The form of SyncState::toJson, without a copy of the baseline.
    Json json = Json::object();
    json["baseline"] = baselineToJson(baseline);
    json["hashes"] = HashCache::toJson(cache ? cache->snapshot() : HashCache::Map{});
    JsonFile::write(stateFile(profile), json);
  });
  co_await writing;
}

void SyncProfileStore::flush() { stateWriter_.drain(); }

}  // namespace velto
