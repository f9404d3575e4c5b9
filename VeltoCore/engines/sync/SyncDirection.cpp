/*
 * Converts sync directions to stored text, display text and JSON, and back from the stored text;
 * parsing searches with rawValue itself, so both ways share one spelling.
 */
#include "engines/sync/SyncDirection.h"

namespace velto {

std::string rawValue(SyncDirection direction) {
  switch (direction) {
    case SyncDirection::upload:
      return "upload";
    case SyncDirection::download:
      return "download";
    case SyncDirection::both:
      return "both";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return {};
}

std::optional<SyncDirection> syncDirectionFromRawValue(std::string_view text) {
  // A direction missing from this array could be written but not read back.
  for (auto direction : allSyncDirections)
    if (rawValue(direction) == text) return direction;
  return std::nullopt;
}

// Nothing here parses this wording, so changing it leaves stored values readable.
std::string title(SyncDirection direction) {
  switch (direction) {
    case SyncDirection::upload:
      return "Upload to server";
    case SyncDirection::download:
      return "Download to this computer";
    case SyncDirection::both:
      return "Both ways";
  }
  return {};
}

Json toJson(SyncDirection direction) { return rawValue(direction); }

SyncDirection syncDirectionFromJson(const Json& json, const char* key) {
  auto text = JsonRead::string(json, key);
  auto direction = syncDirectionFromRawValue(text);
  if (!direction) throw DecodingError("Unknown sync direction \"" + text + "\"");
  return *direction;
}

}  // namespace velto
