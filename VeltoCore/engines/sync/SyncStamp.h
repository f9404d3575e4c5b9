#pragma once
#include <map>
#include <optional>
#include <string>

#include "model/Date.h"
#include "model/Json.h"

namespace velto {

// The modification dates of one file on both sides as seen after the last
// successful sync.
struct SyncStamp {
  std::optional<Date> local;
  std::optional<Date> remote;

  SyncStamp() = default;
  SyncStamp(std::optional<Date> local_, std::optional<Date> remote_) : local(local_), remote(remote_) {}

  bool operator==(const SyncStamp&) const = default;

  Json toJson() const;
  static SyncStamp fromJson(const Json& json);  // throws DecodingError
};

// A sync's baseline: stamps by relative path.
using SyncBaseline = std::map<std::string, SyncStamp>;

// {"relative/path": {stamp}, ...}; paths as JsonName stores them.
// baselineFromJson throws DecodingError.
Json baselineToJson(const SyncBaseline& baseline);
SyncBaseline baselineFromJson(const Json& json);

}  // namespace velto
