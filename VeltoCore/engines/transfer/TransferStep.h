#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/Date.h"
#include "model/Json.h"

namespace velto {

// One planned copy: a folder to create or a file whose bytes to copy, with the
// full paths on both clients.
struct TransferStep {
  std::string source;       // path on the source client (absolute disk path when local)
  std::string destination;  // path the item gets on the destination client
  bool isDirectory = false;
  int64_t size = 0;  // as the source listing gave it
  std::optional<Date> modified;

  bool operator==(const TransferStep&) const = default;

  // {"source", "destination", "isDirectory", "size"[, "modified"]}; the date
  // is seconds since 2001. fromJson throws DecodingError.
  Json toJson() const;
  static TransferStep fromJson(const Json& json);
};

}  // namespace velto

template <>
struct std::hash<velto::TransferStep> {
  size_t operator()(const velto::TransferStep& step) const noexcept;
};
