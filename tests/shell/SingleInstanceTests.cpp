/*
 * Checks that one settings folder has one running instance, held by a lock and reached over a
 * socket. Several SingleInstance objects in one process play the separate launches: claim comes
 * first, and raiseRunning follows only when it fails. The running side answers from its event
 * loop, so a launch that expects an answer runs on its own thread while the test thread spins
 * runUntil.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSignalSpy>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "model/Errors.h"
#include "shell/SingleInstance.h"

using namespace velto;
using velto::test::runUntil;
using velto::test::ScratchDir;

namespace {

// Points XDG_RUNTIME_DIR at a folder for one test.
struct RuntimeFolder {
  // Build this before any SingleInstance, whose socket path depends on these variables. The chmod
  // sets the mode exactly, whatever the umask left: 0700 is accepted as private, while 0755 sends
  // the socket to the TMPDIR folder.
  explicit RuntimeFolder(mode_t mode) {
    std::filesystem::create_directories(dir.path() / "run");
    ::chmod((dir.path() / "run").c_str(), mode);
    ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    std::filesystem::create_directories(dir.path() / "tmp");
  }
  ~RuntimeFolder() {
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }
  // Destroyed after the destructor's body, so the variables are gone before the folder they name.
  ScratchDir dir{"runtime"};
};

}  // namespace

TEST(SingleInstance, OneInstancePerSettingsFolderAndASecondLaunchRaisesIt) {
  RuntimeFolder runtime(0700);
  ScratchDir settings("settings");
  SingleInstance first(settings.path());
  ASSERT_TRUE(first.claim());
  EXPECT_EQ(first.socketPath().parent_path(), runtime.dir.path() / "run");
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);

  // A second launch on the same settings does not get them; it asks the first
  // to show its window (from a thread of its own, as the first must answer).
  SingleInstance second(settings.path());
  EXPECT_FALSE(second.claim());
  std::atomic<bool> done = false;
  std::string failure;
  {
    // The inner block joins the thread before failure is read, as that string has no lock of its
    // own. The error is caught inside because an exception leaving a thread ends the program.
    std::jthread launch([&] {
      try {
        second.raiseRunning();
      } catch (const FileError& error) {
        failure = error.what();
      }
      done = true;
    });
    runUntil([&] { return done.load(); });
  }
  EXPECT_EQ(failure, "");
  EXPECT_EQ(raised.count(), 1);

  // Other settings are another instance.
  ScratchDir otherSettings("other");
  SingleInstance other(otherSettings.path());
  // The first instance still holds its own lock here, so the two run side by side.
  EXPECT_TRUE(other.claim());
  EXPECT_NE(other.socketPath(), first.socketPath());
}

TEST(SingleInstance, ARuntimeFolderOthersCanEnterIsNotUsed) {
  RuntimeFolder runtime(0755);
  ScratchDir settings("settings");
  SingleInstance instance(settings.path());
  EXPECT_EQ(instance.socketPath().parent_path(),
            runtime.dir.path() / "tmp" / ("VeltoFTP-runtime-" + std::to_string(::geteuid())));
  // The folder already exists although nothing was claimed. The mask drops the file type bits:
  // 040700 & 0777 is 0700.
  struct stat st {};
  ASSERT_EQ(::stat(instance.socketPath().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, ASocketOfAnotherUserIsNotTalkedTo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_TRUE(nobody);
  RuntimeFolder runtime(0700);
  ScratchDir settings("settings");
  SingleInstance first(settings.path());
  ASSERT_TRUE(first.claim());
  // The owner changes only after the claim, so the second launch finds a live socket that belongs
  // to someone else.
  ASSERT_EQ(::chown(first.socketPath().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  QSignalSpy raised(&first, &SingleInstance::raiseRequested);
  SingleInstance second(settings.path());
  EXPECT_FALSE(second.claim());
  EXPECT_THROW(second.raiseRunning(), FileError);
  // Had a request been sent in spite of the error, this would let the first instance receive it.
  QCoreApplication::processEvents();
  EXPECT_EQ(raised.count(), 0);
}

// An instance that quits takes no more requests but keeps its lock; a launch
// meanwhile waits, and takes over once the lock is free, instead of running
// beside it or being shown nothing.
TEST(SingleInstance, ALaunchDuringAQuitTakesOverOnceItEnded) {
  RuntimeFolder runtime(0700);
  ScratchDir settings("settings");
  // On the heap, so that the test can choose the moment the lock is released.
  auto first = std::make_unique<SingleInstance>(settings.path());
  ASSERT_TRUE(first->claim());
  first->stopListening();
  EXPECT_FALSE(std::filesystem::exists(first->socketPath()));

  std::atomic<bool> done = false;
  std::string outcome;
  std::jthread launch([&] {
    SingleInstance second(settings.path());
    try {
      // A false from raiseRunning means that nobody was raised and this launch now holds the lock
      // itself.
      if (second.claim())
        outcome = "claimed at once";
      else
        outcome = second.raiseRunning() ? "raised" : "took over";
      // Shows that the second launch really took the lock: a further claim must fail and leave the
      // outcome as it was.
      SingleInstance third(settings.path());
      if (third.claim()) outcome += ", and a third claimed too";
    } catch (const FileError& error) {
      outcome = error.what();
    }
    done = true;
  });
  // Long enough to show that the launch keeps waiting while the lock is held; the reset below then
  // frees it.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(done.load()) << outcome;
  first.reset();
  runUntil([&] { return done.load(); });
  EXPECT_EQ(outcome, "took over");
}
