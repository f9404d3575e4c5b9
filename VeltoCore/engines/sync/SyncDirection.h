#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/Json.h"

namespace velto {

// Which way a sync copies.
enum class SyncDirection { upload, download, both };

// In the order the profile editor offers them.
inline constexpr std::array<SyncDirection, 3> allSyncDirections = {SyncDirection::upload, SyncDirection::download,
                                                                   SyncDirection::both};

std::string rawValue(SyncDirection direction);
// Exactly the three raw values, letter case included; anything else is no direction.
std::optional<SyncDirection> syncDirectionFromRawValue(std::string_view text);
// The user-facing text.
std::string title(SyncDirection direction);

// Stored as its raw value text.
Json toJson(SyncDirection direction);
SyncDirection syncDirectionFromJson(const Json& json, const char* key = "direction");  // throws DecodingError

}  // namespace velto

// Hashes like its raw value text, so that sets keyed by direction and by text agree.
template <>
struct std::hash<velto::SyncDirection> {
  size_t operator()(velto::SyncDirection direction) const noexcept {
    return std::hash<std::string>()(velto::rawValue(direction));
  }
};
