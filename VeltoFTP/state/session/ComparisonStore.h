#pragma once
#include <filesystem>
#include <optional>

#include "engines/compare/FolderComparison.h"
#include "engines/compare/HashCache.h"
#include "model/Uuid.h"

namespace velto::ComparisonStore {

// A connection's last comparison and the hashes of its server files.
struct Saved {
  std::optional<FolderComparison> comparison;
  HashCache::Map hashes;
};

// "<data>/Comparisons/<UUID>.json"; creates the folder (errors ignored).
std::filesystem::path url(const Uuid& connection);

// The stored record, or nothing when the file is missing or cannot be read
// or decoded ("hashes" is required, "comparison" optional or null).
std::optional<Saved> load(const Uuid& connection);

}  // namespace velto::ComparisonStore
