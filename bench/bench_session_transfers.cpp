// Transfer jobs of a connection tab, end to end: one upload job and one
// download job of many small files and of one large file, over FTP
// (pure-ftpd) and SFTP (sshd) of tests/servers/servers.sh, with the
// preference "parallelTransfers" at 1 (the count rule keeps it at 2), 4 and 8,
// beside lftp's "mirror --parallel=4" (download) and "mirror -R --parallel=4"
// (upload) on the same servers. Reports seconds, files/s, MB/s and peak
// resident memory (ours: the process's peak during the job alone; lftp: the
// child's), then a table with the ratios to lftp. Sizes from the environment:
// VELTO_BENCH_FILES (2000 files of 8 KiB) and VELTO_BENCH_BIG_MIB (1024).
// Runs as the test scripts' user (root), which hands seeded server files to
// the servers' users.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "clients/factory/ClientFactory.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"

extern char** environ;

namespace {

using namespace velto;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

fs::path scratch;

int fileCount() { return std::stoi(env("VELTO_BENCH_FILES", "2000")); }
int64_t bigBytes() { return std::stoll(env("VELTO_BENCH_BIG_MIB", "1024")) << 20; }

const char* kindName(int kind) {
  static const char* names[] = {"small upload", "small download", "big upload", "big download"};
  return names[kind];
}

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

// One server as the bench sees it: its login, its files on this disk and the
// path the server shows for them.
struct Server {
  bool sftp;
  std::string label() const { return sftp ? "sftp" : "ftp"; }
  int port() const { return std::stoi(env(sftp ? "VELTO_SFTP_PORT" : "VELTO_FTP_MLSD_PORT")); }
  std::string user() const { return env(sftp ? "VELTO_SFTP_USER" : "VELTO_FTP_USER"); }
  std::string password() const { return env(sftp ? "VELTO_SFTP_PASSWORD" : "VELTO_FTP_PASSWORD"); }
  std::string owner() const { return env(sftp ? "VELTO_SFTP_OWNER" : "VELTO_FTP_MLSD_OWNER"); }
  fs::path disk() const { return env(sftp ? "VELTO_SFTP_ROOT" : "VELTO_FTP_MLSD_ROOT"); }
  // pure-ftpd is chrooted to its folder; sshd shows this machine's paths.
  std::string shown(const fs::path& onDisk) const {
    return sftp ? onDisk.string() : "/" + fs::relative(onDisk, disk()).string();
  }
  // This run's folder on the server.
  fs::path base() const { return disk() / ("velto-session-bench-" + std::to_string(::getpid())); }

  ConnectionProfile profile() const {
    ConnectionProfile p("bench", sftp ? ProtocolType::sftp : ProtocolType::ftp, "127.0.0.1", port(), user(), false, "",
                        "");
    if (sftp) {
      std::ifstream in(env("VELTO_SFTP_HOSTKEY_PUB"));
      std::string algorithm, blob;
      in >> algorithm >> blob;
      p.trustedHostKey = algorithm + " " + blob;
    }
    return p;
  }
};

// Hands a tree to the server's user ("user:group"), as if it had uploaded it.
void giveTo(const std::string& owner, const fs::path& root) {
  const passwd* u = ::getpwnam(owner.substr(0, owner.find(':')).c_str());
  const group* g = ::getgrnam(owner.substr(owner.find(':') + 1).c_str());
  if (!u || !g) throw std::runtime_error("no user " + owner);
  ::lchown(root.c_str(), u->pw_uid, g->gr_gid);
  for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), u->pw_uid, g->gr_gid);
}

// The server's copy of the sources, which the downloads read; placed on its
// disk directly, once per server.
fs::path seeded(const Server& server) {
  fs::path seed = server.base() / "seed";
  if (!fs::exists(seed)) {
    fs::create_directories(seed);
    fs::copy(sources(), seed, fs::copy_options::recursive);
    giveTo(server.owner(), server.base());
  }
  return seed;
}

// A fresh, empty folder on the server for an upload.
fs::path uploadFolder(const Server& server, const std::string& name) {
  fs::path folder = server.base() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  giveTo(server.owner(), server.base());
  return folder;
}

// The peak resident memory from here on: Linux resets the high-water mark
// when 5 is written to clear_refs.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peakMemoryMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Result {
  double seconds = 0;
  double peakMiB = 0;
};
// "ftp small upload" -> "velto 2" / "velto 4" / "velto 8" / "lftp" -> result.
std::map<std::string, std::map<std::string, Result>> results;

void report(benchmark::State& state, int kind, double seconds, double peakMiB) {
  const int64_t files = kind < 2 ? fileCount() : 1;
  const int64_t bytes = kind < 2 ? files * 8192 : bigBytes();
  state.SetIterationTime(seconds);
  state.counters["files_per_s"] = static_cast<double>(files) / seconds;
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["peak_MiB"] = peakMiB;
}

void runJob(ConnectionSession& session, benchmark::State& state) {
  auto job = session.jobQueue().jobs().back();
  // Blocks until an event comes, as the application's event loop does (the
  // job's progress poll posts one at least every 200 ms). The overload with a
  // time limit ignores WaitForMoreEvents and would keep a core spinning,
  // taking it from the transfer being measured.
  while (job->state().isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (job->state().kind != TransferJob::State::Kind::finished) state.SkipWithError(job->state().message.c_str());
}

// kind: 0 small upload, 1 small download, 2 big upload, 3 big download.
void BM_SessionTransfer(benchmark::State& state, bool sftp) {
  const Server server{sftp};
  const int kind = static_cast<int>(state.range(0));
  const int parallel = static_cast<int>(state.range(1));
  Preferences::standard().setInteger(PreferenceKey::parallelTransfers, parallel);
  const std::string folder = kind < 2 ? "small" : "big";
  const bool upload = kind % 2 == 0;
  const fs::path downloads = scratch / ("down-" + server.label() + "-" + std::to_string(kind));
  fs::remove_all(downloads);
  fs::create_directories(downloads);
  fs::path seed = seeded(server);
  fs::path target = upload ? uploadFolder(server, "up-" + folder) : fs::path();

  ConnectionProfile profile = server.profile();
  profile.localFolder = upload ? sources().string() : downloads.string();
  auto client = ClientFactory::make(profile, server.password());
  client->connect();
  auto session = ConnectionSession::create(profile, server.password(), client, server.shown(server.base()));
  for (auto _ : state) {
    resetPeakMemory();
    auto start = Clock::now();
    if (upload) {
      FileItem item((sources() / folder).string(), std::nullopt, true, false, 0);
      session->transfers().startTransfer({item}, session->local(), session->remote(), server.shown(target), false);
    } else {
      FileItem item(server.shown(seed / folder), std::nullopt, true, false, 0);
      session->transfers().startTransfer({item}, session->remote(), session->local(), downloads.string(), false);
    }
    runJob(*session, state);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    double peak = peakMemoryMiB();
    report(state, kind, seconds, peak);
    results[server.label() + " " + kindName(kind)]
           ["velto " + std::to_string(TransferConnections::parallelTransferCount())] = {seconds, peak};
  }
  session->close();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  fs::remove_all(downloads);
  if (upload) fs::remove_all(target);
}

// The resident memory of a process and all its descendants, in KiB.
int64_t treeResidentKiB(pid_t pid) {
  int64_t total = 0;
  {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmRSS:")) total += std::stoll(line.substr(6));
  }
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) total += treeResidentKiB(child);
  }
  return total;
}

// lftp with a script file (the password stays out of the process list); the
// SFTP side checks the server's host key through ssh. Gives the child's
// seconds and peak memory.
Result runLftp(const Server& server, const std::string& command) {
  fs::path knownHosts = scratch / "known_hosts";
  {
    std::ifstream in(env("VELTO_SFTP_HOSTKEY_PUB"));
    std::string algorithm, blob;
    in >> algorithm >> blob;
    std::ofstream(knownHosts) << "[127.0.0.1]:" << server.port() << " " << algorithm << " " << blob << "\n";
  }
  fs::path script = scratch / "lftp-script";
  {
    int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::close(fd);
    std::ofstream out(script);
    out << "set cmd:fail-exit yes\nset net:max-retries 1\nset net:reconnect-interval-base 1\n";
    if (server.sftp)
      out << "set sftp:connect-program \"ssh -a -x -o StrictHostKeyChecking=yes -o UserKnownHostsFile="
          << knownHosts.string() << "\"\n";
    else
      out << "set ftp:passive-mode yes\nset ftp:ssl-allow no\n";
    out << "open -u " << server.user() << "," << server.password() << " -p " << server.port() << " "
        << (server.sftp ? "sftp" : "ftp") << "://127.0.0.1\n"
        << command << "\nquit\n";
  }
  std::string program = "/usr/bin/lftp";
  std::string flag = "-f";
  std::string path = script.string();
  std::vector<char*> args{program.data(), flag.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ) != 0)
    throw std::runtime_error("cannot start lftp");
  posix_spawn_file_actions_destroy(&actions);
  // The child's own peak can't be read from wait4: Linux counts the memory
  // the spawning process had before exec. So the resident memory of lftp and
  // its children (ssh) is sampled while it runs.
  int status = 0;
  int64_t peakKiB = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) break;
    peakKiB = std::max(peakKiB, treeResidentKiB(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(script);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("lftp failed: " + command);
  return {seconds, static_cast<double>(peakKiB) / 1024.0};
}

void BM_Lftp(benchmark::State& state, bool sftp) {
  const Server server{sftp};
  const int kind = static_cast<int>(state.range(0));
  const std::string folder = kind < 2 ? "small" : "big";
  const bool upload = kind % 2 == 0;
  const fs::path downloads = scratch / ("lftp-down-" + server.label() + "-" + std::to_string(kind));
  fs::remove_all(downloads);
  fs::path seed = seeded(server);
  fs::path target = upload ? uploadFolder(server, "lftp-up-" + folder) : fs::path();
  for (auto _ : state) {
    try {
      Result r = upload ? runLftp(server, "mirror -R --parallel=4 " + (sources() / folder).string() + " " +
                                              server.shown(target / folder))
                        : runLftp(server, "mirror --parallel=4 " + server.shown(seed / folder) + " " +
                                              (downloads / folder).string());
      report(state, kind, r.seconds, r.peakMiB);
      results[server.label() + " " + kindName(kind)]["lftp"] = r;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  fs::remove_all(downloads);
  if (upload) fs::remove_all(target);
}

void configure(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind", "parallel"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  for (int kind = 0; kind < 4; ++kind)
    for (int parallel : {1, 4, 8}) b->Args({kind, parallel});
}

void configureLftp(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kind"})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
  for (int kind = 0; kind < 4; ++kind) b->Args({kind});
}

void printTable() {
  std::printf("\n%d files of 8 KiB, one file of %lld MiB; seconds, MB/s, peak MiB; ratio = our time / lftp's\n",
              fileCount(), static_cast<long long>(bigBytes() >> 20));
  std::printf("%-22s %-8s %9s %9s %9s %9s %8s\n", "job", "tool", "seconds", "files/s", "MB/s", "peak MiB", "ratio");
  for (const auto& [job, byTool] : results) {
    const bool small = job.find("small") != std::string::npos;
    const double files = small ? fileCount() : 1;
    const double megabytes = (small ? fileCount() * 8192.0 : static_cast<double>(bigBytes())) / 1e6;
    auto lftp = byTool.find("lftp");
    for (const auto& [tool, r] : byTool) {
      std::string ratio = lftp == byTool.end() || tool == "lftp" ? "" : [&] {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", r.seconds / lftp->second.seconds);
        return std::string(text);
      }();
      std::printf("%-22s %-8s %9.2f %9.1f %9.1f %9.1f %8s\n", job.c_str(), tool.c_str(), r.seconds, files / r.seconds,
                  megabytes / r.seconds, r.peakMiB, ratio.c_str());
    }
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_SessionTransfer, ftp, false)->Apply(configure);
BENCHMARK_CAPTURE(BM_Lftp, ftp, false)->Apply(configureLftp);
BENCHMARK_CAPTURE(BM_SessionTransfer, sftp, true)->Apply(configure);
BENCHMARK_CAPTURE(BM_Lftp, sftp, true)->Apply(configureLftp);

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
  printTable();
  std::error_code ignored;
  for (bool sftp : {false, true}) fs::remove_all(Server{sftp}.base(), ignored);
  fs::remove_all(scratch, ignored);
  return 0;
}
