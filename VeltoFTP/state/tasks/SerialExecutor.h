#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "state/tasks/Task.h"

namespace velto::tasks {

// Runs jobs one at a time on a thread of its own, in the order they were
// handed in (the serialised writer of a store). The destructor finishes the
// queued jobs and joins the thread.
class SerialExecutor {
 public:
  SerialExecutor();
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues a job without waiting for it.
  void submit(std::function<void()> job);

  // No job runs or waits now.
  bool idle();

  // Blocks the calling thread until every job queued before the call has run
  // (tests, and the last moments of the process). Never from a job.
  void drain();

  // Queues a job at this moment and, awaited, gives its value or exception
  // back on the main thread:
  //   auto writing = executor.run([&] { write(...); });
  //   co_await writing;
  template <typename F>
  auto run(F&& work) {
    auto fn = detail::withToken(std::forward<F>(work));
    using R = typename decltype(fn)::result_type;
    return detail::OffThread<R>(std::move(fn), [this](std::function<void()> job) { submit(std::move(job)); });
  }

 private:
  void loop(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  std::jthread worker_;
};

}  // namespace velto::tasks
