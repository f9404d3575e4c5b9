#pragma once
#include <string>
#include <vector>

#include "state/rules/FolderNames.h"

namespace velto {

class FilePane;

// A folder as every tab names it: the same folder of the same server account
// (protocol, host, port and user; for SMB also the share), or of this
// computer's disk, is the same place whichever tab or pane reaches it.
struct WriteFolder {
  std::string place;
  // The folder's path there; without case where the place ignores it.
  std::string folder;
  bool ignoresCase = false;
  bool operator==(const WriteFolder&) const = default;

  // How `pane` reaches `folder` (a folder of the pane's side). A pane that
  // belongs to no tab is a place of its own.
  static WriteFolder of(const FilePane& pane, const std::string& folder);
  // The folder's names as it tells them apart.
  FolderNames names() const { return FolderNames(ignoresCase); }
};

// Names a job will write into one folder, known when it is queued: the clash
// check and Create New of every tab count them as taken while the job waits
// or runs.
struct PlannedWrite {
  WriteFolder at;
  std::vector<std::string> names;
};

}  // namespace velto
