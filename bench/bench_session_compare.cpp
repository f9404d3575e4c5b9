// A folder comparison in a connection tab, end to end over SFTP (sshd of
// tests/servers/servers.sh): "Compare" on a tree of VELTO_BENCH_FILES files
// (20000 by default, in folders of 500) whose server copies have the same
// bytes under other dates, so the first run hashes every server file and
// the unchanged rerun finds every hash in the tab's cache. Beside the time
// it reports the main thread's longest stall: the longest gap between two
// turns of the event loop while the job ran (a 1 ms timer keeps it turning),
// the main thread's own CPU time within the worst gap (longest_busy_ms: the
// share of a stall our code caused), the same gap over an idle second
// (idle_stall_ms: what a loaded machine alone costs) and over the tab's
// first listing (open_stall_ms). VELTO_BENCH_GAPS=1 lists the worst gaps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "clients/factory/ClientFactory.h"
#include "state/session/ConnectionSession.h"

namespace {

using namespace velto;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

fs::path scratch;
fs::path remoteTree;

int fileCount() { return std::stoi(env("VELTO_BENCH_FILES", "20000")); }

void write(const fs::path& path, const std::string& bytes, time_t modified) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  timespec times[2] = {{modified, 0}, {modified, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Both trees once per process: 1 KiB files, equal bytes, dates a day apart.
void makeTrees(const fs::path& local) {
  fs::remove_all(remoteTree);
  fs::remove_all(local);
  std::string bytes(1024, 'x');
  for (int i = 0; i < fileCount(); ++i) {
    std::string folder = "d" + std::to_string(i / 500);
    std::string name = "f" + std::to_string(i) + ".txt";
    for (const auto& root : {local, remoteTree}) fs::create_directories(root / folder);
    bytes.replace(0, 16, std::to_string(i) + std::string(16 - std::to_string(i).size(), ' '));
    write(local / folder / name, bytes, 1700000000);
    write(remoteTree / folder / name, bytes, 1700086400);
  }
  // The server runs as the test user.
  std::string owner = env("VELTO_SFTP_OWNER");
  std::string command = "chown -R '" + owner + "' '" + remoteTree.string() + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "chown failed\n");
}

ConnectionProfile profile() {
  ConnectionProfile p("bench", ProtocolType::sftp, "127.0.0.1", std::stoi(env("VELTO_SFTP_PORT")),
                      env("VELTO_SFTP_USER"), false, "", "");
  std::ifstream in(env("VELTO_SFTP_HOSTKEY_PUB"));
  std::string algorithm, blob;
  in >> algorithm >> blob;
  p.trustedHostKey = algorithm + " " + blob;
  return p;
}

// The main thread's time spent waiting for a core (schedstat's run delay).
double runQueueMs() {
  std::ifstream in("/proc/thread-self/schedstat");
  double onCpu = 0, waiting = 0;
  in >> onCpu >> waiting;
  return waiting / 1e6;
}

double threadCpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest gap between two beats of a 1 ms timer while `running` holds,
// and 300 ms after (the store's save and the last progress texts land then):
// `wall` as the user would feel it, `busy` the main thread's own CPU time
// within one gap (what our code spent there; the rest of a gap is the
// thread waiting for a core on a loaded machine).
struct Gap {
  double wall = 0;
  double busy = 0;
};

Gap longestGap(const std::function<bool()>& running) {
  Gap longest;
  const bool show = !env("VELTO_BENCH_GAPS").empty();
  Clock::time_point last = Clock::now();
  double lastCpu = threadCpuMs();
  double lastQueue = show ? runQueueMs() : 0;
  QTimer beat;
  const Clock::time_point start = Clock::now();
  QObject::connect(&beat, &QTimer::timeout, [&] {
    Clock::time_point now = Clock::now();
    double cpu = threadCpuMs();
    double gap = std::chrono::duration<double, std::milli>(now - last).count();
    longest.wall = std::max(longest.wall, gap);
    longest.busy = std::max(longest.busy, cpu - lastCpu);
    // VELTO_BENCH_GAPS=1 lists every gap above 20 ms, or with more than 3 ms of
    // the main thread's own time, with its time into the run.
    double queue = show ? runQueueMs() : 0;
    if (show && (gap > 20 || cpu - lastCpu > 3))
      std::fprintf(stderr, "gap %.1f ms (main thread busy %.1f ms, waiting for a core %.1f ms) at %.3f s\n", gap,
                   cpu - lastCpu, queue - lastQueue, std::chrono::duration<double>(now - start).count());
    lastQueue = queue;
    last = now;
    lastCpu = cpu;
  });
  beat.start(1);
  // Blocking between events (the beat wakes it every millisecond): with a
  // time limit processEvents would spin a core the comparison needs.
  while (running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Clock::time_point settle = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return longest;
}

// Runs one Compare to its end and gives its longest stall.
Gap compareAndMeasure(ConnectionSession& session, benchmark::State& state) {
  session.comparison().compareFolders();
  Gap longest = longestGap([&] { return session.comparison().isComparing(); });
  for (const auto& job : session.jobQueue().jobs())
    if (job->isCompare()) state.SkipWithError(job->state().message.c_str());
  return longest;
}

// The same measure over an idle second: what the machine alone costs.
double idleGap() {
  Clock::time_point end = Clock::now() + std::chrono::seconds(1);
  return longestGap([&] { return Clock::now() < end; }).wall;
}

// run 0: the first Compare of a fresh tab (every server file hashed);
// run 1: Compare again on the same tab (every hash from the cache).
void BM_CompareInTab(benchmark::State& state) {
  const bool rerun = state.range(0) == 1;
  const fs::path local = scratch / "local";
  static bool made = false;
  if (!made) {
    makeTrees(local);
    made = true;
  }
  ConnectionProfile p = profile();
  p.localFolder = local.string();
  std::string password = env("VELTO_SFTP_PASSWORD");
  double longest = 0;
  double opening = 0;
  double busy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto client = ClientFactory::make(p, password);
    client->connect();
    p.id = Uuid();  // a tab without a stored cache
    auto session = ConnectionSession::create(p, password, client, remoteTree.string());
    // The tab's first listing is part of opening it, not of comparing.
    opening = std::max(opening, longestGap([&] {
                                  const FilePane& l = session->local();
                                  const FilePane& r = session->remote();
                                  return l.isLoading() || r.isLoading() || l.items().empty() || r.items().empty();
                                }).wall);
    if (rerun) compareAndMeasure(*session, state);
    state.ResumeTiming();
    Gap gap = compareAndMeasure(*session, state);
    longest = std::max(longest, gap.wall);
    busy = std::max(busy, gap.busy);
    state.PauseTiming();
    if (session->comparison().result() && !session->comparison().result()->entries.empty())
      state.SkipWithError("the trees should compare equal");
    session->close();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    state.ResumeTiming();
  }
  state.counters["files"] = fileCount();
  state.counters["longest_stall_ms"] = longest;
  state.counters["longest_busy_ms"] = busy;
  state.counters["idle_stall_ms"] = idleGap();
  state.counters["open_stall_ms"] = opening;
}

}  // namespace

BENCHMARK(BM_CompareInTab)
    ->ArgName("rerun")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char** argv) {
  std::string templ = (fs::temp_directory_path() / "velto-compare-bench-XXXXXX").string();
  scratch = ::mkdtemp(templ.data());
  remoteTree = fs::path(env("VELTO_SFTP_ROOT")) / "velto-bench-compare-tab";
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (scratch / "cache").c_str(), 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  fs::remove_all(remoteTree, ignored);
  return 0;
}
