// Set-up time and memory of the recursive folder watcher on a tree of 20,000
// folders (20 x 10 x 99 below the root's 20 and their 200), made once in a temporary folder;
// the time from a change in a watched sync folder to the start of its profile's run; and the
// longest stall of the main thread when a profile's watch is switched off right after it was
// switched on, while its watcher still searches that tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "StallMeter.h"
#include "engines/sync/SyncProfile.h"
#include "state/app/SyncManager.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/FolderWatcher.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Timing.h"

using velto::bench::StallMeter;
namespace {

std::filesystem::path makeTree() {
  std::string templ = (std::filesystem::temp_directory_path() / "velto-watch-bench-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(templ.data());
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 10; ++b)
      for (int c = 0; c < 99; ++c)
        std::filesystem::create_directories(root / std::to_string(a) / std::to_string(b) / std::to_string(c));
  return root;
}

// The resident memory of this process in KiB.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

void waitUntilReady(const velto::FolderWatcher& watcher) {
  while (!watcher.isReady()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::filesystem::path treeRoot;

// The memory of a live watcher is the process's growth over what it held before
// the first one: freed memory stays with the allocator, so later rounds would
// show only the growth beyond the first. The kernel's own memory per watch is
// not counted here.
void BM_WatcherSetUp20000Folders(benchmark::State& state) {
  const std::filesystem::path& root = treeRoot;
  const long baseline = residentKiB();
  size_t folders = 0;
  long memoryKiB = 0;
  for (auto _ : state) {
    velto::FolderWatcher watcher(root.string(), [] {});
    waitUntilReady(watcher);
    state.PauseTiming();
    folders = watcher.watchedFolders();
    memoryKiB = std::max(memoryKiB, residentKiB() - baseline);
    state.ResumeTiming();
  }
  state.counters["folders"] = static_cast<double>(folders);
  state.counters["rss_KiB"] = static_cast<double>(memoryKiB);
  if (folders < 20000) state.SkipWithError("not every folder was watched (watch limit?)");
}
BENCHMARK(BM_WatcherSetUp20000Folders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void processUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// From writing a file two levels below a watched sync folder to the start of
// the profile's run (the manager's `runningID` set). The watcher's latency
// window is shortened to 100 ms and is part of the time; the run itself (a
// profile without a connection, which ends at once) is not.
void BM_ChangeToQueuedRun(benchmark::State& state) {
  std::string templ = (std::filesystem::temp_directory_path() / "velto-sync-bench-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(templ.data());
  std::filesystem::create_directories(root / "watched/a/b");
  std::filesystem::create_directories(root / "Sync");
  {
    velto::tasks::Timing timing;
    timing.folderWatchLatency = std::chrono::milliseconds(100);
    velto::tasks::TimingOverride shortLatency(timing);
    velto::ConnectionLibrary library(root / "connections.json");
    velto::Preferences preferences(root / "preferences.json");
    velto::SyncManager manager(library, preferences, root / "Sync");
    velto::SyncProfile profile("bench", velto::Uuid(), (root / "watched").string(), "/", velto::SyncDirection::upload,
                               "", 0, true);
    manager.save(profile);
    processUntil([&] { return manager.watchers().count(profile.id) && manager.watchers().at(profile.id)->isReady(); });
    int runs = 0;
    QObject::connect(&manager, &velto::SyncManager::runningIDChanged, [&] { runs += manager.runningID() ? 1 : 0; });
    int n = 0;
    for (auto _ : state) {
      const int before = runs;
      std::ofstream(root / "watched/a/b" / ("file" + std::to_string(n++))) << "x";
      processUntil([&] { return runs > before; });
      state.PauseTiming();
      processUntil([&] { return !manager.runningID() && manager.queue().empty(); });
      state.ResumeTiming();
    }
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ChangeToQueuedRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// A profile's watch switched on and, on the next turn of the event loop, off
// again (two saves), on the 20,000-folder tree: the main thread's longest
// stall from the first save until the loop has turned for 50 ms more.
void BM_WatchOffRightAfterOn(benchmark::State& state) {
  std::string templ = (std::filesystem::temp_directory_path() / "velto-watch-off-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(templ.data());
  std::filesystem::create_directories(root / "Sync");
  double stall = 0;
  {
    velto::ConnectionLibrary library(root / "connections.json");
    velto::Preferences preferences(root / "preferences.json");
    velto::SyncManager manager(library, preferences, root / "Sync");
    velto::SyncProfile profile("bench", velto::Uuid(), treeRoot.string(), "/", velto::SyncDirection::upload, "", 0,
                               false);
    manager.save(profile);
    for (auto _ : state) {
      StallMeter meter(std::chrono::milliseconds(1));
      processUntil([&] { return meter.elapsedMs() >= 20; });
      bool off = false;
      QTimer::singleShot(0, [&] {
        profile.watchesLocalFolder = true;
        manager.save(profile);
        QTimer::singleShot(0, [&] {
          profile.watchesLocalFolder = false;
          manager.save(profile);
          off = true;
        });
      });
      processUntil([&] { return off; });
      const qint64 end = meter.elapsedMs() + 50;
      processUntil([&] { return meter.elapsedMs() >= end; });
      stall = std::max<double>(stall, static_cast<double>(meter.longestMs()));
    }
  }
  state.counters["longest_stall_ms"] = stall;
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WatchOffRightAfterOn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The watcher alone: released on the main thread once its search of the
// 20,000-folder tree has begun; the longest stall, as above.
void BM_WatcherReleasedDuringItsSearch(benchmark::State& state) {
  double stall = 0;
  for (auto _ : state) {
    StallMeter meter(std::chrono::milliseconds(1));
    processUntil([&] { return meter.elapsedMs() >= 20; });
    auto watcher = std::make_unique<velto::FolderWatcher>(treeRoot.string(), [] {});
    while (watcher->watchedFolders() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    meter.restartGap();  // the wait above is the benchmark's own
    bool released = false;
    QTimer::singleShot(0, [&] {
      watcher.reset();
      released = true;
    });
    processUntil([&] { return released; });
    const qint64 end = meter.elapsedMs() + 50;
    processUntil([&] { return meter.elapsedMs() >= end; });
    stall = std::max<double>(stall, static_cast<double>(meter.longestMs()));
  }
  state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_WatcherReleasedDuringItsSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  treeRoot = makeTree();
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(treeRoot);
  benchmark::Shutdown();
  return 0;
}
