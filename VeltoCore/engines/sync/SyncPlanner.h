#pragma once
#include <string>
#include <vector>

#include "engines/compare/FolderComparison.h"
#include "engines/sync/SyncDirection.h"
#include "engines/sync/SyncPlan.h"
#include "engines/sync/SyncStamp.h"

namespace velto::SyncPlanner {

// Turns a comparison into copies. Shallow paths come first (a folder's own
// step before anything inside it); a path on one side only is copied the way
// `direction` allows, never deleted on the other side; a pair that differs is
// copied from the side that changed since `baseline`, or from the newer side
// when neither or no stamp says so; a pair changed on both sides, of two
// kinds, or unreadable is skipped. Symbolic links to folders are never copied.
SyncPlan plan(const std::vector<FolderDifference>& differences, SyncDirection direction, const std::string& localRoot,
              const std::string& remoteRoot, const SyncBaseline& baseline);

}  // namespace velto::SyncPlanner
