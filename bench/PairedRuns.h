#pragma once
// One row of a big-file comparison: the project's transfer and the peer
// tool's, alternating, each run started from the same page-cache state, with
// min / median / max of both and the ratio of the medians (peer / project, so
// below 1 the project is slower). The row is printed and, when
// VELTO_BENCH_TABLE names a file, appended to it for bench/run-clients.sh.
//
// VELTO_BENCH_ROUNDS sets the runs of each side (default 3, at least 1).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace velto::bench {

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// Writes back every dirty page, drops the page cache where this process may
// (root), then reads each of `warm` once: every run starts with its source
// files cached and nothing of the previous run left to write back, whichever
// side ran before.
inline void settle(const std::vector<std::filesystem::path>& warm) {
  ::sync();
  if (std::ofstream drop{"/proc/sys/vm/drop_caches"}) drop << "3\n";
  std::vector<char> buffer(1 << 20);
  for (const auto& path : warm) {
    std::ifstream in(path, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
  // Let writeback of anything the reads stirred finish before the clock starts.
  ::sync();
}

// This process's peak resident set since the last reset, in KiB (VmHWM).
inline long peakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Starts the peak over from what is resident now; false where the kernel
// doesn't allow it (the peak then covers the whole process so far).
inline bool resetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  return static_cast<bool>(clear << "5\n" << std::flush);
}

struct PairedRow {
  std::string name;
  int64_t bytes = 0;
  std::function<void()> project;
  std::function<void()> peer;
  // Removes what a run left (its target files), before every run.
  std::function<void()> cleanUp;
  // Source files each run reads: cached before every run.
  std::vector<std::filesystem::path> warm;
  // An extra note for the table (a round trip's yardstick, say); may be empty.
  std::function<std::string(double projectMedian)> note;
};

inline void runPaired(benchmark::State& state, const PairedRow& row) {
  const char* roundsText = std::getenv("VELTO_BENCH_ROUNDS");
  int rounds = std::max(1, roundsText && *roundsText ? std::atoi(roundsText) : 3);
  std::vector<double> project, peer;
  long peakKiB = 0;
  auto timeOne = [&](bool ours) {
    if (row.cleanUp) row.cleanUp();
    settle(row.warm);
    if (ours) {
      // Heap the previous runs freed but the allocator kept would count as this run's.
      ::malloc_trim(0);
      resetPeakRss();
    }
    auto start = std::chrono::steady_clock::now();
    (ours ? row.project : row.peer)();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (ours ? project : peer).push_back(seconds);
    if (ours) peakKiB = std::max(peakKiB, peakRssKiB());
  };
  for (auto _ : state) {
    // Each round swaps who goes first, so neither side always follows the other.
    for (int round = 0; round < rounds; ++round) {
      timeOne(round % 2 == 0);
      timeOne(round % 2 != 0);
    }
    if (row.cleanUp) row.cleanUp();
    state.SetIterationTime(spreadOf(project).median);
  }
  Spread ours = spreadOf(project), theirs = spreadOf(peer);
  double ratio = ours.median > 0 ? theirs.median / ours.median : 0;
  state.SetBytesProcessed(row.bytes);
  state.counters["ratio"] = ratio;
  state.counters["peer_s"] = theirs.median;
  state.counters["peakRssMiB"] = static_cast<double>(peakKiB) / 1024;
  char line[512];
  std::snprintf(line, sizeof line, "%-34s | %6.2f %6.2f %6.2f | %6.2f %6.2f %6.2f | %5.2f | %7.1f | %s",
                row.name.c_str(), ours.min, ours.median, ours.max, theirs.min, theirs.median, theirs.max, ratio,
                static_cast<double>(peakKiB) / 1024, row.note ? row.note(ours.median).c_str() : "");
  std::printf("%s\n", line);
  std::fflush(stdout);
  if (const char* table = std::getenv("VELTO_BENCH_TABLE"); table && *table)
    std::ofstream(table, std::ios::app) << line << "\n";
}

}  // namespace velto::bench
