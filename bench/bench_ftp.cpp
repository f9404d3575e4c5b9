// The FTP client against the curl command-line tool on the same loopback
// server: one large file and many small files, each downloaded and uploaded.
// The large file's rows (BM_Paired*) alternate the client and curl from the
// same page-cache state and print min / median / max and their ratio
// (PairedRuns.h); the small files' times and ratio are printed at the end.
//
// Server: the pure-ftpd test server from `tests/servers/servers.sh env`
// (VELTO_BENCH_SERVER=list takes the vsftpd one). VELTO_BENCH_MB sets the
// large file's size (default 1024), VELTO_BENCH_FILES the number of small
// files (default 2000, 4 KiB each), VELTO_BENCH_FTPS=1 runs over explicit TLS
// with the server's certificate pinned. Local files: VELTO_BENCH_DIR (/tmp).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "PairedRuns.h"
#include "clients/ftp/FTPClient.h"
#include "model/VeltoError.h"

namespace fs = std::filesystem;

namespace {

// An empty value counts as unset. Nothing ends the process here: a missing server shows up later
// as port 0.
std::string env(const char* name, const std::string& fallback = {}) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The settings of one run, read from the environment, with the paths built from them. Members are
// initialized in the order of declaration, so `list` has to stay above the members that use it to
// choose between the two servers' variables.
struct Setup {
  bool list = env("VELTO_BENCH_SERVER") == "list";
  bool tls = env("VELTO_BENCH_FTPS") == "1";
  // Port 0 stands for "no server". setup() then prepares nothing, and the benchmarks report an
  // error instead of connecting.
  int port = std::stoi(env(list ? "VELTO_FTP_LIST_PORT" : "VELTO_FTP_MLSD_PORT", "0"));
  std::string user = env(list ? "VELTO_VSFTP_USER" : "VELTO_FTP_USER");
  std::string password = env(list ? "VELTO_VSFTP_PASSWORD" : "VELTO_FTP_PASSWORD");
  fs::path root = env(list ? "VELTO_FTP_LIST_ROOT" : "VELTO_FTP_MLSD_ROOT");
  std::string owner = env(list ? "VELTO_FTP_LIST_OWNER" : "VELTO_FTP_MLSD_OWNER");
  // The default of 1024 gives 1073741824 bytes.
  int64_t largeBytes = std::stoll(env("VELTO_BENCH_MB", "1024")) * 1024 * 1024;
  int smallCount = std::stoi(env("VELTO_BENCH_FILES", "2000"));
  static constexpr size_t smallBytes = 4096;

  // The process id keeps the folders of runs at the same time apart, here on the server and below
  // on the local side.
  std::string folder = "velto-bench-" + std::to_string(::getpid());
  fs::path local = fs::path(env("VELTO_BENCH_DIR", "/tmp")) / ("velto-bench-ftp-" + std::to_string(::getpid()));

  fs::path largeSource() const { return local / "large.bin"; }
  fs::path smallSource(int i) const { return local / "small" / ("f" + std::to_string(i) + ".bin"); }
  // The path as the server shows it: for process 42, "up/a" becomes "/velto-bench-42/up/a". It
  // matches `root / folder` on disk only while the server presents `root` as "/".
  std::string remote(const std::string& name) const { return "/" + folder + "/" + name; }
  std::string curlURL(const std::string& name) const {
    // curl takes the path of an FTP URL relative to the login folder. The encoded slash %2F makes
    // it absolute, so curl and the client address the same files.
    return "ftp://127.0.0.1:" + std::to_string(port) + "/%2F" + folder + "/" + name;
  }

  // Under TLS each call makes one extra connection to learn the certificate's fingerprint; plain
  // FTP returns the profile at once.
  velto::ConnectionProfile profile() const {
    velto::ConnectionProfile p("bench", tls ? velto::ProtocolType::ftps : velto::ProtocolType::ftp, "127.0.0.1", port,
                               user, false, "", "");
    if (tls) {
      // Pin the certificate the server shows, as a user accepting it would.
      try {
        velto::FTPClient(p, password).connect();
      } catch (const velto::VeltoError& error) {
        // Only the refusal of an unknown certificate is expected here. Other errors, such as a
        // wrong password, go on to the caller.
        if (error.kind() != velto::VeltoError::Kind::untrustedCertificate) throw;
        p.trustsInvalidCertificate = true;
        p.trustedCertificate = error.fingerprint();
      }
    }
    return p;
  }

  // Creates the local sources, copies them into the server's "down" folder and leaves "up" empty
  // for the uploads. "got" receives the downloads.
  void prepare() const {
    fs::create_directories(local / "small");
    fs::create_directories(local / "got");
    std::mt19937_64 gen(7);
    {
      // The block closes the stream before the file is copied to the server's folder, which would
      // otherwise lack the buffered end.
      std::ofstream out(largeSource(), std::ios::binary | std::ios::trunc);
      std::string chunk(1 << 20, '\0');
      for (int64_t done = 0; done < largeBytes; done += static_cast<int64_t>(chunk.size())) {
        for (size_t i = 0; i < chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = gen();
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(chunk.size(), largeBytes - done)));
      }
    }
    std::string small(smallBytes, '\0');
    for (int i = 0; i < smallCount; ++i) {
      // Each 4096-byte file takes 512 draws of 8 bytes, so the files differ from one another.
      for (size_t k = 0; k < small.size(); k += 8) *reinterpret_cast<uint64_t*>(&small[k]) = gen();
      std::ofstream(smallSource(i), std::ios::binary).write(small.data(), static_cast<std::streamsize>(small.size()));
    }
    // The download sources are put into the server's folder directly.
    fs::path server = root / folder;
    fs::create_directories(server / "down");
    fs::create_directories(server / "up");
    fs::copy_file(largeSource(), server / "down" / "large.bin", fs::copy_options::overwrite_existing);
    for (int i = 0; i < smallCount; ++i)
      fs::copy_file(smallSource(i), server / "down" / smallSource(i).filename(), fs::copy_options::overwrite_existing);
    // The copies belong to the user running the benchmark, while the server works under its own
    // account and must be able to write into "up". It runs after the copies so that they change
    // owner too.
    std::string chown = "chown -R '" + owner + "' '" + server.string() + "'";
    // A failure is only reported, and the run goes on; uploads may then be refused by the server.
    if (std::system(chown.c_str()) != 0) std::cerr << "chown failed\n";
  }

  void cleanUp() const {
    // With an error code remove_all doesn't throw, so a failure at the first folder doesn't keep
    // the second from being removed.
    std::error_code ec;
    fs::remove_all(root / folder, ec);
    fs::remove_all(local, ec);
  }

  // A curl config file: credentials, options and one url/output or upload pair per transfer.
  std::string curlConfig(const std::string& name) const {
    // An existing file of this name is overwritten, so callers append their transfers to a fresh
    // set of options.
    fs::path path = local / name;
    std::ofstream out(path);
    // singlecwd makes curl change to the target folder in one step instead of one command per path
    // level.
    out << "silent\nshow-error\nftp-method = singlecwd\nuser = \"" << user << ":" << password << "\"\n";
    // ssl-reqd makes curl fail rather than fall back to plain FTP, insecure skips its certificate
    // check, and the last two options hold it to TLS 1.2.
    if (tls) out << "ssl-reqd\ninsecure\ntlsv1.2\ntls-max = 1.2\n";
    // The stream closes as the function returns, before the caller opens the file again to append.
    return path.string();
  }
};

// Prepared once, on the first call, and only if both port and root are known. The benchmarks call
// it before their timed part, so creating the files isn't measured.
const Setup& setup() {
  static Setup s = [] {
    Setup made;
    if (made.port != 0 && !made.root.empty()) made.prepare();
    return made;
  }();
  return s;
}

// Filled by timed() and read by main() after all benchmarks have run; a later iteration overwrites
// the earlier one.
std::map<std::string, double> seconds;  // last iteration's time per benchmark

// ru_maxrss is in KiB on Linux and is a high-water mark that never falls. RUSAGE_SELF leaves out
// child processes, so curl's memory doesn't appear in it.
long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs the body once per iteration and stores its time under the key for the final table. A false
// result marks the benchmark as failed, while an exception from the body passes through.
template <typename Body>
void timed(benchmark::State& state, const std::string& key, int64_t bytes, Body body) {
  const auto& s = setup();
  if (s.port == 0) {
    state.SkipWithError("no server: eval \"$(bash tests/servers/servers.sh env)\" first");
    return;
  }
  // The growth counts only beyond the highest peak so far: if an earlier benchmark reached 90 MiB
  // and this one needs 60, it shows 0.
  long before = peakRssKiB();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!body()) {
      state.SkipWithError("transfer failed");
      // After SkipWithError inside the loop, the function has to leave the loop itself.
      return;
    }
    seconds[key] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["peakRssGrowthKiB"] = static_cast<double>(peakRssKiB() - before);
}

// True only if the shell could be started and the command ended with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string rowName(const Setup& s, const char* what) {
  return std::string(s.tls ? "ftps " : "ftp ") + what + (s.list ? ", vsftpd" : ", pure-ftpd");
}

void BM_PairedGet(benchmark::State& state) {
  const auto& s = setup();
  // Checked before the config file is written, because without a server the local folder was never
  // created.
  if (s.port == 0) return state.SkipWithError("no server: eval \"$(bash tests/servers/servers.sh env)\" first");
  std::string config = s.curlConfig("large-down.cfg");
  // Appends one url/output pair to the shared options. curl writes to a name of its own, so the
  // two downloads don't overwrite each other.
  std::ofstream(config, std::ios::app) << "url = \"" << s.curlURL("down/large.bin") << "\"\noutput = \""
                                       << (s.local / "got" / "large-curl.bin").string() << "\"\n";
  velto::bench::PairedRow row;
  row.name = rowName(s, "get");
  row.bytes = s.largeBytes;
  // Each run builds a new client, as each curl run is a new process, so neither inherits a
  // connection from the round before.
  row.project = [&] {
    velto::FTPClient client(s.profile(), s.password);
    client.download(s.remote("down/large.bin"), s.local / "got" / "large.bin", nullptr);
    // A file of the wrong size fails the run, so a broken transfer can't pass for a fast one.
    if (fs::file_size(s.local / "got" / "large.bin") != static_cast<uintmax_t>(s.largeBytes))
      throw std::runtime_error("short download");
  };
  row.peer = [&] {
    if (!run("curl -K '" + config + "'")) throw std::runtime_error("curl failed");
  };
  // Both files are removed, though only one may exist at the time; removing a missing file is no
  // error.
  row.cleanUp = [&] {
    fs::remove(s.local / "got" / "large.bin");
    fs::remove(s.local / "got" / "large-curl.bin");
  };
  // A download reads the server's copy, so that is the file whose cache state matters.
  // BM_PairedPut names the local source instead.
  row.warm = {s.root / s.folder / "down" / "large.bin"};
  velto::bench::runPaired(state, row);
}

void BM_PairedPut(benchmark::State& state) {
  const auto& s = setup();
  if (s.port == 0) return state.SkipWithError("no server: eval \"$(bash tests/servers/servers.sh env)\" first");
  std::string config = s.curlConfig("large-up.cfg");
  // For an upload, upload-file names the local source and url the target on the server.
  std::ofstream(config, std::ios::app) << "upload-file = \"" << s.largeSource().string() << "\"\nurl = \""
                                       << s.curlURL("up/large-curl.bin") << "\"\n";
  velto::bench::PairedRow row;
  row.name = rowName(s, "put");
  row.bytes = s.largeBytes;
  row.project = [&] {
    velto::FTPClient client(s.profile(), s.password);
    client.upload(s.largeSource(), s.remote("up/large.bin"), nullptr);
  };
  row.peer = [&] {
    if (!run("curl -K '" + config + "'")) throw std::runtime_error("curl failed");
  };
  // The uploads are deleted directly in the server's directory, without an FTP command.
  row.cleanUp = [&] {
    fs::remove(s.root / s.folder / "up" / "large.bin");
    fs::remove(s.root / s.folder / "up" / "large-curl.bin");
  };
  row.warm = {s.largeSource()};
  velto::bench::runPaired(state, row);
}

// One client transfers the files one after another. Building it and its profile belongs to the
// measured time, just as process start and login do for curl. The default of 2000 files makes
// 8192000 bytes.
void BM_ClientDownloadSmall(benchmark::State& state) {
  const auto& s = setup();
  timed(state, "ClientDownloadSmall", static_cast<int64_t>(s.smallCount * Setup::smallBytes), [&] {
    velto::FTPClient client(s.profile(), s.password);
    for (int i = 0; i < s.smallCount; ++i) {
      auto name = s.smallSource(i).filename().string();
      client.download(s.remote("down/" + name), s.local / "got" / name, nullptr);
    }
    return true;
  });
}

void BM_CurlDownloadSmall(benchmark::State& state) {
  const auto& s = setup();
  // All transfers go into one config file, so a single curl process handles them, as a single
  // client does above.
  std::string config = s.curlConfig("small-down.cfg");
  {
    std::ofstream out(config, std::ios::app);
    for (int i = 0; i < s.smallCount; ++i) {
      auto name = s.smallSource(i).filename().string();
      // The prefix keeps curl's files apart from the client's: f0.bin arrives as cf0.bin.
      out << "url = \"" << s.curlURL("down/" + name) << "\"\noutput = \"" << (s.local / "got" / ("c" + name)).string()
          << "\"\n";
    }
  }
  timed(state, "CurlDownloadSmall", static_cast<int64_t>(s.smallCount * Setup::smallBytes),
        [&] { return run("curl -K '" + config + "'"); });
}

// The counterpart of BM_ClientDownloadSmall, with the local sources sent to the server's "up"
// folder.
void BM_ClientUploadSmall(benchmark::State& state) {
  const auto& s = setup();
  timed(state, "ClientUploadSmall", static_cast<int64_t>(s.smallCount * Setup::smallBytes), [&] {
    velto::FTPClient client(s.profile(), s.password);
    for (int i = 0; i < s.smallCount; ++i)
      client.upload(s.smallSource(i), s.remote("up/" + s.smallSource(i).filename().string()), nullptr);
    return true;
  });
}

void BM_CurlUploadSmall(benchmark::State& state) {
  const auto& s = setup();
  std::string config = s.curlConfig("small-up.cfg");
  {
    // The config is completed and closed before timed() starts, so only the curl run itself is
    // measured.
    std::ofstream out(config, std::ios::app);
    for (int i = 0; i < s.smallCount; ++i)
      out << "upload-file = \"" << s.smallSource(i).string() << "\"\nurl = \""
          << s.curlURL("up/c" + s.smallSource(i).filename().string()) << "\"\n";
  }
  timed(state, "CurlUploadSmall", static_cast<int64_t>(s.smallCount * Setup::smallBytes),
        [&] { return run("curl -K '" + config + "'"); });
}

}  // namespace

// A single iteration, because runPaired does the alternating runs itself; UseManualTime takes the
// time set by the code instead of the loop's own.
BENCHMARK(BM_PairedGet)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PairedPut)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();
// Two iterations: the second writes over the files of the first, and its time is the one that
// stays in `seconds`.
BENCHMARK(BM_ClientDownloadSmall)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CurlDownloadSmall)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ClientUploadSmall)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CurlUploadSmall)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown option ends the program before setup() is called, so no files are created for it.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto& s = setup();
  std::printf("\n%s%s, large file %lld MiB, %d small files of %zu bytes (last iteration each)\n",
              s.list ? "vsftpd" : "pure-ftpd", s.tls ? " over TLS" : "", static_cast<long long>(s.largeBytes >> 20),
              s.smallCount, Setup::smallBytes);
  std::printf("(the large file's rows are printed by BM_Paired* above)\n");
  std::printf("%-16s %12s %12s %14s\n", "case", "client s", "curl s", "client/curl");
  for (const char* what : {"DownloadSmall", "UploadSmall"}) {
    // A benchmark that was filtered out or failed before finishing an iteration has no entry, and
    // its row is left out.
    if (!seconds.count(std::string("Client") + what)) continue;
    auto key = [&](const char* who) { return std::string(who) + what; };
    double client = seconds[key("Client")], curl = seconds[key("Curl")];
    // The ratio is client time over curl time: 1.5 s against 2.0 s gives 0.75, so below 1 the
    // client is faster. If curl didn't run, its time reads as 0 and the ratio is printed as 0.00.
    std::printf("%-16s %12.3f %12.3f %14.2f\n", what, client, curl, curl > 0 ? client / curl : 0.0);
  }
  // The same condition as in setup(), so folders are removed only if this run prepared them.
  if (s.port != 0 && !s.root.empty()) s.cleanUp();
  return 0;
}
