#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engines/transfer/TransferStep.h"
#include "model/Json.h"

namespace velto {

// The resumable state of a transfer run: its steps (named by their index),
// the finished ones and the bytes already in place of started ones.
struct TransferCheckpoint {
  std::vector<TransferStep> steps;
  std::set<int64_t> completed;
  std::map<int64_t, int64_t> partial;

  TransferCheckpoint() = default;
  explicit TransferCheckpoint(std::vector<TransferStep> steps) : steps(std::move(steps)) {}

  // One step, and that step is a file.
  bool isSingleFile() const { return steps.size() == 1 && !steps.front().isDirectory; }

  bool operator==(const TransferCheckpoint&) const = default;

  // {"steps": [...], "completed": [...], "partial": {"3": 1048576}}; all three
  // keys are required. fromJson throws DecodingError (also for a "partial"
  // member name that is not an integer).
  Json toJson() const;
  static TransferCheckpoint fromJson(const Json& json);
};

}  // namespace velto
