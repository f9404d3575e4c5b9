#pragma once
#include <filesystem>
#include <memory>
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

// Writes the comparison (left out when absent) and a snapshot of the cache,
// replacing the file whole. Queued at once; snapshot, encoding and write run
// on one writer thread in the order the saves were made, so the last save
// made is the one the file keeps and the main thread never waits on the disk.
// Never fails: a failed write leaves the previous file.
void save(std::optional<FolderComparison> comparison, std::shared_ptr<HashCache> cache, Uuid connection);

// Blocks until every save made before has been written (the quit's last step).
void flush();

// The JSON form that save writes.
Json encode(const std::optional<FolderComparison>& comparison, const HashCache::Map& hashes);

// Deletes the file; errors (no file, no access) are ignored.
void remove(const Uuid& connection);

}  // namespace velto::ComparisonStore
