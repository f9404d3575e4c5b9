#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace velto::tasks {

// Runs `work` on the main thread on a later turn of the event loop, after the
// work posted before it. Safe to call from any thread; dropped when the
// application object is gone.
void postToMain(std::function<void()> work);

bool isMainThread();

// Runs `work` on the background thread pool.
void runInPool(std::function<void()> work);
// No work runs or waits in the background thread pool now.
bool backgroundIdle();
// Blocks until the background thread pool has run out of work, at most
// `limit`; true when it has.
bool waitForBackground(std::chrono::milliseconds limit);

// A one-shot timer on the main thread's monotonic clock. Destroying it (on the
// main thread) stops it.
class MainTimer {
 public:
  MainTimer(std::chrono::nanoseconds delay, std::function<void()> fire);
  ~MainTimer();
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::tasks
