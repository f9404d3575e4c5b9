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
    : checkpoint_(std::move(checkpoint)), total_(sumOfSizes(checkpoint_.steps)) {
  for (size_t i = 0; i < checkpoint_.steps.size(); ++i) {
    auto index = static_cast<int64_t>(i);
    if (checkpoint_.completed.count(index)) {
      done_ += counted(checkpoint_.steps[i].size);
    } else if (auto it = checkpoint_.partial.find(index); it != checkpoint_.partial.end()) {
      done_ += partOf(index, it->second);
    }
  }
}

int64_t TransferTracker::partOf(int64_t index, int64_t bytes) const {
  // A damaged checkpoint may name a step that is not there: it counts nothing.
  if (index < 0 || static_cast<size_t>(index) >= checkpoint_.steps.size()) return 0;
  return std::min(counted(checkpoint_.steps[static_cast<size_t>(index)].size), counted(bytes));
}

TransferCheckpoint TransferTracker::snapshot() const {
  std::lock_guard guard(lock_);
  return checkpoint_;
}

double TransferTracker::fraction() const {
  std::lock_guard guard(lock_);
  // Each part is at most its step's size; the total stops at the largest
  // number, and so does what is done.
  int64_t done = done_ < total_ ? static_cast<int64_t>(done_) : total_;
  return static_cast<double>(done) / static_cast<double>(total_);
}

size_t TransferTracker::completedCount() const {
  std::lock_guard guard(lock_);
  return checkpoint_.completed.size();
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
  // A new entry of 0 bytes changes nothing that is done.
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
  auto [it, inserted] = checkpoint_.partial.try_emplace(index, bytes);
  // A completed step counts whole whatever its partial entry says.
  bool counts = !checkpoint_.completed.count(index);
  if (!inserted) {
    if (counts) done_ -= partOf(index, it->second);
    it->second = bytes;
  }
  if (counts) done_ += partOf(index, bytes);
}

void TransferTracker::markComplete(int64_t index) {
  std::lock_guard guard(lock_);
  bool added = checkpoint_.completed.insert(index).second;
  auto it = checkpoint_.partial.find(index);
  if (added) {
    if (it != checkpoint_.partial.end()) done_ -= partOf(index, it->second);
    done_ += partOf(index, std::numeric_limits<int64_t>::max());
  }
  if (it != checkpoint_.partial.end()) checkpoint_.partial.erase(it);
}

}  // namespace velto
