/*
 * Stores stamps and whole baselines as JSON. A date that is unset is left out of its stamp's
 * object and reads back as unset.
 */
#include "engines/sync/SyncStamp.h"

namespace velto {

Json SyncStamp::toJson() const {
  // An explicit object, so that a stamp without dates becomes {} and not null.
  Json j = Json::object();
  if (local) j["local"] = local->secondsSince2001;
  if (remote) j["remote"] = remote->secondsSince2001;
  return j;
}

SyncStamp SyncStamp::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "SyncStamp");
  return SyncStamp(optionalDate(j, "local"), optionalDate(j, "remote"));
}

Json baselineToJson(const SyncBaseline& baseline) {
  Json j = Json::object();
  for (const auto& [path, stamp] : baseline) j[JsonName::encode(path)] = stamp.toJson();
  return j;
}

SyncBaseline baselineFromJson(const Json& j) {
  JsonRead::requireObject(j, "baseline");
  SyncBaseline baseline;
  // emplace keeps the first stamp if two keys decode to one path.
  for (const auto& [path, stamp] : j.items()) baseline.emplace(JsonName::decode(path), SyncStamp::fromJson(stamp));
  return baseline;
}

}  // namespace velto
