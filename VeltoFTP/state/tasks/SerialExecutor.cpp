/*
 * Feeds one worker thread from a locked queue: submit appends a job and wakes the thread, and loop
 * takes jobs from the front until a stop is requested and the queue is empty.
 */
#include "state/tasks/SerialExecutor.h"

#include <future>

namespace velto::tasks {

SerialExecutor::SerialExecutor() : worker_([this](std::stop_token stop) { loop(stop); }) {}

SerialExecutor::~SerialExecutor() {
  worker_.request_stop();
  worker_.join();
}

void SerialExecutor::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool SerialExecutor::idle() {
  std::lock_guard lock(mutex_);
  return jobs_.empty() && !running_;
}

void SerialExecutor::drain() {
  std::promise<void> done;
  std::future<void> ran = done.get_future();
  submit([&done] { done.set_value(); });
  ran.wait();
}

void SerialExecutor::loop(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      running_ = false;
      wake_.wait(lock, stop, [this] { return !jobs_.empty(); });
      // Stopping still drains what was queued: a queued write is never lost.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, so idle never sees an empty queue while a job is about
      // to run.
      running_ = true;
    }
    // Runs without the lock, so a job may submit another.
    job();
  }
}

}  // namespace velto::tasks
