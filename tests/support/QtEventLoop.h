#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <functional>

namespace velto::test {

// Runs the event loop until `done` holds. A short tick re-checks conditions
// that other threads change without posting an event. A guard of one minute
// turns a hang into a failure instead of a stuck test program; it measures
// nothing.
inline bool runUntil(const std::function<bool()>& done) {
  bool expired = false;
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] { expired = true; });
  guard.start(std::chrono::minutes(1));
  QTimer tick;
  tick.start(std::chrono::milliseconds(5));
  while (!done() && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  EXPECT_FALSE(expired) << "the event loop did not reach the expected state";
  return !expired;
}

template <typename TaskT>
bool runUntilDone(const TaskT& task) {
  return runUntil([&] { return task.isDone(); });
}

}  // namespace velto::test
