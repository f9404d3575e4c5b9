#pragma once
#include <map>
#include <string>
#include <vector>

#include "engines/transfer/TransferStep.h"

namespace velto {

// What one sync pass copies each way, and the paths it leaves to the user.
struct SyncPlan {
  std::vector<TransferStep> uploads;    // local to server, in planning order
  std::vector<TransferStep> downloads;  // server to local, in planning order
  std::vector<std::string> skipped;     // relative paths, in planning order
  // Why a skipped path couldn't be read, for those where that is known.
  std::map<std::string, std::string> reasons;

  bool operator==(const SyncPlan&) const = default;
};

}  // namespace velto
