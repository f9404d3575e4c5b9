/*
 * Checks that jobs handed to the executor run one after another in the order given, whether they
 * come from coroutines that await them or from plain submit calls. Both ways of waiting for the
 * queue are covered: destroying the executor and draining it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "QtEventLoop.h"
#include "state/tasks/SerialExecutor.h"
#include "state/tasks/Task.h"

using namespace velto::tasks;
using namespace std::chrono_literals;

TEST(SerialExecutor, KeepsTheOrderAskedUnderLoadFromManyTasks) {
  SerialExecutor executor;
  std::vector<int> asked;
  // Guards done, which the jobs fill and the test reads. The list asked has no lock, so the
  // coroutine bodies must all run on one thread.
  std::mutex doneMutex;
  std::vector<int> done;
  bool failureArrived = false;

  auto write = [&](int id) -> Async<void> {
    // Nothing suspends between this line and the request, so asked records the queue's own order.
    asked.push_back(id);
    // The job sleeps by its id: 100 gives 100 microseconds, 104 gives 248.
    co_await executor.run([&, id] {
      // Uneven work, so the queue fills while tasks go on asking.
      std::this_thread::sleep_for(std::chrono::microseconds((id * 37) % 300));
      std::lock_guard lock(doneMutex);
      done.push_back(id);
    });
  };
  std::vector<Task<void>> tasks;
  // A fixed seed repeats the same pauses of 0 to 2 ms.
  std::mt19937 random(7);
  for (int t = 0; t < 30; ++t) {
    int pause = static_cast<int>(random() % 3);
    tasks.push_back(spawn([&, t, pause]() -> Async<void> {
      for (int i = 0; i < 5; ++i) {
        co_await sleepFor(std::chrono::milliseconds(pause));
        co_await write(t * 100 + i);
      }
      if (t == 10) {
        try {
          // The exception must reach the awaiting task without stopping the queue.
          co_await executor.run([]() -> int { throw std::runtime_error("disk full"); });
        } catch (const std::runtime_error&) {
          failureArrived = true;
        }
      }
    }));
  }
  velto::test::runUntil([&] {
    for (auto& task : tasks)
      if (!task.isDone()) return false;
    return true;
  });
  std::lock_guard lock(doneMutex);
  // 30 tasks with 5 writes each; the failing job adds no entry.
  EXPECT_EQ(done.size(), 150u);
  EXPECT_EQ(done, asked);
  EXPECT_TRUE(failureArrived);
}

TEST(SerialExecutor, FinishesQueuedJobsBeforeItGoes) {
  // Needs no lock, as it is read only after the executor is gone.
  std::vector<int> done;
  {
    SerialExecutor executor;
    for (int i = 0; i < 20; ++i)
      executor.submit([&done, i] {
        std::this_thread::sleep_for(100us);
        done.push_back(i);
      });
  }
  ASSERT_EQ(done.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(done[i], i);
}

// The stores' flush before the process ends: a drain returns only once the
// jobs queued before it have run, and the executor takes jobs after it.
TEST(SerialExecutor, DrainWaitsForEveryJobQueuedBeforeIt) {
  SerialExecutor executor;
  // Atomic, since jobs increment it while the test reads it.
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i)
    executor.submit([&ran] {
      std::this_thread::sleep_for(2ms);
      ++ran;
    });
  executor.drain();
  EXPECT_EQ(ran, 5);
  executor.submit([&ran] { ++ran; });
  executor.drain();
  EXPECT_EQ(ran, 6);
}
