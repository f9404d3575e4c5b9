#include "engines/sync/SyncStamp.h"

namespace velto {

Json SyncStamp::toJson() const {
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

}  // namespace velto
