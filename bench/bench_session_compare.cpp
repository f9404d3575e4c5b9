// A folder comparison in a connection tab, end to end over SFTP (sshd of
// tests/servers/servers.sh): "Compare" on a tree of VELTO_BENCH_FILES files
// (20000 by default, in folders of 500) whose server copies have the same
// bytes under other dates, so the first run hashes every server file and
// the unchanged rerun finds every hash in the tab's cache. Beside the time
// it reports the main thread's longest stall: the longest gap between two
// turns of the event loop while the job ran (a 1 ms timer keeps it turning).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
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

// The longest gap between two beats of a 1 ms timer while `running` holds,
// and 300 ms after (the store's save and the last progress texts land then).
double longestGap(const std::function<bool()>& running) {
  double longest = 0;
  Clock::time_point last = Clock::now();
  QTimer beat;
  const Clock::time_point start = Clock::now();
  const bool show = !env("VELTO_BENCH_GAPS").empty();
  QObject::connect(&beat, &QTimer::timeout, [&] {
    Clock::time_point now = Clock::now();
    double gap = std::chrono::duration<double, std::milli>(now - last).count();
    longest = std::max(longest, gap);
    // VELTO_BENCH_GAPS=1 lists every gap above 20 ms with its time into the run.
    if (show && gap > 20)
      std::fprintf(stderr, "gap %.1f ms at %.3f s%s\n", gap, std::chrono::duration<double>(now - start).count(),
                   running() ? "" : " (after the job)");
    last = now;
  });
  beat.start(1);
  while (running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  Clock::time_point settle = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < settle) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  return longest;
}

// Runs one Compare to its end and gives the longest stall in milliseconds.
double compareAndMeasure(ConnectionSession& session, benchmark::State& state) {
  session.compareFolders();
  double longest = longestGap([&] { return session.isComparing(); });
  for (const auto& job : session.jobs())
    if (job->isCompare()) state.SkipWithError(job->state().message.c_str());
  return longest;
}

// The same measure over an idle second: what the machine alone costs.
double idleGap() {
  Clock::time_point end = Clock::now() + std::chrono::seconds(1);
  return longestGap([&] { return Clock::now() < end; });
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
  for (auto _ : state) {
    state.PauseTiming();
    auto client = ClientFactory::make(p, password);
    client->connect();
    p.id = Uuid();  // a tab without a stored cache
    auto session = ConnectionSession::create(p, password, client, remoteTree.string());
    if (rerun) compareAndMeasure(*session, state);
    state.ResumeTiming();
    longest = std::max(longest, compareAndMeasure(*session, state));
    state.PauseTiming();
    if (session->comparison() && !session->comparison()->entries.empty())
      state.SkipWithError("the trees should compare equal");
    session->close();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    state.ResumeTiming();
  }
  state.counters["files"] = fileCount();
  state.counters["longest_stall_ms"] = longest;
  state.counters["idle_stall_ms"] = idleGap();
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
