#include "engines/transfer/TransferTracker.h"

#include <algorithm>
#include <limits>

#include "model/RemotePath.h"

namespace velto {

namespace {

// Sizes come from servers and stored files: any of them may be below zero
// (counted as nothing) or near the largest number, where a plain sum would
// wrap around; the sums stop at the largest number instead.
int64_t counted(int64_t bytes) { return std::max<int64_t>(0, bytes); }

int64_t saturatingAdd(int64_t sum, int64_t bytes) {
  return sum > std::numeric_limits<int64_t>::max() - bytes ? std::numeric_limits<int64_t>::max() : sum + bytes;
}

int64_t sumOfSizes(const std::vector<TransferStep>& steps) {
  int64_t sum = 0;
  for (const auto& step : steps) sum = saturatingAdd(sum, counted(step.size));
  return std::max<int64_t>(1, sum);
}

}  // namespace

TransferTracker::TransferTracker(TransferCheckpoint checkpoint)
    : checkpoint_(std::move(checkpoint)), total_(sumOfSizes(checkpoint_.steps)) {}

TransferCheckpoint TransferTracker::snapshot() const {
  std::lock_guard guard(lock_);
  return checkpoint_;
}

double TransferTracker::fraction() const {
  std::lock_guard guard(lock_);
  int64_t done = 0;
  for (size_t i = 0; i < checkpoint_.steps.size(); ++i) {
    auto index = static_cast<int64_t>(i);
    int64_t size = counted(checkpoint_.steps[i].size);
    if (checkpoint_.completed.count(index)) {
      done = saturatingAdd(done, size);
    } else if (auto it = checkpoint_.partial.find(index); it != checkpoint_.partial.end()) {
      done = saturatingAdd(done, std::min(size, counted(it->second)));
    }
  }
  // Each part is at most its step's size, so done never exceeds the total.
  return static_cast<double>(done) / static_cast<double>(total_);
}

std::vector<std::string> TransferTracker::activeNames() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  for (auto index : active_) {
    // A running index always names a step; guard anyway against a damaged one.
    if (index >= 0 && static_cast<size_t>(index) < checkpoint_.steps.size())
      names.push_back(RemotePath::name(checkpoint_.steps[static_cast<size_t>(index)].source));
  }
  return names;
}

std::optional<int64_t> TransferTracker::begin(int64_t index) {
  std::lock_guard guard(lock_);
  active_.push_back(index);
  auto [it, inserted] = checkpoint_.partial.try_emplace(index, 0);
  if (inserted) return std::nullopt;
  return it->second;
}

void TransferTracker::finish(int64_t index) {
  std::lock_guard guard(lock_);
  std::erase(active_, index);
}

void TransferTracker::record(int64_t index, int64_t bytes) {
  std::lock_guard guard(lock_);
  checkpoint_.partial[index] = bytes;
}

void TransferTracker::markComplete(int64_t index) {
  std::lock_guard guard(lock_);
  checkpoint_.completed.insert(index);
  checkpoint_.partial.erase(index);
}

}  // namespace velto
