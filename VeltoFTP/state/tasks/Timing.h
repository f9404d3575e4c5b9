#pragma once
#include <array>
#include <chrono>
#include <functional>

#include "model/Date.h"

namespace velto::tasks {

// Every delay the application waits for, in one place, so that tests can
// shorten them. Sleeps run on the monotonic clock; the journal spacing and the
// due times of sync profiles are measured on the wall clock, read through
// `now`.
struct Timing {
  std::chrono::milliseconds progressPoll{200};
  std::array<std::chrono::milliseconds, 3> retryBackoff{std::chrono::seconds(4), std::chrono::seconds(8),
                                                        std::chrono::seconds(16)};
  std::chrono::milliseconds editorWatch{1000};
  std::chrono::milliseconds journalSpacing{5000};
  std::chrono::milliseconds schedulerPeriod{30000};
  std::chrono::milliseconds folderWatchLatency{5000};
  // How long a quit waits for cancelled work to wind down before it ends the
  // process anyway.
  std::chrono::milliseconds quitGrace{2000};
  // How long the first-run overlay shows its success before it goes.
  std::chrono::milliseconds onboardingFinish{1700};
  // How often the tray looks for a tray host that came or went.
  std::chrono::milliseconds trayHostWatch{2000};
  // How often the updater checks while automatic checks are on.
  std::chrono::milliseconds updateCheckPeriod{std::chrono::hours(24)};
  std::function<Date()> now = &Date::now;
};

// The process's timing (main thread).
const Timing& timing();

// Replaces the process's timing while it lives (tests).
class TimingOverride {
 public:
  explicit TimingOverride(Timing replacement);
  ~TimingOverride();
  TimingOverride(const TimingOverride&) = delete;
  TimingOverride& operator=(const TimingOverride&) = delete;

 private:
  Timing previous_;
};

}  // namespace velto::tasks
