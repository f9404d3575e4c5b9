#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>

namespace velto::bench {

// The longest gap, in milliseconds, between the ticks of a main-thread timer while the meter lives: how long the
// event loop was kept from turning. Beside it, the most processor time the main thread spent between two ticks:
// the work of the longest stall without the time other programs held the processor (on a busy machine the gaps
// grow with the load, the work does not).
class StallMeter {
 public:
  explicit StallMeter(std::chrono::milliseconds tick = std::chrono::milliseconds(5)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longestNs_ = std::max(longestNs_, now - lastNs_);
      lastNs_ = now;
      const qint64 cpu = threadCpuNs();
      longestCpuNs_ = std::max(longestCpuNs_, cpu - lastCpuNs_);
      lastCpuNs_ = cpu;
    });
    timer_.start(static_cast<int>(tick.count()));
    clock_.start();
    lastCpuNs_ = threadCpuNs();
  }
  double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
  double longestCpuMs() const { return static_cast<double>(longestCpuNs_) / 1e6; }
  // Milliseconds since the meter was made.
  qint64 elapsedMs() const { return clock_.elapsed(); }
  // The gap up to now is not counted (a wait that is the benchmark's own).
  void restartGap() {
    lastNs_ = clock_.nsecsElapsed();
    lastCpuNs_ = threadCpuNs();
  }

 private:
  static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  qint64 longestNs_ = 0;
  qint64 lastCpuNs_ = 0;
  qint64 longestCpuNs_ = 0;
};

}  // namespace velto::bench
