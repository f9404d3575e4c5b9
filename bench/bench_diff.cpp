// The line diff of two 100,000-line texts beside GNU diff on the same files.
// Size: VELTO_BENCH_LINES (default 100000); one line in VELTO_BENCH_EVERY
// (default 50) is changed, removed or inserted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engines/diff/TextDiff.h"

namespace {

using namespace velto;

// Builds both texts line by line from one random sequence, then writes each to a file, so that the
// in-memory diff and the diff command get the same input. The files live until the process exits.
struct Texts {
  std::string left;
  std::string right;
  std::filesystem::path leftFile;
  std::filesystem::path rightFile;
  Texts() {
    const char* lines = std::getenv("VELTO_BENCH_LINES");
    const char* every = std::getenv("VELTO_BENCH_EVERY");
    const long count = lines && *lines ? std::atol(lines) : 100000;
    // The divisor of the draw below, so it must be at least 1. Each of the three kinds of change
    // has its own chance of 1 in step: with 50, about 6,000 of 100,000 lines are touched.
    const unsigned step = every && *every ? static_cast<unsigned>(std::atol(every)) : 50;
    // A fixed seed, so that runs with the same settings compare the same texts.
    std::mt19937 gen(3);
    for (long i = 0; i < count; ++i) {
      std::string line = "    value_" + std::to_string(i) + " = compute(" + std::to_string(gen() % 1000) + ");\n";
      left += line;
      switch (gen() % step) {
        case 0:
          right += "    changed_" + std::to_string(i) + "();\n";
          break;
        case 1:
          break;  // removed
        case 2:
          // The left line stays and a new one follows it, so the right text gains a line.
          right += line + "    // inserted\n";
          break;
        default:
          right += line;
      }
    }
    auto dir = std::filesystem::temp_directory_path();
    leftFile = dir / "velto-bench-diff-left.txt";
    rightFile = dir / "velto-bench-diff-right.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // benchmark reads it.
    std::ofstream(leftFile, std::ios::binary) << left;
    std::ofstream(rightFile, std::ios::binary) << right;
  }
  ~Texts() {
    std::filesystem::remove(leftFile);
    std::filesystem::remove(rightFile);
  }
};

// Built once, by the first benchmark that needs it; its cost stays outside the timed loops because
// each caller fetches it before its loop.
Texts& texts() {
  static Texts t;
  return t;
}

void BM_TextDiffRows(benchmark::State& state) {
  auto& t = texts();
  size_t changed = 0;
  for (auto _ : state) {
    auto rows = TextDiff::rows(t.left, t.right);
    // Reset in each iteration, so the counter shows the changes of one diff and not their sum.
    changed = 0;
    // The comparison adds 1 for each row that isn't the same on both sides. This pass over the
    // rows is part of the measured time.
    for (const auto& row : rows) changed += row.kind != DiffRow::Kind::same;
  }
  state.counters["changedRows"] = static_cast<double>(changed);
  // Both texts count towards the throughput, as the diff has to read both.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(t.left.size() + t.right.size()));
}
BENCHMARK(BM_TextDiffRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and decoding too, as the diff loader does with two files.
void BM_TextDiffFromFiles(benchmark::State& state) {
  auto& t = texts();
  auto read = [](const std::filesystem::path& path) {
    // The string gets the file's full size first, so one read fills it. Binary mode keeps the byte
    // count equal to file_size.
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  };
  for (auto _ : state) {
    auto left = TextDiff::decode(read(t.leftFile));
    auto right = TextDiff::decode(read(t.rightFile));
    benchmark::DoNotOptimize(TextDiff::rows(*left, *right));
  }
}
BENCHMARK(BM_TextDiffFromFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hard case for a shortest script: two unrelated texts made of the same
// few lines ("}", blank lines...), so that hardly a line can be set aside.
void BM_TextDiffUnrelatedSameVocabulary(benchmark::State& state) {
  // The line count comes from the Arg values of the registration, 10000 and 50000, not from the
  // environment.
  const long count = state.range(0);
  std::mt19937 gen(5);
  std::string left, right;
  for (long i = 0; i < count; ++i) {
    // Only 40 different lines exist, so in 10,000 lines each appears about 250 times per side, and
    // the two sides are drawn independently.
    left += "line " + std::to_string(gen() % 40) + "\n";
    right += "line " + std::to_string(gen() % 40) + "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(TextDiff::rows(left, right));
}
BENCHMARK(BM_TextDiffUnrelatedSameVocabulary)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GnuDiffCommand(benchmark::State& state) {
  auto& t = texts();
  const std::string command = "diff '" + t.leftFile.string() + "' '" + t.rightFile.string() + "' > /dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    // diff exits with 0 for equal files, 1 for differing ones and 2 for trouble. The value 1 is
    // the normal result here, and -1 means that no shell could be started.
    if (status == -1 || WEXITSTATUS(status) > 1) state.SkipWithError("diff failed");
  }
}
BENCHMARK(BM_GnuDiffCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GnuDiffMinimalCommand(benchmark::State& state) {
  auto& t = texts();
  // With --minimal, diff works harder for the smallest set of changes, where its default may
  // settle for a larger one.
  const std::string command = "diff --minimal '" + t.leftFile.string() + "' '" + t.rightFile.string() + "' > /dev/null";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    if (status == -1 || WEXITSTATUS(status) > 1) state.SkipWithError("diff failed");
  }
}
BENCHMARK(BM_GnuDiffMinimalCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
