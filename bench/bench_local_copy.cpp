// The local whole-file copy against `cp` on the same disk, with peak memory.
// Size: VELTO_BENCH_MB (default 1024). Folder: VELTO_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "clients/LocalFileSystem.h"

namespace {

// An unset or empty VELTO_BENCH_DIR falls back to /tmp; the files go into a subfolder of their
// own, which may already exist.
std::filesystem::path benchDir() {
  const char* d = std::getenv("VELTO_BENCH_DIR");
  auto dir = std::filesystem::path(d && *d ? d : "/tmp") / "velto-bench-copy";
  std::filesystem::create_directories(dir);
  return dir;
}

// The cast comes before the multiplications, so they run in 64 bits: 1024 gives 1,073,741,824
// bytes.
int64_t benchBytes() {
  const char* mb = std::getenv("VELTO_BENCH_MB");
  return static_cast<int64_t>(mb && *mb ? std::atoll(mb) : 1024) * 1024 * 1024;
}

// The file stays on disk between runs and is rebuilt only when its size differs from the requested
// one, as after a change of VELTO_BENCH_MB.
std::filesystem::path sourceFile() {
  auto path = benchDir() / "source.bin";
  if (std::filesystem::exists(path) && static_cast<int64_t>(std::filesystem::file_size(path)) == benchBytes())
    return path;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 gen(7);
  std::string chunk(1 << 20, '\0');
  // The requested size is a whole number of MiB, so 1 MiB chunks end exactly on it and the size
  // check above matches next time.
  for (int64_t done = 0; done < benchBytes(); done += static_cast<int64_t>(chunk.size())) {
    for (size_t i = 0; i < chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = gen();
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  return path;
}

// Each copy starts with no dirty pages and no old target, so that neither
// side pays for the other's (or its own previous) writeback.
void settle(benchmark::State& state, const std::filesystem::path& target) {
  state.PauseTiming();
  std::filesystem::remove(target);
  ::sync();
  state.ResumeTiming();
}

// A high-water mark for the process's whole life, in KiB on Linux: it never falls, and child
// processes are not counted.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_LocalCopy(benchmark::State& state) {
  auto source = sourceFile();
  auto target = benchDir() / "copy.bin";
  velto::LocalFileSystem fs(benchDir());
  // Read after the source exists, so the buffer that generates it is not charged to the copy.
  long before = peakRssKiB();
  for (auto _ : state) {
    settle(state, target);
    fs.download(source.string(), target, nullptr);
  }
  state.SetBytesProcessed(state.iterations() * benchBytes());
  state.counters["peakRssGrowthKiB"] = static_cast<double>(peakRssKiB() - before);
  std::filesystem::remove(target);
}

void BM_CpCommand(benchmark::State& state) {
  auto source = sourceFile();
  auto target = benchDir() / "copy-cp.bin";
  std::string command = "cp '" + source.string() + "' '" + target.string() + "'";
  for (auto _ : state) {
    settle(state, target);
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(state.iterations() * benchBytes());
  std::filesystem::remove(target);
}

}  // namespace

// Wall time, because CPU time would miss waits for the disk and, below, the work cp does in its
// own process.
BENCHMARK(BM_LocalCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CpCommand)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_MAIN();
