#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "shell/VeltoFTPApp.h"
#include "state/tasks/MainThread.h"

using namespace velto;
using namespace std::chrono_literals;

// With no transfer or sync running, a quit ends the event loop at once: a call
// in the background that is not the user's work (one that reads its stop only
// about once a second, as a stopped update check's fetch does) is not waited
// for, and neither is the grace.
TEST(Quit, WithNothingOfTheUsersRunningTheLoopEndsAtOnce) {
  VeltoFTPApp app;
  app.showMainWindow();
  std::atomic<bool> release = false;
  std::atomic<bool> callEnded = false;
  tasks::runInPool([&] {
    for (int tick = 0; tick < 100 && !release; ++tick) std::this_thread::sleep_for(10ms);
    callEnded = true;
  });
  QTimer::singleShot(0, &app, [&] { app.quit(); });
  // Ends the loop after the grace should the quit never end it.
  QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(callEnded) << "the loop waited for the background call";
  EXPECT_FALSE(app.quitLeftWorkRunning());
  release = true;
  EXPECT_TRUE(tasks::waitForBackground(5s));
}
