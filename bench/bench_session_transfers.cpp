// Transfer jobs of a connection tab, end to end: one upload job and one
// download job of many small files and of one large file, over FTP
// (pure-ftpd) and SFTP (sshd) of tests/servers/servers.sh, with the
// preference "parallelTransfers" at 1 (kept at 2), 4 and 8. Reports files/s,
// MB/s and the process's peak resident memory. Sizes from the environment:
// VELTO_BENCH_FILES (2000 files of 8 KiB) and VELTO_BENCH_BIG_MIB (1024).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "clients/factory/ClientFactory.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"

namespace {

using namespace velto;
namespace fs = std::filesystem;

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

fs::path scratch;

int fileCount() { return std::stoi(env("VELTO_BENCH_FILES", "2000")); }
int64_t bigBytes() { return std::stoll(env("VELTO_BENCH_BIG_MIB", "1024")) << 20; }

void writeRandom(const fs::path& path, int64_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::ofstream out(path, std::ios::binary);
  std::string chunk(1 << 20, '\0');
  for (int64_t left = size; left > 0; left -= static_cast<int64_t>(chunk.size())) {
    for (auto& c : chunk) c = static_cast<char>(random());
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(left, chunk.size())));
  }
}

// The local sources, made once: "small" with the many files, "big" with one.
const fs::path& sources() {
  static fs::path root = [] {
    fs::path r = scratch / "sources";
    fs::create_directories(r / "small");
    fs::create_directories(r / "big");
    for (int i = 0; i < fileCount(); ++i) writeRandom(r / "small" / ("f" + std::to_string(i) + ".bin"), 8192, i);
    writeRandom(r / "big" / "big.bin", bigBytes(), 99);
    return r;
  }();
  return root;
}

ConnectionProfile profileFor(bool sftp) {
  if (sftp) {
    ConnectionProfile p("bench", ProtocolType::sftp, "127.0.0.1", std::stoi(env("VELTO_SFTP_PORT")),
                        env("VELTO_SFTP_USER"), false, "", "");
    std::ifstream in(env("VELTO_SFTP_HOSTKEY_PUB"));
    std::string algorithm, blob;
    in >> algorithm >> blob;
    p.trustedHostKey = algorithm + " " + blob;
    return p;
  }
  return ConnectionProfile("bench", ProtocolType::ftp, "127.0.0.1", std::stoi(env("VELTO_FTP_MLSD_PORT")),
                           env("VELTO_FTP_USER"), false, "", "");
}

void runJob(ConnectionSession& session, benchmark::State& state) {
  auto job = session.jobs().back();
  while (job->state().isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (job->state().kind != TransferJob::State::Kind::finished) state.SkipWithError(job->state().message.c_str());
}

// kind: 0 small upload, 1 small download, 2 big upload, 3 big download.
void BM_SessionTransfer(benchmark::State& state, bool sftp) {
  const int kind = static_cast<int>(state.range(0));
  Preferences::standard().setInteger(PreferenceKey::parallelTransfers, state.range(1));
  const std::string folder = kind < 2 ? "small" : "big";
  const fs::path downloads = scratch / ("down-" + std::to_string(kind));
  fs::create_directories(downloads);
  ConnectionProfile profile = profileFor(sftp);
  std::string password = env(sftp ? "VELTO_SFTP_PASSWORD" : "VELTO_FTP_PASSWORD");
  auto client = ClientFactory::make(profile, password);
  std::string home = client->connect();
  const std::string remoteBase = sftp ? env("VELTO_SFTP_ROOT") : "/";
  profile.localFolder = kind % 2 == 0 ? sources().string() : downloads.string();
  auto session = ConnectionSession::create(profile, password, client, remoteBase);
  if (kind % 2 == 1) {
    // The download needs the files on the server first.
    FileItem item(sources().string() + "/" + folder, std::nullopt, true, false, 0);
    session->startTransfer({item}, session->local(), session->remote(), remoteBase, false);
    runJob(*session, state);
  }
  const std::string remoteFolder = (remoteBase.ends_with("/") ? remoteBase : remoteBase + "/") + folder;
  for (auto _ : state) {
    if (kind % 2 == 0) {
      FileItem item(sources().string() + "/" + folder, std::nullopt, true, false, 0);
      session->startTransfer({item}, session->local(), session->remote(), remoteBase, false);
    } else {
      FileItem item(remoteFolder, std::nullopt, true, false, 0);
      session->startTransfer({item}, session->remote(), session->local(), downloads.string(), false);
    }
    runJob(*session, state);
  }
  const int64_t files = kind < 2 ? fileCount() : 1;
  const int64_t bytes = kind < 2 ? files * 8192 : bigBytes();
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(files * state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(bytes * state.iterations());
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  session->close();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void configure(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "parallel"})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  for (int kind = 0; kind < 4; ++kind)
    for (int parallel : {1, 4, 8}) b->Args({kind, parallel});
}

}  // namespace

BENCHMARK_CAPTURE(BM_SessionTransfer, ftp, false)->Apply(configure);
BENCHMARK_CAPTURE(BM_SessionTransfer, sftp, true)->Apply(configure);

int main(int argc, char** argv) {
  std::string templ = (fs::temp_directory_path() / "velto-session-bench-XXXXXX").string();
  scratch = ::mkdtemp(templ.data());
  // The preferences and stores of this run live in the scratch folder.
  ::setenv("HOME", scratch.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return 0;
}
