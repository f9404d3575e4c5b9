#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "state/stores/FolderWatcher.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace std::chrono_literals;
using velto::test::runUntil;
using velto::test::ScratchDir;

namespace {

// A window of one second: far longer than any burst below takes to make.
tasks::Timing shortWindow() {
  tasks::Timing timing;
  timing.folderWatchLatency = 1000ms;
  return timing;
}

void touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

// Turns the event loop for `span`: long enough for a window to end and its call to arrive.
void idle(std::chrono::milliseconds span) {
  bool over = false;
  QTimer::singleShot(span, [&] { over = true; });
  runUntil([&] { return over; });
}

struct Counting {
  int changes = 0;
  std::optional<std::string> failure;
  std::unique_ptr<FolderWatcher> watcher;

  explicit Counting(const std::filesystem::path& root) {
    watcher = std::make_unique<FolderWatcher>(
        root.string(), [this] { ++changes; }, [this](const VeltoError& e) { failure = e.description(); });
    runUntil([&] { return watcher->isReady(); });
  }
};

class FolderWatcherTest : public ::testing::Test {
 protected:
  tasks::TimingOverride timing{shortWindow()};
  ScratchDir root{"watched"};
};

}  // namespace

// Each burst, wherever in the tree, is one call after the window.
TEST_F(FolderWatcherTest, EachBurstIsOneChange) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> act;
  };
  std::filesystem::create_directories(root / "a/b");
  const Case cases[] = {
      {"a file two levels deep", [](const auto& r) { touch(r / "a/b/deep.txt"); }},
      {"a hundred files",
       [](const auto& r) {
         for (int i = 0; i < 100; ++i) touch(r / "a" / ("many-" + std::to_string(i)));
       }},
      {"a file changed", [](const auto& r) { std::ofstream(r / "a/b/deep.txt", std::ios::app) << "more"; }},
      {"a file renamed", [](const auto& r) { std::filesystem::rename(r / "a/b/deep.txt", r / "a/moved.txt"); }},
      {"a file deleted", [](const auto& r) { std::filesystem::remove(r / "a/moved.txt"); }},
      {"permissions changed",
       [](const auto& r) { std::filesystem::permissions(r / "a/many-1", std::filesystem::perms::owner_read); }},
  };
  Counting counting(root.path());
  EXPECT_GE(counting.watcher->watchedFolders(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int before = counting.changes;
    c.act(root.path());
    runUntil([&] { return counting.changes > before; });
    idle(1200ms);  // a second window would have ended by now
    EXPECT_EQ(counting.changes, before + 1);
  }
  EXPECT_FALSE(counting.failure);
}

// A folder made later is watched at once, and so is what was made inside it
// before its watch existed.
TEST_F(FolderWatcherTest, FoldersMadeLaterAreWatched) {
  Counting counting(root.path());
  EXPECT_EQ(counting.watcher->watchedFolders(), 1u);
  std::filesystem::create_directories(root / "new/inner/innermost");
  runUntil([&] { return counting.changes == 1; });
  EXPECT_EQ(counting.watcher->watchedFolders(), 4u);

  // A folder moved in from outside, with its own subfolders.
  ScratchDir outside("outside");
  std::filesystem::create_directories(outside / "tree/sub");
  std::filesystem::rename(outside / "tree", root / "tree");
  runUntil([&] { return counting.changes == 2; });
  EXPECT_EQ(counting.watcher->watchedFolders(), 6u);

  for (const char* folder : {"new/inner/innermost", "tree/sub"}) {
    SCOPED_TRACE(folder);
    int before = counting.changes;
    touch(root / folder / "file.txt");
    runUntil([&] { return counting.changes == before + 1; });
  }

  // A folder moved out stops being watched, and changes in it no longer count.
  std::filesystem::rename(root / "tree", outside / "tree-back");
  runUntil([&] { return counting.changes == 5 && counting.watcher->watchedFolders() == 4; });
  touch(outside / "tree-back/sub/outside.txt");
  idle(1200ms);
  EXPECT_EQ(counting.changes, 5);
}

// Losing events to a full queue counts as a change, and folders made while
// events were lost are watched all the same. The reader is held while the
// kernel's queue (fs.inotify.max_queued_events, 16384 here) fills.
TEST_F(FolderWatcherTest, QueueOverflowCountsAsAChange) {
  std::atomic<bool> hold{false};
  int changes = 0;
  FolderWatcher::Hooks hooks;
  hooks.beforeRead = [&] {
    while (hold) std::this_thread::sleep_for(1ms);
  };
  touch(root / "a");
  touch(root / "b");
  FolderWatcher watcher(
      root.str(), [&] { ++changes; }, {}, hooks);
  runUntil([&] { return watcher.isReady(); });

  hold = true;
  const int limit = std::stoi(test::readFile("/proc/sys/fs/inotify/max_queued_events"));
  // Alternating files: the kernel merges only an event equal to the one before it.
  for (int i = 0; i <= limit; ++i) ::chmod((root / (i % 2 ? "a" : "b")).c_str(), i % 4 < 2 ? 0600 : 0644);
  // Made once the queue is full: only a new search of the tree can find it.
  std::filesystem::create_directories(root / "lost/inner");
  hold = false;

  runUntil([&] { return changes == 1 && watcher.watchedFolders() == 3; });
  idle(1200ms);
  EXPECT_EQ(changes, 1);
  touch(root / "lost/inner/found.txt");
  runUntil([&] { return changes == 2; });
}

// The system's limit of watches reached, at set-up or by a folder made later:
// the watcher reports it once and drops its watches instead of watching part
// of the tree. Runs in a child whose user namespace allows only 4 watches.
TEST_F(FolderWatcherTest, WatchLimitIsReported) {
  const char* child = std::getenv("VELTO_WATCH_LIMIT_CHILD");
  if (!child) {
    // A user namespace is what lets the test lower the limit for itself; a chroot or a locked-down container
    // refuses one, and then there is nothing to test here.
    if (std::system("unshare -Ur true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "this machine refuses a user namespace (unshare -Ur), needed to lower the watch limit";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "VELTO_WATCH_LIMIT_CHILD=1 unshare -Ur sh -c 'echo 4 > /proc/sys/user/max_inotify_watches && exec \"" + self +
        "\" --gtest_filter=FolderWatcherTest.WatchLimitIsReported'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << " gave " << status;
    return;
  }
  ASSERT_EQ(test::readFile("/proc/sys/user/max_inotify_watches"), "4\n");
  struct Case {
    const char* name;
    int foldersAtStart;
    int foldersLater;
  };
  const Case cases[] = {{"at set-up", 6, 0}, {"by folders made later", 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir tree("limited");
    for (int i = 0; i < c.foldersAtStart; ++i) std::filesystem::create_directory(tree / ("start-" + std::to_string(i)));
    Counting counting(tree.path());
    for (int i = 0; i < c.foldersLater; ++i) std::filesystem::create_directory(tree / ("later-" + std::to_string(i)));
    runUntil([&] { return counting.failure.has_value(); });
    EXPECT_TRUE(counting.watcher->hasFailed());
    EXPECT_EQ(counting.watcher->watchedFolders(), 0u);
    EXPECT_NE(counting.failure->find("limit of watched folders"), std::string::npos) << *counting.failure;
    EXPECT_NE(counting.failure->find(tree.str()), std::string::npos) << *counting.failure;
  }
}

// Nothing reaches the actions after the watcher is gone, even with a window open.
TEST_F(FolderWatcherTest, NoCallAfterDestruction) {
  int changes = 0;
  {
    FolderWatcher watcher(root.str(), [&] { ++changes; });
    runUntil([&] { return watcher.isReady(); });
    touch(root / "late.txt");
    idle(50ms);
  }
  idle(1200ms);
  EXPECT_EQ(changes, 0);
}

// A root that is not a folder leaves a silent watcher, not a failure.
TEST_F(FolderWatcherTest, UnusableRootIsSilent) {
  for (const std::string& path : {(root / "missing").string(), std::string()}) {
    SCOPED_TRACE(path);
    Counting counting(path);
    EXPECT_FALSE(counting.watcher->hasFailed());
    EXPECT_EQ(counting.watcher->watchedFolders(), 0u);
  }
}

// Releasing a watcher whose search of the tree is held up (a slow or hung
// disk) returns at once, and the search stops at the stop request instead of
// going through the rest of the tree.
TEST_F(FolderWatcherTest, ReleasingDoesNotWaitForAHeldSearch) {
  for (int i = 0; i < 20; ++i) std::filesystem::create_directories(root / ("f" + std::to_string(i)) / "inner");
  struct Hold {
    std::atomic<int> folders{0};
    std::atomic<bool> open{false};
    std::atomic<bool> gaveUp{false};
  };
  auto hold = std::make_shared<Hold>();
  // Goes with the reader's copy of the hook, when the reader's thread ends.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> inUse = token;
  FolderWatcher::Hooks hooks;
  // Held until let go, or for 5 seconds at most: a watcher that waits for its
  // search is then seen to have waited, rather than hanging the test.
  hooks.beforeFolder = [hold, token] {
    ++hold->folders;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (!hold->open) {
      if (std::chrono::steady_clock::now() > giveUp) {
        hold->gaveUp = true;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  };
  auto watcher = std::make_unique<FolderWatcher>(
      root.str(), [] {}, nullptr, std::move(hooks));
  hooks = {};
  token.reset();
  while (hold->folders == 0) std::this_thread::sleep_for(1ms);

  watcher.reset();
  EXPECT_FALSE(hold->gaveUp) << "the release waited for the search";
  EXPECT_EQ(hold->folders, 1);
  hold->open = true;
  runUntil([&] { return inUse.expired(); });
  EXPECT_EQ(hold->folders, 1) << "the search went on after the stop request";
}
