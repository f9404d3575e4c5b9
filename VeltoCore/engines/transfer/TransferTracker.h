#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engines/transfer/TransferCheckpoint.h"

namespace velto {

// A checkpoint shared by the engine's workers, the clients' progress callbacks
// and the user interface, behind one mutex. Safe to use from any thread; it
// outlives a run so that a retry continues from where the last attempt ended.
class TransferTracker {
 public:
  explicit TransferTracker(TransferCheckpoint checkpoint);
  TransferTracker(const TransferTracker&) = delete;
  TransferTracker& operator=(const TransferTracker&) = delete;

  // A copy of the live checkpoint (what a journal stores). It copies every
  // step: take it off the main thread for a large run.
  TransferCheckpoint snapshot() const;
  // Bytes done over total(); completed steps count their whole size, started
  // ones at most their size. Kept up to date as steps advance, so that a
  // progress poll costs the same for any number of steps.
  double fraction() const;
  // How many steps are complete.
  size_t completedCount() const;
  // The last path component of each running step's source, in start order.
  std::vector<std::string> activeNames() const;
  // The sum of all step sizes, at least 1; fixed at construction.
  int64_t total() const { return total_; }

  // Used by the transfer engine. begin() marks the step running and, in the
  // same hold of the lock, returns the bytes recorded by an earlier attempt;
  // a first attempt returns nothing and records 0.
  std::optional<int64_t> begin(int64_t index);
  // Marks the step no longer running.
  void finish(int64_t index);
  // Stores the bytes in place for the step, replacing any earlier value.
  void record(int64_t index, int64_t bytes);
  // Adds the step to the completed set and drops its partial entry.
  void markComplete(int64_t index);

 private:
  // What a step counts towards fraction() with `bytes` partly done.
  int64_t partOf(int64_t index, int64_t bytes) const;

  mutable std::mutex lock_;
  TransferCheckpoint checkpoint_;
  // Bytes done, as fraction() counts them; wide enough that no sum of step
  // sizes wraps around.
  __extension__ __int128 done_ = 0;
  std::vector<int64_t> active_;
  const int64_t total_;
};

}  // namespace velto
