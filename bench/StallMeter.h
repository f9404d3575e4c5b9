#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace velto::bench {

// The longest gap, in milliseconds, between the ticks of a main-thread timer while the meter lives: how long the
// event loop was kept from turning.
class StallMeter {
 public:
  explicit StallMeter(std::chrono::milliseconds tick = std::chrono::milliseconds(5)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longestNs_ = std::max(longestNs_, now - lastNs_);
      lastNs_ = now;
    });
    timer_.start(static_cast<int>(tick.count()));
    clock_.start();
  }
  double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }
  // Milliseconds since the meter was made.
  qint64 elapsedMs() const { return clock_.elapsed(); }
  // The gap up to now is not counted (a wait that is the benchmark's own).
  void restartGap() { lastNs_ = clock_.nsecsElapsed(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  qint64 longestNs_ = 0;
};

}  // namespace velto::bench
