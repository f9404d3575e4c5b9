// Set-up time and memory of the recursive folder watcher on a tree of 20,000
// folders (20 x 10 x 99 below the root's 20 and their 200), made once in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "state/stores/FolderWatcher.h"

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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  treeRoot = makeTree();
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(treeRoot);
  benchmark::Shutdown();
  return 0;
}
