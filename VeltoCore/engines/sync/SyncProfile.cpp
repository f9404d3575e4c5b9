/*
 * Converts a profile to and from JSON and hashes it. toJson and fromJson mirror each other key by
 * key, so a key added to one needs the same name and encoding in the other: folders and relative
 * paths go through JsonName, ids through their text form. The last run, its result and the skip
 * reasons may be absent from the JSON; the other keys are required when reading.
 */
#include "engines/sync/SyncProfile.h"

#include "model/HashMix.h"

namespace velto {

// The id is not in the initializer list, so it comes from Uuid's default construction; lastRun,
// lastResult and the skipped members start empty.
SyncProfile::SyncProfile(std::string name_, Uuid connectionID_, std::string localFolder_, std::string remoteFolder_,
                         SyncDirection direction_, std::string ignoreRules_, int64_t intervalMinutes_,
                         bool watchesLocalFolder_)
    : name(std::move(name_)),
      connectionID(connectionID_),
      localFolder(std::move(localFolder_)),
      remoteFolder(std::move(remoteFolder_)),
      direction(direction_),
      ignoreRules(std::move(ignoreRules_)),
      intervalMinutes(intervalMinutes_),
      watchesLocalFolder(watchesLocalFolder_) {}

Json SyncProfile::toJson() const {
  // The direction needs the qualified velto::toJson, because inside this member the plain name
  // finds the member function, which hides the free one. The skipped array is written even when
  // empty, since fromJson requires it.
  Json j = {{"id", id.text()},
            {"name", name},
            {"connectionID", connectionID.text()},
            {"localFolder", JsonName::encode(localFolder)},
            {"remoteFolder", JsonName::encode(remoteFolder)},
            {"direction", velto::toJson(direction)},
            {"ignoreRules", ignoreRules},
            {"intervalMinutes", intervalMinutes},
            {"watchesLocalFolder", watchesLocalFolder},
            {"skipped", Json::array()}};
  for (const auto& path : skipped) j["skipped"].push_back(JsonName::encode(path));
  if (!skippedReasons.empty()) {
    Json reasons = Json::object();
    for (const auto& [path, reason] : skippedReasons) reasons[JsonName::encode(path)] = reason;
    j["skippedReasons"] = std::move(reasons);
  }
  if (lastRun) j["lastRun"] = lastRun->secondsSince2001;
  if (lastResult) j["lastResult"] = *lastResult;
  return j;
}

static Uuid requiredUuid(const Json& j, const char* key) {
  auto text = JsonRead::requiredString(j, key);
  auto uuid = Uuid::parse(text);
  // Text that is present but does not parse raises the same error type as other bad input, and
  // names both the text and its key.
  if (!uuid) throw DecodingError("Invalid UUID \"" + text + "\" for key \"" + key + "\"");
  return *uuid;
}

SyncProfile SyncProfile::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "SyncProfile");
  SyncProfile p;
  p.id = requiredUuid(j, "id");
  p.name = requiredString(j, "name");
  p.connectionID = requiredUuid(j, "connectionID");
  p.localFolder = JsonName::required(j, "localFolder");
  p.remoteFolder = JsonName::required(j, "remoteFolder");
  p.direction = syncDirectionFromJson(required(j, "direction"));
  p.ignoreRules = requiredString(j, "ignoreRules");
  p.intervalMinutes = requiredInt(j, "intervalMinutes");
  p.watchesLocalFolder = requiredBool(j, "watchesLocalFolder");
  p.lastRun = optionalDate(j, "lastRun");
  p.lastResult = optionalString(j, "lastResult");
  const auto& skipped = required(j, "skipped");
  if (!skipped.is_array()) throw DecodingError("Expected an array for key \"skipped\"");
  for (const auto& path : skipped) p.skipped.push_back(JsonName::decode(string(path, "skipped")));
  if (const Json* reasons = optional(j, "skippedReasons")) {
    if (!reasons->is_object()) throw DecodingError("Expected an object for key \"skippedReasons\"");
    // Keys are decoded back to paths before they are stored; if two keys decoded to the same path,
    // the later reason would replace the earlier one.
    for (const auto& [path, reason] : reasons->items())
      p.skippedReasons[JsonName::decode(path)] = string(reason, "skippedReasons");
  }
  return p;
}

}  // namespace velto

// The skip reasons take part in equality but not in this hash. Equal profiles still hash alike,
// and profiles that differ only in their reasons share a hash and are told apart by ==.
size_t std::hash<velto::SyncProfile>::operator()(const velto::SyncProfile& p) const noexcept {
  size_t seed = 0;
  std::hash<std::string> text;
  velto::hashMix(seed, std::hash<velto::Uuid>()(p.id));
  velto::hashMix(seed, text(p.name));
  velto::hashMix(seed, std::hash<velto::Uuid>()(p.connectionID));
  velto::hashMix(seed, text(p.localFolder));
  velto::hashMix(seed, text(p.remoteFolder));
  velto::hashMix(seed, std::hash<velto::SyncDirection>()(p.direction));
  velto::hashMix(seed, text(p.ignoreRules));
  velto::hashMix(seed, std::hash<int64_t>()(p.intervalMinutes));
  velto::hashMix(seed, std::hash<bool>()(p.watchesLocalFolder));
  // An unset optional mixes in a fixed value instead of being left out.
  velto::hashMix(seed, p.lastRun ? std::hash<double>()(p.lastRun->secondsSince2001) : 0x51);
  velto::hashMix(seed, p.lastResult ? text(*p.lastResult) : 0x52);
  for (const auto& path : p.skipped) velto::hashMix(seed, text(path));
  velto::hashMix(seed, p.skipped.size());
  return seed;
}
