// Local-to-local transfer runs with 1, 4 and 8 endpoints beside `cp -r` on
// the same disk: a tree of small files (files/s) and one big file (MB/s),
// with peak memory; and runs that only create 1,000 to 4,000 sibling folders
// (folders/s), where each parent should be listed once per run.
//   VELTO_BENCH_DIR       folder for the data (default /tmp)
//   VELTO_BENCH_FILES     number of small files (default 10000, 1-8 KiB each)
//   VELTO_BENCH_BIG_MB    size of the big file in MiB (default 1024)
// Every run copies into a fresh target; the source stays in the page cache
// for the engine and `cp` alike. peakRssKiB is this process's peak so far
// for the engine, and the largest peak of `cp` itself (measured by GNU time).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "clients/LocalFileSystem.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/TransferEngine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int64_t envNumber(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}

fs::path benchDir() {
  const char* d = std::getenv("VELTO_BENCH_DIR");
  auto dir = fs::path(d && *d ? d : "/tmp") / "velto-bench-transfer";
  fs::create_directories(dir);
  return dir;
}

void fill(std::ofstream& out, int64_t bytes, std::mt19937_64& gen) {
  std::string chunk(1 << 20, '\0');
  for (int64_t done = 0; done < bytes;) {
    for (size_t i = 0; i + 8 <= chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = gen();
    auto n = std::min<int64_t>(bytes - done, static_cast<int64_t>(chunk.size()));
    out.write(chunk.data(), n);
    done += n;
  }
}

struct Source {
  fs::path root;
  int64_t files = 0;
  int64_t bytes = 0;
};

// A tree of 100 files per folder, made once and reused while its count holds.
const Source& smallTree() {
  static Source tree = [] {
    int64_t count = envNumber("VELTO_BENCH_FILES", 10000);
    Source s{benchDir() / ("small-" + std::to_string(count)), count, 0};
    std::mt19937_64 sizes(1), content(3);
    bool ready = fs::exists(s.root / "done");
    for (int64_t i = 0; i < count; ++i) {
      auto folder = s.root / ("d" + std::to_string(i / 100));
      int64_t size = 1024 + static_cast<int64_t>(sizes() % 7168);
      s.bytes += size;
      if (ready) continue;
      fs::create_directories(folder);
      std::ofstream out(folder / ("f" + std::to_string(i)), std::ios::binary | std::ios::trunc);
      fill(out, size, content);
    }
    std::ofstream(s.root / "done").put('\n');
    s.bytes += 1;
    s.files += 1;
    return s;
  }();
  return tree;
}

const Source& bigFile() {
  static Source big = [] {
    int64_t bytes = envNumber("VELTO_BENCH_BIG_MB", 1024) * 1024 * 1024;
    Source s{benchDir() / ("big-" + std::to_string(bytes)), 1, bytes};
    auto file = s.root / "big.bin";
    if (!fs::exists(file) || static_cast<int64_t>(fs::file_size(file)) != bytes) {
      fs::create_directories(s.root);
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      std::mt19937_64 gen(2);
      fill(out, bytes, gen);
    }
    return s;
  }();
  return big;
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

fs::path freshTarget() {
  auto target = benchDir() / "target";
  fs::remove_all(target);
  fs::create_directories(target);
  return target;
}

void report(benchmark::State& state, const Source& source) {
  state.SetItemsProcessed(state.iterations() * source.files);
  state.SetBytesProcessed(state.iterations() * source.bytes);
  state.counters["peakRssKiB"] = static_cast<double>(peakRssKiB());
}

void runEngine(benchmark::State& state, const Source& source) {
  auto endpointCount = static_cast<size_t>(state.range(0));
  auto disk = std::make_shared<velto::LocalFileSystem>("/");
  std::vector<velto::TransferEngine::Endpoint> endpoints(endpointCount, {disk, disk});
  for (auto _ : state) {
    state.PauseTiming();
    auto target = freshTarget();
    state.ResumeTiming();
    auto steps = velto::BatchOperations::plan(disk->list(source.root.string()), *disk, target.string());
    velto::TransferTracker tracker{velto::TransferCheckpoint(std::move(steps))};
    velto::TransferEngine::run(tracker, endpoints);
  }
  report(state, source);
  fs::remove_all(benchDir() / "target");
}

// `cp` runs under GNU time, which forks it from a small process: the peak
// memory of a child spawned from this one would include ours.
void runCp(benchmark::State& state, const Source& source) {
  auto peakFile = benchDir() / "cp-peak";
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = freshTarget();
    std::string from = source.root.string() + "/.";
    std::string into = target.string();
    std::string peakOut = peakFile.string();
    state.ResumeTiming();
    const char* argv[] = {"/usr/bin/time", "-f",         "%M",   "-o", peakOut.c_str(), "cp", "-r",
                          from.c_str(),    into.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cp could not be started (needs /usr/bin/time)");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
    state.PauseTiming();
    long kib = 0;
    std::ifstream(peakFile) >> kib;
    peak = std::max(peak, kib);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * source.files);
  state.SetBytesProcessed(state.iterations() * source.bytes);
  state.counters["peakRssKiB"] = static_cast<double>(peak);
  fs::remove_all(benchDir() / "target");
  fs::remove(peakFile);
}

void BM_EngineSiblingFolders(benchmark::State& state) {
  auto disk = std::make_shared<velto::LocalFileSystem>("/");
  const int64_t count = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto target = freshTarget();
    std::vector<velto::TransferStep> steps;
    for (int64_t i = 0; i < count; ++i)
      steps.push_back({"", (target / ("folder " + std::to_string(i))).string(), true, 0, std::nullopt});
    velto::TransferTracker tracker{velto::TransferCheckpoint(std::move(steps))};
    state.ResumeTiming();
    velto::TransferEngine::run(tracker, {{disk, disk}});
  }
  state.SetItemsProcessed(state.iterations() * count);
  fs::remove_all(benchDir() / "target");
}

void BM_EngineSmallFiles(benchmark::State& state) { runEngine(state, smallTree()); }
void BM_CpSmallFiles(benchmark::State& state) { runCp(state, smallTree()); }
void BM_EngineBigFile(benchmark::State& state) { runEngine(state, bigFile()); }
void BM_CpBigFile(benchmark::State& state) { runCp(state, bigFile()); }

}  // namespace

BENCHMARK(BM_EngineSmallFiles)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineBigFile)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpBigFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineSiblingFolders)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
