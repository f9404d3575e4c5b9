#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engines/sync/SyncStamp.h"

namespace velto {

// The result of one successful sync pass.
struct SyncOutcome {
  int64_t uploaded = 0;                               // planned upload steps that are files
  int64_t downloaded = 0;                             // planned download steps that are files
  std::vector<std::string> skipped;                   // relative paths left to the user, in plan order
  std::map<std::string, std::string> skippedReasons;  // why, for skipped paths that couldn't be read
  SyncBaseline baseline;                              // the stamps to store for the next pass
};

}  // namespace velto
