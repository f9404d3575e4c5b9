#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engines/sync/SyncDirection.h"
#include "model/Date.h"
#include "model/Json.h"
#include "model/Uuid.h"

namespace velto {

// One saved sync job and the result of its last run.
struct SyncProfile {
  Uuid id;
  std::string name;
  Uuid connectionID;
  std::string localFolder;
  std::string remoteFolder;
  SyncDirection direction = SyncDirection::both;
  std::string ignoreRules;
  int64_t intervalMinutes = 0;
  bool watchesLocalFolder = false;
  std::optional<Date> lastRun;
  std::optional<std::string> lastResult;
  // Relative paths the last run skipped.
  std::vector<std::string> skipped;
  // Why, for the skipped paths that couldn't be read (stored only when any).
  std::map<std::string, std::string> skippedReasons;

  // A new profile with a fresh id, no last run and nothing skipped.
  SyncProfile(std::string name, Uuid connectionID, std::string localFolder, std::string remoteFolder,
              SyncDirection direction, std::string ignoreRules, int64_t intervalMinutes, bool watchesLocalFolder);

  bool runsAutomatically() const { return intervalMinutes > 0 || watchesLocalFolder; }

  bool operator==(const SyncProfile&) const = default;

  Json toJson() const;
  static SyncProfile fromJson(const Json& json);  // throws DecodingError

 private:
  SyncProfile() = default;
};

}  // namespace velto

template <>
struct std::hash<velto::SyncProfile> {
  size_t operator()(const velto::SyncProfile& profile) const noexcept;
};
