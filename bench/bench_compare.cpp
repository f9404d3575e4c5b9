// Folder comparison against the real SFTP server, and the hashing path
// beside `sha256sum` on the same data.
//
// Run with the test servers' environment:
//   eval "$(bash tests/servers/servers.sh env)"; build/bench/bench_compare
// Size: VELTO_BENCH_FILES files in the trees (default 50000, in folders of
// 500), VELTO_BENCH_MB megabytes for the hashing file (default 256).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "clients/LocalFileSystem.h"
#include "clients/sftp/SFTPFileClient.h"
#include "engines/compare/FolderComparer.h"

namespace {

using namespace velto;

// An empty value counts as unset. The process ends with status 2 in both cases, so a caller such
// as std::stoi in sftpClient() never gets an empty string.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    std::fprintf(stderr, "%s is not set: eval \"$(bash tests/servers/servers.sh env)\" first\n", name);
    std::exit(2);
  }
  return value;
}

// The fallback covers only an unset or empty variable. Text without leading digits goes through
// atoll and gives 0, so VELTO_BENCH_FILES=abc means no files rather than 50000.
int64_t envNumber(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoll(value) : fallback;
}

// Keeps the first two fields of a public key line and drops what follows: "ssh-ed25519 AAAA host"
// becomes "ssh-ed25519 AAAA".
std::string keyTextOf(const std::string& pubFile) {
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

std::unique_ptr<SFTPFileClient> sftpClient() {
  ConnectionProfile profile("bench", ProtocolType::sftp, env("VELTO_HOST"), std::stoi(env("VELTO_SFTP_PORT")),
                            env("VELTO_SFTP_USER"), false, "", "");
  // The expected host key comes from the server's own public key file, and it has to be in the
  // profile before the client is built from it.
  profile.trustedHostKey = keyTextOf(env("VELTO_SFTP_HOSTKEY_PUB"));
  auto client = std::make_unique<SFTPFileClient>(profile, env("VELTO_SFTP_PASSWORD"));
  client->connect();
  return client;
}

void writeWithTime(const std::filesystem::path& path, const std::string& content, time_t seconds) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // Access and modification time get the same whole second. The stream's block has ended by now; a
  // buffer flushed after this call would set the modification time to the present again.
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The two trees: equal names, sizes and times, so that the comparison is the
// walk itself (listings and classification), not hashing.
struct Trees {
  std::filesystem::path local;
  std::filesystem::path remote;
  int64_t files = 0;

  Trees() {
    files = envNumber("VELTO_BENCH_FILES", 50000);
    local = std::filesystem::temp_directory_path() / "velto-bench-compare-local";
    // The remote tree is written straight into the directory the server serves, not over SFTP, so
    // the benchmark has to run on the server's machine.
    remote = std::filesystem::path(env("VELTO_SFTP_ROOT")) / "velto-bench-compare";
    for (const auto& root : {local, remote}) {
      // Leftovers of an interrupted run with more files would otherwise be compared too.
      std::filesystem::remove_all(root);
      for (int64_t i = 0; i < files; ++i) {
        // Files 0 to 499 go to folder0, file 1234 to folder2. The folder is created at its first
        // file, so 50000 files make 100 folders.
        auto folder = root / ("folder" + std::to_string(i / 500));
        if (i % 500 == 0) std::filesystem::create_directories(folder);
        // Name, content and time depend on the index alone, which keeps the two trees equal.
        writeWithTime(folder / ("file" + std::to_string(i) + ".txt"), "content " + std::to_string(i), 1700000000);
      }
    }
  }
  ~Trees() {
    std::filesystem::remove_all(local);
    std::filesystem::remove_all(remote);
  }
};

void BM_CompareTreesOverSFTP(benchmark::State& state) {
  // Built on the first entry, before the timed loop, and removed when the process exits.
  static Trees trees;
  // Connecting here keeps the handshake out of the measured time.
  auto client = sftpClient();
  LocalFileSystem local("/");
  size_t entries = 0;
  for (auto _ : state) {
    // The remote tree's absolute path on this machine is also the path asked of the server, so the
    // server must show the same path to its client.
    auto result =
        FolderComparer::compare(trees.local.string(), local, trees.remote.string(), *client, "", nullptr, "", {});
    entries = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["files"] = static_cast<double>(trees.files);
  state.counters["entries"] = static_cast<double>(entries);
  // kIsRate divides the total by the elapsed time: 50000 files in 3 iterations count as 150000
  // files over the whole run.
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(trees.files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time, since waiting for the server uses hardly any CPU time in this process.
BENCHMARK(BM_CompareTreesOverSFTP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One file for the hashing path, on the local disk and on the server.
struct HashData {
  std::filesystem::path local;
  std::filesystem::path remote;
  int64_t bytes = 0;
  HashData() {
    // The default of 256 gives 268435456 bytes, a whole number of the 1 MiB chunks written below,
    // so the file has exactly this size.
    bytes = envNumber("VELTO_BENCH_MB", 256) * 1024 * 1024;
    local = std::filesystem::temp_directory_path() / "velto-bench-hash.bin";
    remote = std::filesystem::path(env("VELTO_SFTP_ROOT")) / "velto-bench-hash.bin";
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    // The fixed seed gives the same data in every run.
    std::mt19937_64 gen(7);
    std::string chunk(1 << 20, '\0');
    for (int64_t done = 0; done < bytes; done += static_cast<int64_t>(chunk.size())) {
      for (size_t i = 0; i < chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = gen();
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    // Closed before the copy, as bytes still in the stream's buffer would be missing from the
    // server's file.
    out.close();
    std::filesystem::copy_file(local, remote, std::filesystem::copy_options::overwrite_existing);
  }
  ~HashData() {
    std::filesystem::remove(local);
    std::filesystem::remove(remote);
  }
};

// The file is made when the first hashing benchmark asks for it and is shared by the others, so a
// run filtered to the tree comparison doesn't write it.
HashData& hashData() {
  static HashData data;
  return data;
}

void BM_HashLocalFile(benchmark::State& state) {
  auto& data = hashData();
  LocalFileSystem local("/");
  for (auto _ : state) benchmark::DoNotOptimize(FolderComparer::hash(data.local.string(), local));
  state.SetBytesProcessed(state.iterations() * data.bytes);
}
BENCHMARK(BM_HashLocalFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sumCommand(benchmark::State& state) {
  auto& data = hashData();
  // The quotes keep a temporary path with spaces in one argument.
  const std::string command = "sha256sum '" + data.local.string() + "' > /dev/null";
  // Each iteration also pays for starting a shell and the command, a fixed cost that weighs less
  // the larger the file is.
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(state.iterations() * data.bytes);
}
BENCHMARK(BM_Sha256sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

// A server file: downloaded over SFTP into a scratch file, then hashed.
void BM_HashServerFileOverSFTP(benchmark::State& state) {
  auto& data = hashData();
  // One connection serves all iterations and is set up outside the timed loop.
  auto client = sftpClient();
  for (auto _ : state) benchmark::DoNotOptimize(FolderComparer::hash(data.remote.string(), *client));
  state.SetBytesProcessed(state.iterations() * data.bytes);
}
BENCHMARK(BM_HashServerFileOverSFTP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
