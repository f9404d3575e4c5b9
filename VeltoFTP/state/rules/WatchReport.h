#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "engines/sync/LocalWrites.h"
#include "state/stores/FolderWatcher.h"

namespace velto {

// What a report of a profile's watcher is judged against, read on the main
// thread and looked at off it.
struct WatchReportScope {
  std::string root;  // the watched folder as given
  std::vector<std::filesystem::path> appFolders;
  std::string ignore;
};

// Whether the changes hold one that the profile's own runs did not write
// (`written`) and that `scope` does not leave out (`WatchReportFilter`, with
// the application's folders resolved on the disk and each path looked up
// there as it stands now). Reads the disk: call it off the main thread.
bool hasUsersChange(const LocalWrites* written, const FolderChanges& changes, const WatchReportScope* scope);

}  // namespace velto
