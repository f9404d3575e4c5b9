#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/compare/GitIgnore.h"

namespace velto {

// Which of a folder watcher's reports can matter to a sync of the watched
// folder. A path inside one of the application's own folders (its stores,
// which every run writes) or one that the run's comparison never looks at
// (its ignore rules, a folder they leave out with all it holds, the hidden
// part files) cannot change what a run copies, so it queues none. Plain text
// rules over paths relative to the watched folder ("/"-joined, "" for the
// folder itself); no file system.
class WatchReportFilter {
 public:
  // `ownFolders`: the application's folders inside the watched folder,
  // relative to it ("" when the watched folder lies inside one of them).
  // `ignore`: the ignore text a run joins from the preferences and the profile.
  WatchReportFilter(std::vector<std::string> ownFolders, std::string_view ignore);

  // `relative`: a reported path relative to the watched folder; `isDirectory`:
  // what stands there now, nothing when it is gone. A gone path is left out
  // only when it would be as a file and as a folder alike.
  bool leavesOut(std::string_view relative, std::optional<bool> isDirectory) const;

 private:
  std::vector<std::string> own_;
  // Absent when the text holds no rule, as in the comparison.
  std::optional<GitIgnore> rules_;
};

}  // namespace velto
