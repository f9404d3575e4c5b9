// WebDAV transfers through WebDAVClient against the curl command-line tool,
// on the same loopback server (run with the test servers' environment:
// eval "$(bash tests/servers/servers.sh env)"). One large file and many small
// files, each down and up. The large file's rows (BM_Paired*) alternate the
// client and curl from the same page-cache state and print min / median / max
// and their ratio (PairedRuns.h); a table of the small files' times follows.
// Sizes: VELTO_BENCH_MB (large file, default 1024; VELTO_BENCH_DAV_MB wins
// where set), VELTO_BENCH_DAV_FILES (small files, default 2000),
// VELTO_BENCH_DAV_SMALL_BYTES (default 4096). VELTO_BENCH_DAVS=1 runs over
// HTTPS with the server's certificate pinned.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "clients/webdav/WebDAVClient.h"
#include "model/Uuid.h"
#include "model/VeltoError.h"

// POSIX leaves it to the program to declare environ. Setup::curl hands it to the child, so curl
// runs with this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset and gives the fallback. Text that does not begin with a number
// reads as 0, not as the fallback.
int64_t envNumber(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// For settings that have no usable default: an unset or empty variable ends the process with
// status 2 before a transfer starts.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "%s is not set: eval \"$(bash tests/servers/servers.sh env)\" first\n", name);
    std::exit(2);
  }
  return v;
}

// The members initialize in declaration order, and some depend on earlier ones: port picks its
// variable by tls, so tls must stay above it. The constructor body then needs all of them to write
// the files and build the profile.
struct Setup {
  // The inner lookup supplies the fallback of the outer one. With VELTO_BENCH_MB=256 and no
  // VELTO_BENCH_DAV_MB this is 256 * 1024 * 1024 = 268435456 bytes.
  int64_t largeBytes = envNumber("VELTO_BENCH_DAV_MB", envNumber("VELTO_BENCH_MB", 1024)) * 1024 * 1024;
  bool tls = std::getenv("VELTO_BENCH_DAVS") && std::string(std::getenv("VELTO_BENCH_DAVS")) == "1";
  int64_t smallCount = envNumber("VELTO_BENCH_DAV_FILES", 2000);
  int64_t smallBytes = envNumber("VELTO_BENCH_DAV_SMALL_BYTES", 4096);
  int port = std::stoi(env(tls ? "VELTO_DAVS_PORT" : "VELTO_DAV_PORT"));
  std::string user = env("VELTO_DAV_USER");
  std::string password = env("VELTO_DAV_PASSWORD");
  fs::path serverRoot = env("VELTO_DAV_ROOT");
  std::string folder = "/bench-" + velto::newUuidText().substr(0, 8);  // remote
  fs::path local = fs::temp_directory_path() / ("velto-bench-webdav-" + velto::newUuidText().substr(0, 8));

  // The leading slash has to go: joining a path with an absolute one discards the left side, so
  // "/bench-x/small" would name a folder at the file system's root instead of one under
  // serverRoot.
  fs::path serverPath(const std::string& remote) const { return serverRoot / remote.substr(1); }
  std::string baseUrl() const { return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port); }
  velto::ConnectionProfile profile;
  std::string smallName(int64_t i) const { return "s" + std::to_string(i) + ".bin"; }

  Setup() {
    // Client and curl download into separate folders, so neither overwrites or reuses the other's
    // files.
    for (auto sub : {"large", "small", "down-client", "down-curl", "small-down-client", "small-down-curl"})
      fs::create_directories(local / sub);
    // The fixed seed gives the same bytes in each run, which keeps runs comparable. The chunk's
    // length is a multiple of 8, so the last 8-byte store ends exactly at its end.
    std::mt19937_64 gen(11);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = gen();
    {
      std::ofstream out(local / "large" / "large.bin", std::ios::binary);
      for (int64_t done = 0; done < largeBytes; done += static_cast<int64_t>(chunk.size())) {
        chunk[0] = static_cast<char>(done >> 20);  // no two MiB alike
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(chunk.size(), largeBytes - done)));
      }
    }
    for (int64_t i = 0; i < smallCount; ++i) {
      std::ofstream out(local / "small" / smallName(i), std::ios::binary);
      // Starting i % 1024 bytes into the chunk makes neighbouring files differ without generating
      // new data; s0 and s1024 start at the same place.
      out.write(chunk.data() + i % 1024, static_cast<std::streamsize>(smallBytes));
    }
    // The server's copy is placed straight into its data folder, owned by it.
    for (auto sub : {"", "/small", "/up-client", "/up-curl", "/small-up-client", "/small-up-curl"})
      fs::create_directories(serverPath(folder + sub));
    fs::copy_file(local / "large" / "large.bin", serverPath(folder + "/large.bin"));
    for (int64_t i = 0; i < smallCount; ++i)
      fs::copy_file(local / "small" / smallName(i), serverPath(folder + "/small/" + smallName(i)));
    if (passwd* pw = ::getpwnam("www-data"))
      for (auto& entry : fs::recursive_directory_iterator(serverPath(folder)))
        (void)::chown(entry.path().c_str(), pw->pw_uid, pw->pw_gid);
    (void)::chown(serverPath(folder).c_str(), ::getpwnam("www-data")->pw_uid, ::getpwnam("www-data")->pw_gid);
    profile = velto::ConnectionProfile("bench", tls ? velto::ProtocolType::webdavs : velto::ProtocolType::webdav,
                                       "127.0.0.1", port, user, false, "/", "");
    // A connect that succeeds leaves the profile as it is. The untrusted-certificate error carries
    // the fingerprint to pin; an error of another kind is passed on, since pinning would not cure
    // it.
    if (tls) {
      // Pin the certificate the server shows, as a user accepting it would.
      try {
        velto::WebDAVClient(profile, password).connect();
      } catch (const velto::VeltoError& error) {
        if (error.kind() != velto::VeltoError::Kind::untrustedCertificate) throw;
        profile.trustsInvalidCertificate = true;
        profile.trustedCertificate = error.fingerprint();
      }
    }
  }
  // Runs when the static in setup() is destroyed, which std::exit also does, so a failed check or
  // curl run still removes both folders. The error_code overloads keep remove_all from throwing
  // out of the destructor.
  ~Setup() {
    std::error_code ec;
    fs::remove_all(serverPath(folder), ec);
    fs::remove_all(local, ec);
  }

  // Builds a new client for each call. The paired rows call it inside the measured step, as curl
  // also starts afresh there; the small-file rows call it once and reuse the result.
  velto::WebDAVClient client() const { return velto::WebDAVClient(profile, password); }

  // Runs the curl tool once over a config file of transfers (one process, so
  // it keeps its connection as the client does).
  void curl(const std::string& config) const {
    // "fail" turns an HTTP error into a non-zero exit status, which the check after waitpid relies
    // on. The stream is a temporary, so the file is flushed and closed before curl is spawned.
    fs::path file = local / "curl.cfg";
    std::ofstream(file) << "silent\nshow-error\nfail\n"
                        << (tls ? "insecure\n" : "") << "user = \"" << user << ":" << password << "\"\n"
                        << config;
    std::string path = file.string();
    const char* argv[] = {"curl", "-K", path.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) std::exit(3);
    // waitpid collects the child and its status. A curl killed by a signal fails WIFEXITED, so it
    // is treated like a non-zero exit and ends the benchmark.
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(4);
    }
  }
};

// Built on first use, so the environment is read and the files are written when the first
// benchmark function runs, and all of them share the result.
Setup& setup() {
  static Setup instance;
  return instance;
}

// Maps scenario, then tool, to the mean seconds of one iteration. timed() fills it, and main()
// reads it after the benchmarks have run.
std::map<std::string, std::map<std::string, double>>& seconds() {
  static std::map<std::string, std::map<std::string, double>> table;
  return table;
}

// Times body itself and reports through SetIterationTime, so the benchmark must be registered with
// UseManualTime. Iterations of 2.0, 2.2 and 2.4 seconds store a mean of 2.2; a later run of the
// same scenario and tool overwrites it.
template <typename F>
void timed(benchmark::State& state, const std::string& scenario, const std::string& tool, int64_t bytes, int64_t items,
           F&& body) {
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    body();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    total += s;
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * items);
  seconds()[scenario][tool] = total / static_cast<double>(state.iterations());
}

// Ends the process with status 5, so a truncated transfer cannot show up as a fast one.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::exit(5);
  }
}

std::string rowName(const Setup& s, const char* what) {
  return std::string(s.tls ? "webdav https " : "webdav http ") + what;
}

// The lambdas capture this function's locals by reference, so they are valid only until it
// returns; runPaired has to be done with them by then.
void BM_PairedGet(benchmark::State& state) {
  auto& s = setup();
  auto target = s.local / "down-client" / "large.bin";
  auto peerTarget = s.local / "down-curl" / "large.bin";
  velto::bench::PairedRow row;
  row.name = rowName(s, "get");
  row.bytes = s.largeBytes;
  row.project = [&] {
    s.client().download(s.folder + "/large.bin", target, nullptr);
    check(static_cast<int64_t>(fs::file_size(target)) == s.largeBytes, "large download size");
  };
  row.peer = [&] {
    s.curl("url = \"" + s.baseUrl() + s.folder + "/large.bin\"\noutput = \"" + peerTarget.string() + "\"\n");
  };
  row.cleanUp = [&] {
    fs::remove(target);
    fs::remove(peerTarget);
  };
  // The file to warm is the one being read: the server's copy for a download, the local original
  // for an upload.
  row.warm = {s.serverPath(s.folder + "/large.bin")};
  velto::bench::runPaired(state, row);
}

void BM_PairedPut(benchmark::State& state) {
  auto& s = setup();
  velto::bench::PairedRow row;
  row.name = rowName(s, "put");
  row.bytes = s.largeBytes;
  row.project = [&] {
    s.client().upload(s.local / "large" / "large.bin", s.folder + "/up-client/large.bin", nullptr);
    check(static_cast<int64_t>(fs::file_size(s.serverPath(s.folder + "/up-client/large.bin"))) == s.largeBytes,
          "large upload size");
  };
  // The server's reply goes to /dev/null, because curl would otherwise print it to standard output
  // among the results.
  row.peer = [&] {
    s.curl("upload-file = \"" + (s.local / "large" / "large.bin").string() + "\"\nurl = \"" + s.baseUrl() + s.folder +
           "/up-curl/large.bin\"\noutput = \"/dev/null\"\n");
  };
  // Deletes straight from the server's folder, without a WebDAV request. Removing a file that is
  // not there is no error, so this works whichever side has run.
  row.cleanUp = [&] {
    fs::remove(s.serverPath(s.folder + "/up-client/large.bin"));
    fs::remove(s.serverPath(s.folder + "/up-curl/large.bin"));
  };
  row.warm = {s.local / "large" / "large.bin"};
  velto::bench::runPaired(state, row);
}

void BM_SmallDownload_Client(benchmark::State& state) {
  auto& s = setup();
  // Created outside the timed body, so one client serves all files in all three iterations; later
  // iterations write over the files of the first.
  auto client = s.client();
  timed(state, "small downloads", "client", s.smallCount * s.smallBytes, s.smallCount, [&] {
    for (int64_t i = 0; i < s.smallCount; ++i)
      client.download(s.folder + "/small/" + s.smallName(i), s.local / "small-down-client" / s.smallName(i), nullptr);
  });
}

void BM_SmallDownload_Curl(benchmark::State& state) {
  auto& s = setup();
  // The list of transfers is assembled before timing starts. Writing the config file and starting
  // curl happen inside Setup::curl and do count.
  std::string config;
  for (int64_t i = 0; i < s.smallCount; ++i)
    config += "url = \"" + s.baseUrl() + s.folder + "/small/" + s.smallName(i) + "\"\noutput = \"" +
              (s.local / "small-down-curl" / s.smallName(i)).string() + "\"\n";
  timed(state, "small downloads", "curl", s.smallCount * s.smallBytes, s.smallCount, [&] { s.curl(config); });
}

void BM_SmallUpload_Client(benchmark::State& state) {
  auto& s = setup();
  auto client = s.client();
  timed(state, "small uploads", "client", s.smallCount * s.smallBytes, s.smallCount, [&] {
    for (int64_t i = 0; i < s.smallCount; ++i)
      client.upload(s.local / "small" / s.smallName(i), s.folder + "/small-up-client/" + s.smallName(i), nullptr);
  });
}

void BM_SmallUpload_Curl(benchmark::State& state) {
  auto& s = setup();
  std::string config;
  // Each upload brings its own output line, because curl pairs outputs with URLs one by one.
  for (int64_t i = 0; i < s.smallCount; ++i)
    config += "upload-file = \"" + (s.local / "small" / s.smallName(i)).string() + "\"\nurl = \"" + s.baseUrl() +
              s.folder + "/small-up-curl/" + s.smallName(i) + "\"\noutput = \"/dev/null\"\n";
  timed(state, "small uploads", "curl", s.smallCount * s.smallBytes, s.smallCount, [&] { s.curl(config); });
}

// Small-file rows repeat three times for timed() to average. The paired rows ask for one
// iteration, as their spread comes from runPaired.
#define VELTO_DAV_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PairedGet)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PairedPut)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
VELTO_DAV_BENCH(BM_SmallDownload_Client);
VELTO_DAV_BENCH(BM_SmallDownload_Curl);
VELTO_DAV_BENCH(BM_SmallUpload_Client);
VELTO_DAV_BENCH(BM_SmallUpload_Curl);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%-16s %12s %12s %8s\n", "scenario", "client s", "curl s", "ratio");
  for (auto& [scenario, tools] : seconds()) {
    // A benchmark filter can leave out one of the tools; without both times there is no ratio to
    // print.
    if (!tools.count("client") || !tools.count("curl")) continue;
    // For example, 1.5 seconds for the client and 2.0 for curl print a ratio of 0.75.
    std::printf("%-16s %12.3f %12.3f %8.2f\n", scenario.c_str(), tools["client"], tools["curl"],
                tools["client"] / tools["curl"]);
  }
  std::printf("(ratio = client time / curl time; below 1 the client is faster)\n");
  return 0;
}
