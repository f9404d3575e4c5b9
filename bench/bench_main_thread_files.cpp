// How long the event loop waits while the application's big state files are
// read and written: a tab that opens on a journal of 100,000 steps, the
// journal writes and the progress ticks while a transfer of 100,000 files
// runs, and a sync profile's state file (baseline and hashes of 200,000
// files) read at the start of a run and written at its end. A timer ticks
// every 5 ms on the main thread; the longest gap between two ticks is the
// longest stall a user would feel. The tab's server is a client that keeps
// nothing (it takes each upload after a short wait), so that only the
// application's own work is measured. Sizes from the environment:
// VELTO_BENCH_STEPS (100000) and VELTO_BENCH_SYNC_FILES (200000).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "StallMeter.h"
#include "clients/FileSystemClient.h"
#include "engines/compare/HashCache.h"
#include "state/session/ConnectionSession.h"
#include "state/session/TransferJournal.h"
#include "state/stores/JsonFile.h"
#include "state/stores/SyncProfileStore.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

using velto::bench::StallMeter;
using namespace velto;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int envInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : fallback;
}

int stepCount() { return envInt("VELTO_BENCH_STEPS", 100'000); }
int syncFileCount() { return envInt("VELTO_BENCH_SYNC_FILES", 200'000); }

fs::path home;

// A server that keeps nothing: listings are empty, uploads take a little
// while and report their bytes.
class NullServer : public FileSystemClient {
 public:
  bool supportsConcurrentOperations() const override { return true; }
  std::string connect(std::stop_token) override { return "/"; }
  void disconnect() noexcept override {}
  std::vector<FileItem> list(const std::string&, std::stop_token) override { return {}; }
  void createDirectory(const std::string&, std::stop_token) override {}
  void deleteItem(const std::string&, bool, std::stop_token) override {}
  void rename(const std::string&, const std::string&, std::stop_token) override {}
  void download(const std::string&, const fs::path&, const ProgressObserver&, std::stop_token) override {}
  void upload(const fs::path& source, const std::string&, const ProgressObserver& progress,
              std::stop_token stop) override {
    std::this_thread::sleep_for(2ms);
    if (stop.stop_requested()) throw CancellationError();
    if (progress) progress(1);
  }
};

// Turns the event loop until `done`, then a little longer, so the last
// stall before it ends is seen by the meter. It blocks between events.
void runUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void turnFor(std::chrono::milliseconds duration) {
  QElapsedTimer clock;
  clock.start();
  runUntil([&] { return clock.elapsed() >= duration.count(); });
}

// Runs `action` as a user's click runs: from the event loop.
void fromTheEventLoop(const std::function<void()>& action) {
  QTimer::singleShot(0, action);
  bool done = false;
  QTimer::singleShot(1, [&] { done = true; });
  runUntil([&] { return done; });
}

ConnectionProfile profileIn(const fs::path& local) {
  return ConnectionProfile("bench", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "", local.string());
}

// One journal entry of `steps` file steps with paths of a realistic length
// (about 27 MB for 100,000 steps), half of them done.
TransferJournal::Entry bigEntry(int steps) {
  std::vector<TransferStep> list;
  list.reserve(static_cast<size_t>(steps));
  const std::string deep = "/home/someone/Projects/customer-archive/2026/photographs/raw/session-";
  for (int i = 0; i < steps; ++i) {
    std::string name = "IMG_" + std::to_string(100000 + i) + "-edited-final-version.CR3";
    list.push_back(TransferStep{"/srv/data" + deep + std::to_string(i / 500) + "/" + name,
                                deep + std::to_string(i / 500) + "/" + name, false, 25'000'000 + i, std::nullopt});
  }
  TransferJournal::Entry entry{"Downloading 1 item",
                               true,
                               "/home/someone/Projects",
                               false,
                               {FileItem("/srv/data/archive", std::nullopt, true, false, 0)},
                               TransferCheckpoint(std::move(list))};
  for (int i = 0; i < steps / 2; ++i) entry.checkpoint.completed.insert(i);
  entry.checkpoint.partial[steps / 2] = 1'000'000;
  return entry;
}

void BM_OpenTabOnBigJournal(benchmark::State& state) {
  fs::path local = home / "open-local";
  fs::create_directories(local);
  const Json journal = Json::array({bigEntry(stepCount()).toJson()});
  double longest = 0;
  for (auto _ : state) {
    ConnectionProfile profile = profileIn(local);
    JsonFile::write(TransferJournal::url(profile.id), journal);
    state.counters["journal_MB"] = static_cast<double>(fs::file_size(TransferJournal::url(profile.id))) / 1e6;
    std::shared_ptr<ConnectionSession> tab;
    StallMeter meter;
    fromTheEventLoop([&] { tab = ConnectionSession::create(profile, "", std::make_shared<NullServer>(), "/"); });
    runUntil([&] { return tab && tab->jobQueue().jobs().size() == 1 && !tab->local().isLoading(); });
    longest = std::max(longest, meter.longestMs());
    tab->close();
    tab.reset();
    TransferJournal::shared().flush();
    fs::remove(TransferJournal::url(profile.id));
  }
  state.counters["longest_stall_ms"] = longest;
  state.counters["steps"] = stepCount();
}

// The source folder of the big transfer: that many empty files, made once.
const fs::path& manyFiles() {
  static fs::path folder = [] {
    fs::path f = home / "many";
    fs::create_directories(f);
    for (int i = 0; i < stepCount(); ++i) std::ofstream(f / ("file-" + std::to_string(i) + ".bin")) << 'x';
    return f;
  }();
  return folder;
}

// Uploads the many files and measures the event loop from the moment the
// engine runs: over `window` with the journal written every `spacing`.
double transferStall(std::chrono::milliseconds spacing, std::chrono::milliseconds window) {
  tasks::Timing timing;
  timing.journalSpacing = spacing;
  tasks::TimingOverride override(timing);
  fs::path source = manyFiles();
  ConnectionProfile profile = profileIn(home);
  auto tab = ConnectionSession::create(profile, "", std::make_shared<NullServer>(), "/");
  runUntil([&] { return !tab->local().isLoading() && !tab->remote().isLoading(); });
  tab->transfers().startTransfer({FileItem(source.string(), std::nullopt, true, false, 0)}, tab->local(), tab->remote(),
                                 "/", false);
  auto job = tab->jobQueue().jobs().back();
  // Planned and running: the first file is under way.
  runUntil([&] { return job->fraction() > 0 || !job->state().isActive(); });
  turnFor(500ms);
  StallMeter meter;
  turnFor(window);
  double longest = meter.longestMs();
  job->cancel();
  runUntil([&] { return !job->state().isActive(); });
  tab->close();
  TransferJournal::shared().flush();
  return longest;
}

// Two journal writes of the running transfer fall into the window.
void BM_JournalWritesDuringBigTransfer(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) longest = std::max(longest, transferStall(5000ms, 11'000ms));
  state.counters["longest_stall_ms"] = longest;
  state.counters["steps"] = stepCount();
}

// No journal write in the window: only the 0.2 s progress ticks.
void BM_ProgressTicksDuringBigTransfer(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) longest = std::max(longest, transferStall(3'600'000ms, 4000ms));
  state.counters["longest_stall_ms"] = longest;
  state.counters["steps"] = stepCount();
}

SyncState bigSyncState(int files) {
  SyncState state;
  for (int i = 0; i < files; ++i) {
    std::string path =
        "Projects/site-" + std::to_string(i / 1000) + "/assets/images/photo-" + std::to_string(i) + ".jpg";
    state.baseline.emplace(path, SyncStamp(Date{800'000'000.0 + i}, Date{800'000'100.0 + i}));
    state.hashes.emplace("/var/www/" + path, std::string(64, 'a' + static_cast<char>(i % 26)));
  }
  return state;
}

// What a sync run does with its state file at its start (read) and at its
// end (write), each started from the event loop as the run starts it, and
// what it does with what it read and wrote.
void BM_SyncStateReadAndWrite(benchmark::State& state) {
  fs::path folder = home / "Sync";
  SyncProfileStore store(folder);
  const Uuid profile;
  // A run's baseline and hashes are built by the engine on the pool, so
  // their memory is not the main thread's: a copy made here and freed on
  // another thread would leave the main thread's allocator hundreds of
  // thousands of small chunks to sort out on a later allocation, a stall
  // the application never has.
  SyncState big;
  SyncBaseline firstBaseline;
  std::shared_ptr<HashCache> firstCache;
  std::thread([&] {
    big = bigSyncState(syncFileCount());
    firstBaseline = big.baseline;
    firstCache = std::make_shared<HashCache>(big.hashes);
  }).join();
  {
    auto written = tasks::spawn([&]() -> tasks::Async<void> {
      auto writing = store.writeState(profile, std::move(firstBaseline), std::move(firstCache));
      co_await writing;
    });
    runUntil([&] { return written.isDone(); });
  }
  state.counters["state_MB"] = static_cast<double>(fs::file_size(store.stateFile(profile))) / 1e6;
  double longestRead = 0;
  double longestWrite = 0;
  for (auto _ : state) {
    {
      bool done = false;
      StallMeter meter;
      fromTheEventLoop([&] {
        tasks::spawn([&]() -> tasks::Async<void> {
          auto reading = store.loadState(profile);
          SyncState read = co_await reading;
          done = read.baseline.size() == big.baseline.size();
          // The run hands the hashes to its cache and the baseline to the engine.
          auto cache = std::make_shared<HashCache>(std::move(read.hashes));
          tasks::runInPool([baseline = std::move(read.baseline), cache = std::move(cache)] {});
        });
      });
      runUntil([&] { return done; });
      longestRead = std::max(longestRead, meter.longestMs());
    }
    {
      bool done = false;
      SyncBaseline baseline;
      std::shared_ptr<HashCache> cache;
      std::thread([&] {
        baseline = big.baseline;
        cache = std::make_shared<HashCache>(big.hashes);
      }).join();
      StallMeter meter;
      fromTheEventLoop([&] {
        tasks::spawn([&]() -> tasks::Async<void> {
          auto writing = store.writeState(profile, std::move(baseline), std::move(cache));
          co_await writing;
          done = true;
        });
      });
      runUntil([&] { return done; });
      longestWrite = std::max(longestWrite, meter.longestMs());
    }
  }
  state.counters["longest_read_stall_ms"] = longestRead;
  state.counters["longest_write_stall_ms"] = longestWrite;
  state.counters["files"] = syncFileCount();
}

}  // namespace

BENCHMARK(BM_OpenTabOnBigJournal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JournalWritesDuringBigTransfer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProgressTicksDuringBigTransfer)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SyncStateReadAndWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  // The application's stores go to a folder of the benchmark's own.
  home = fs::temp_directory_path() / ("velto-bench-files-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
    ::setenv(name, (home / name).c_str(), 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(home, ignored);
  return 0;
}
