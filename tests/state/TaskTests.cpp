/*
 * Pins down the rules of the coroutine tasks: bodies start and resume on the main thread, blocking
 * work runs on other threads, cancellation surfaces as CancellationError, and a parent ends after
 * its children. The tests run on the main thread themselves, so a task makes progress there while
 * runUntil or runUntilDone turns the event loop. Bodies write to locals of the test through
 * references, which is why a test runs its tasks to the end before it returns.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QtEventLoop.h"
#include "model/Errors.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace velto::tasks;
using namespace std::chrono_literals;
using velto::test::runUntil;
using velto::test::runUntilDone;

namespace {

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Tells a cancelled end from other ends: result() rethrows what ended the task, and a normal end
// or another exception gives false. Run the task to its end first.
template <typename T>
bool endsCancelled(const Task<T>& task) {
  try {
    task.result();
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

// The name is taken by value so that it is copied into the coroutine's frame; a reference to the
// temporary made from a literal would dangle once the body runs on a later turn. The log is a
// reference and must outlive the task.
Async<void> record(std::vector<std::string>& log, std::string name) {
  log.push_back(name);
  co_return;
}

}  // namespace

TEST(Tasks, BodyStartsOnALaterTurnAndSpawnOrderIsKept) {
  std::vector<std::string> log;
  auto first = spawn([&] { return record(log, "first"); });
  auto second = spawn([&] { return record(log, "second"); });
  EXPECT_TRUE(log.empty()) << "a task body ran inside the call that created it";
  EXPECT_FALSE(first.isDone());
  // Waits for the second task alone; the first must be done by then because it was spawned
  // earlier.
  runUntilDone(second);
  EXPECT_TRUE(first.isDone());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(Tasks, AwaitingGivesValuesAndEveryResumeIsOnTheMainThread) {
  auto inner = []() -> Async<int> {
    co_await sleepFor(0ms);
    co_return 20;
  };
  std::vector<bool> mainThreadAfter;
  auto outer = spawn([&]() -> Async<int> {
    // Three kinds of await in turn: a nested coroutine, work on another thread and a separate
    // task. They give 20, 21 and 1, so the sum is 42.
    int a = co_await inner();
    mainThreadAfter.push_back(onMainThread());
    int b = co_await background([] { return 21; });
    mainThreadAfter.push_back(onMainThread());
    auto other = spawn([]() -> Async<int> { co_return 1; });
    int c = co_await other;
    mainThreadAfter.push_back(onMainThread());
    co_return a + b + c;
  });
  runUntilDone(outer);
  EXPECT_EQ(outer.result(), 42);
  EXPECT_EQ(mainThreadAfter, (std::vector<bool>{true, true, true}));

  // Several tasks awaiting one task each get its value.
  auto shared = spawn([]() -> Async<std::string> {
    co_await sleepFor(1ms);
    co_return std::string("listing");
  });
  std::vector<std::string> seen;
  // Both readers must see the full text, so awaiting a task may not move its result out for the
  // first one.
  auto reader = [&]() -> Async<void> { seen.push_back(co_await shared); };
  auto first = spawn(reader);
  auto second = spawn(reader);
  runUntilDone(first);
  runUntilDone(second);
  EXPECT_EQ(seen, (std::vector<std::string>{"listing", "listing"}));
}

TEST(Tasks, CancellingEndsASleepAtOnceWithTheCancellationError) {
  enum class When { beforeStart, whileSleepingFromMain, whileSleepingFromAnotherThread };
  for (When when : {When::beforeStart, When::whileSleepingFromMain, When::whileSleepingFromAnotherThread}) {
    SCOPED_TRACE(static_cast<int>(when));
    bool sleeping = false;
    bool wokeNormally = false;
    // An hour: the test can only end when cancellation wakes the sleep.
    auto task = spawn([&]() -> Async<void> {
      sleeping = true;
      co_await sleepFor(1h);
      wokeNormally = true;
    });
    if (when == When::beforeStart) {
      // No loop turn has happened since spawn, so the body has not started yet.
      task.cancel();
    } else {
      runUntil([&] { return sleeping; });
      if (when == When::whileSleepingFromMain) {
        task.cancel();
      } else {
        // The jthread joins at the end of this block, so the stop has been requested before the
        // loop turns again, and the sleep has to be woken from outside the main thread.
        std::jthread canceller([stop = task.stopSource()]() mutable { stop.request_stop(); });
      }
    }
    runUntilDone(task);
    EXPECT_TRUE(endsCancelled(task));
    EXPECT_FALSE(wokeNormally);
  }
}

TEST(Tasks, BackgroundWorkRunsOffTheMainThreadAndBringsBackItsException) {
  // The flags start at the values that fail the checks, so work that never ran cannot pass.
  bool workOnMain = true;
  bool resumedOnMain = false;
  std::string caughtPath;
  int caughtErrno = 0;
  auto task = spawn([&]() -> Async<void> {
    try {
      co_await background([&]() -> int {
        workOnMain = onMainThread();
        throw FileError(EACCES, "/srv/locked");
      });
    } catch (const FileError& e) {
      resumedOnMain = onMainThread();
      caughtPath = e.path().string();
      caughtErrno = e.errnoValue();
    }
  });
  runUntilDone(task);
  // The body caught the exception itself, so the task ends normally.
  EXPECT_NO_THROW(task.result());
  EXPECT_FALSE(workOnMain);
  EXPECT_TRUE(resumedOnMain);
  EXPECT_EQ(caughtPath, "/srv/locked");
  EXPECT_EQ(caughtErrno, EACCES);
}

TEST(Tasks, BackgroundWorkSeesTheTasksStopToken) {
  // Atomic because the worker sets it while the main thread polls it.
  std::atomic<bool> working{false};
  auto task = spawn([&]() -> Async<void> {
    co_await background([&](std::stop_token token) {
      working = true;
      while (!token.stop_requested()) std::this_thread::sleep_for(1ms);
      // Turns the stop into a CancellationError, which travels out through the co_await and ends
      // the task as cancelled.
      throwIfCancelled(token);
    });
  });
  runUntil([&] { return working.load(); });
  task.cancel();
  runUntilDone(task);
  EXPECT_TRUE(endsCancelled(task));

  // Work awaited by a task that is already cancelled still runs (clean-up
  // must happen) and sees the stop at once.
  bool sawStop = false;
  auto late = spawn(
      [&]() -> Async<void> { co_await background([&](std::stop_token token) { sawStop = token.stop_requested(); }); });
  late.cancel();
  runUntilDone(late);
  // Awaiting background work does not throw by itself on cancellation, unlike a sleep. The work
  // decides, and here it just notes the stop and returns.
  EXPECT_NO_THROW(late.result());
  EXPECT_TRUE(sawStop);
}

TEST(Tasks, ACancelledParentCancelsAndAwaitsItsChildren) {
  std::vector<std::string> log;
  auto child = [&](std::string name) -> Async<void> {
    // Carries the cancellation out of the handler, because C++ forbids co_await inside a catch
    // block.
    bool cancelled = false;
    try {
      co_await sleepFor(1h);
    } catch (const CancellationError&) {
      cancelled = true;
    }
    if (cancelled) {
      // Clean-up that itself takes a turn of work off the main thread.
      co_await background([] {});
      log.push_back(name + " cleaned up");
      // Thrown anew after the clean-up, since a child that swallowed the cancellation would count
      // as ended normally.
      throw CancellationError();
    }
  };
  bool childrenStarted = false;
  std::optional<Task<void>> firstChild;
  auto parent = spawn([&]() -> Async<void> {
    firstChild = co_await spawnChild([&] { return child("a"); });
    // The handle of "b" is dropped, yet the parent must still cancel and await this child.
    co_await spawnChild([&] { return child("b"); });
    childrenStarted = true;
    co_await sleepFor(1h);
  });
  runUntil([&] { return childrenStarted; });
  parent.cancel();
  runUntilDone(parent);
  EXPECT_TRUE(endsCancelled(parent));
  EXPECT_TRUE(firstChild->isDone());
  EXPECT_TRUE(endsCancelled(*firstChild));
  // The clean-ups pass through background work, so their order is not fixed. The loop has not
  // turned since the parent ended, so both entries must already be there.
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"a cleaned up", "b cleaned up"}));
}

TEST(Tasks, AParentThatEndsNormallyStillWaitsForItsChildren) {
  std::vector<std::string> log;
  auto parent = spawn([&]() -> Async<int> {
    co_await spawnChild([&]() -> Async<void> {
      co_await sleepFor(20ms);
      log.push_back("child");
    });
    log.push_back("parent body");
    co_return 7;
  });
  // Stops as soon as the parent's body has logged, while the child still sleeps its 20 ms.
  runUntil([&] { return !log.empty(); });
  EXPECT_FALSE(parent.isDone()) << "the parent ended before its child";
  runUntilDone(parent);
  EXPECT_EQ(parent.result(), 7);
  EXPECT_EQ(log, (std::vector<std::string>{"parent body", "child"}));
}

TEST(Tasks, AChildOfAnAlreadyCancelledParentStartsCancelledAndOtherTasksDoNot) {
  std::optional<Task<void>> child;
  bool childPassedCheck = false;
  bool unrelatedPassedCheck = false;
  auto parent = spawn([&]() -> Async<void> {
    // spawnChild still hands back a child in a cancelled parent; it is the child's own check that
    // throws. A task made with spawn, as below, inherits nothing.
    child = co_await spawnChild([&]() -> Async<void> {
      co_await checkCancellation();
      childPassedCheck = true;
    });
  });
  auto unrelated = spawn([&]() -> Async<void> {
    co_await checkCancellation();
    unrelatedPassedCheck = true;
  });
  parent.cancel();
  runUntilDone(parent);
  runUntilDone(unrelated);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(endsCancelled(*child));
  EXPECT_FALSE(childPassedCheck);
  EXPECT_TRUE(unrelatedPassedCheck);
}

// Real time: the progress poll's delay of the default timing.
TEST(Tasks, SleepWaitsOnTheMonotonicClock) {
  // Stops here if the default timing is not in force, as the comparison below would then measure
  // something else.
  ASSERT_EQ(timing().progressPoll, 200ms);
  std::chrono::steady_clock::duration slept{};
  auto task = spawn([&]() -> Async<void> {
    auto start = std::chrono::steady_clock::now();
    co_await sleepFor(timing().progressPoll);
    slept = std::chrono::steady_clock::now() - start;
  });
  runUntilDone(task);
  // Tests a lower bound alone: a busy machine may wake the sleep late, but it must never be early.
  EXPECT_GE(slept, 200ms) << "the sleep woke early";

  TimingOverride fast(Timing{.progressPoll = 0ms});
  EXPECT_EQ(timing().progressPoll, 0ms);
}

TEST(Tasks, AWaiterCancelledWhileAwaitingASharedTaskLeavesAtOnceAndTheTaskGoesOn) {
  // The lambda below captures a copy, yet completing this one ends the shared task, so copies
  // refer to the same completion.
  Completion<int> answer;
  auto shared = spawn([answer]() -> Async<int> { co_return co_await answer; });
  auto waiter = [shared]() -> Async<int> { co_return co_await unlessCancelled(shared); };
  auto first = spawn(waiter);
  auto second = spawn(waiter);
  // Turns the loop for 50 ms so that both waiters are already awaiting the shared task when the
  // first is cancelled; cancelled earlier, it would not have begun to wait.
  auto until = std::chrono::steady_clock::now() + 50ms;
  runUntil([&] { return std::chrono::steady_clock::now() >= until; });
  first.cancel();
  ASSERT_TRUE(runUntilDone(first));
  EXPECT_TRUE(endsCancelled(first)) << "the cancelled waiter leaves before the shared task ends";
  EXPECT_FALSE(shared.isDone());
  EXPECT_FALSE(shared.isCancelled()) << "the shared task is not this waiter's to cancel";
  // The value passes from the completion to the shared task and on to the second waiter, which the
  // first one's cancellation left untouched.
  answer.complete(7);
  ASSERT_TRUE(runUntilDone(second));
  EXPECT_EQ(second.result(), 7);
  // A task already done gives its value, also to an awaiter that was cancelled since.
  auto late = spawn([shared]() -> Async<int> { co_return co_await unlessCancelled(shared); });
  ASSERT_TRUE(runUntilDone(late));
  EXPECT_EQ(late.result(), 7);
}
