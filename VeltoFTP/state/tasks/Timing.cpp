/*
 * Holds one process-wide timing value that callers read by reference and an override swaps out,
 * restoring it when destroyed.
 */
#include "state/tasks/Timing.h"

namespace velto::tasks {

namespace {
Timing& current() {
  static Timing value;
  return value;
}
}  // namespace

const Timing& timing() { return current(); }

TimingOverride::TimingOverride(Timing replacement) : previous_(std::move(current())) {
  current() = std::move(replacement);
}

TimingOverride::~TimingOverride() { current() = std::move(previous_); }

}  // namespace velto::tasks
