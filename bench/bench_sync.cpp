// Sync passes against the SFTP test server beside rclone copying the same
// tree to the same server. The first pass uploads the whole tree; the second
// runs over the unchanged trees with the first pass's baseline and hash cache.
// Size: VELTO_BENCH_FILES (default 20000) files of 1-4 KiB in folders of 100.
// Endpoints: VELTO_BENCH_ENDPOINTS SFTP connections (default 4, like
// rclone's --transfers default). Tree: VELTO_BENCH_DIR (default /tmp).
// Needs the servers script's environment (eval "$(tests/servers/servers.sh env)").
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "clients/LocalFileSystem.h"
#include "clients/sftp/SFTPFileClient.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/SyncEngine.h"
#include "model/Uuid.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the variable's value, treating an empty one like an unset one. With no fallback it
// throws, so a missing server setting stops the run at its first use.
std::string env(const char* name, const char* fallback = nullptr) {
  const char* value = std::getenv(name);
  if (value && *value) return value;
  if (fallback) return fallback;
  throw std::runtime_error(std::string(name) + " is not set: eval \"$(bash tests/servers/servers.sh env)\" first");
}

int fileCount() { return std::stoi(env("VELTO_BENCH_FILES", "20000")); }
int endpointCount() { return std::stoi(env("VELTO_BENCH_ENDPOINTS", "4")); }

// The local tree, made once per size and reused by later runs.
fs::path sourceTree() {
  int files = fileCount();
  fs::path root = fs::path(env("VELTO_BENCH_DIR", "/tmp")) / ("velto-bench-sync-" + std::to_string(files));
  // The marker sits beside the tree, not inside it, so it is never copied with it. It is written
  // after the last file, so a tree without it may be half built and is wiped and made again.
  fs::path done = root.string() + ".complete";
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  // The fixed seed gives every rebuild the same file sizes and contents, which keeps runs
  // comparable.
  std::mt19937 gen(11);
  std::string bytes(4096, '\0');
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (int i = 0; i < files; ++i) {
    // File 12345 goes to d12/s3/f12345.dat: 12345 / 1000 is 12, and 123 % 10 is 3. Its folder was
    // created at i = 12300, the first of that hundred.
    fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
    if (i % 100 == 0) fs::create_directories(folder);
    // Sizes run from 1024 to 4095, so the 4096-byte buffer always holds a whole file.
    size_t size = 1024 + gen() % 3072;
    for (size_t b = 0; b < size; ++b) bytes[b] = static_cast<char>(gen());
    fs::path file = folder / ("f" + std::to_string(i) + ".dat");
    // The temporary stream closes at the end of this statement. The bytes must be flushed before
    // the modification time is set, or a later write would replace it.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    fs::last_write_time(file, old);
  }
  std::ofstream{done};
  return root;
}

// A fresh folder in the server's data root, owned by the SFTP user.
std::string freshServerFolder(const std::string& label) {
  // The random suffix keeps runs with the same label apart. Only the last folder level is created,
  // so the data root must already exist.
  std::string path = env("VELTO_SFTP_ROOT") + "/bench-" + label + "-" + velto::newUuidText().substr(0, 8);
  fs::create_directory(path);
  if (passwd* pw = ::getpwnam(env("VELTO_SFTP_USER").c_str())) {
    if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown " + path);
  }
  return path;
}

// Keeps the first two fields of a public key file, the algorithm and the key, and drops a trailing
// comment. The profile and the known_hosts lines both use this form.
std::string hostKey(const char* pubFile = "VELTO_SFTP_HOSTKEY_PUB") {
  std::ifstream in(env(pubFile));
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

// Opens one connection per endpoint from the same profile. Callers do this before their timed
// passes, so connecting is not part of the sync times.
std::vector<std::shared_ptr<velto::FileSystemClient>> connectRemotes() {
  velto::ConnectionProfile profile("bench", velto::ProtocolType::sftp, env("VELTO_HOST"),
                                   std::stoll(env("VELTO_SFTP_PORT")), env("VELTO_SFTP_USER"), false, "", "");
  profile.trustedHostKey = hostKey();
  std::vector<std::shared_ptr<velto::FileSystemClient>> remotes;
  for (int i = 0; i < endpointCount(); ++i) {
    auto client = std::make_shared<velto::SFTPFileClient>(profile, env("VELTO_SFTP_PASSWORD"));
    client->connect();
    remotes.push_back(client);
  }
  return remotes;
}

// Keys are "first" and "second" for the sync, and names from rcloneName for rclone. A benchmark
// that did not run leaves no entry, and main skips its row.
std::map<std::string, double> seconds;  // by benchmark, for the ratios

// What one pass hands to the next. A new state stands for a first sync; passing the same one again
// gives a pass that knows the earlier result.
struct SyncState {
  std::string remoteRoot;
  velto::HashCache cache;
  velto::SyncBaseline baseline;
};

// All values are seconds. All zeros mean that no complete copy phase was seen.
struct Phases {
  double firstComparison = 0, copying = 0, secondComparison = 0;
};

// One upload pass; the phases are told apart by the progress texts: the
// comparison reports paths, the batch reports "Copying ...".
double syncPass(SyncState& state, const std::vector<std::shared_ptr<velto::FileSystemClient>>& remotes, int64_t& copied,
                Phases& phases) {
  auto tree = sourceTree();
  auto local = std::make_shared<velto::LocalFileSystem>(tree.string());
  auto start = Clock::now();
  std::optional<Clock::time_point> copyStart, copyEnd;
  auto onProgress = [&](const std::string& text) {
    // Matches only at the start of the text, so a path containing "Copying " further in does not
    // count.
    if (text.rfind("Copying ", 0) == 0) {
      copyStart = Clock::now();
    } else if (copyStart && !copyEnd) {
      // The first other text after copying marks the start of the second comparison. Later texts
      // leave this time alone.
      copyEnd = Clock::now();
    }
  };
  auto outcome = velto::SyncEngine::run(tree.string(), state.remoteRoot, velto::SyncDirection::upload, "", local,
                                        remotes, state.baseline, &state.cache, onProgress);
  auto end = Clock::now();
  auto secondsBetween = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  // With the start at 0 s, copying from 2 s to 9 s and the end at 10 s, the phases are 2, 7 and 1.
  // A pass without a copy lacks these marks and gets zeros.
  if (copyStart && copyEnd) {
    phases = {secondsBetween(start, *copyStart), secondsBetween(*copyStart, *copyEnd), secondsBetween(*copyEnd, end)};
  } else {
    phases = {};
  }
  // The next pass with this state starts from the new baseline. The cache needs no such step,
  // since the engine works on the state's own object through a pointer.
  state.baseline = std::move(outcome.baseline);
  copied = outcome.uploaded;
  // A pass that left paths out did less work, so its time must not enter the comparison.
  if (!outcome.skipped.empty()) throw std::runtime_error("a sync pass skipped paths");
  return secondsBetween(start, end);
}

void setPhaseCounters(benchmark::State& state, const Phases& phases) {
  if (phases.copying == 0) return;
  state.counters["compare1_s"] = phases.firstComparison;
  state.counters["copy_s"] = phases.copying;
  state.counters["compare2_s"] = phases.secondComparison;
}

void BM_SyncFirstPass(benchmark::State& state) {
  auto remotes = connectRemotes();
  // Builds the tree ahead of the loop; syncPass then finds the marker and reuses it.
  sourceTree();
  for (auto _ : state) {
    SyncState sync{freshServerFolder("velto"), velto::HashCache{}, {}};
    int64_t copied = 0;
    Phases phases;
    double elapsed = syncPass(sync, remotes, copied, phases);
    state.SetIterationTime(elapsed);
    seconds["first"] = elapsed;
    state.counters["files"] = static_cast<double>(copied);
    setPhaseCounters(state, phases);
    fs::remove_all(sync.remoteRoot);
  }
}

void BM_SyncSecondPass(benchmark::State& state) {
  auto remotes = connectRemotes();
  SyncState sync{freshServerFolder("velto"), velto::HashCache{}, {}};
  int64_t copied = 0;
  Phases phases;
  // This untimed pass uploads the tree and fills the baseline and cache that the measured passes
  // rely on.
  syncPass(sync, remotes, copied, phases);
  for (auto _ : state) {
    double elapsed = syncPass(sync, remotes, copied, phases);
    state.SetIterationTime(elapsed);
    seconds["second"] = elapsed;
    state.counters["copied"] = static_cast<double>(copied);
  }
  fs::remove_all(sync.remoteRoot);
}

// rclone with an on-the-fly remote that checks the server's host key. By
// default rclone verifies every upload by running md5sum on the server over
// SSH; `hashCheck` false turns that off (disable_hashcheck), which is the
// closer match to a sync pass that verifies nothing after an upload.
double rcloneCopy(const std::string& remoteRoot, bool hashCheck) {
  fs::path knownHosts = fs::temp_directory_path() / "velto-bench-known_hosts";
  {
    std::ofstream out(knownHosts);
    // Both key types are listed, so the check can succeed whichever of the two the server
    // presents. The inner block closes the file before rclone reads it.
    for (const char* key : {"VELTO_SFTP_HOSTKEY_PUB", "VELTO_SFTP_HOSTKEY_RSA_PUB"})
      out << "[" << env("VELTO_HOST") << "]:" << env("VELTO_SFTP_PORT") << " " << hostKey(key) << "\n";
  }
  std::string obscured;
  {
    // rclone takes the password option only in its obscured form. The trailing line break is
    // stripped because the result is placed inside the remote's option string.
    std::string command = "rclone obscure '" + env("VELTO_SFTP_PASSWORD") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) obscured += buffer;
    if (pipe) ::pclose(pipe);
    while (!obscured.empty() && (obscured.back() == '\n' || obscured.back() == '\r')) obscured.pop_back();
  }
  // Options stand between the remote type and the last colon, and the path follows it.
  std::string remote = ":sftp,host=" + env("VELTO_HOST") + ",port=" + env("VELTO_SFTP_PORT") +
                       ",user=" + env("VELTO_SFTP_USER") + ",pass=" + obscured +
                       ",known_hosts_file=" + knownHosts.string() + (hashCheck ? "" : ",disable_hashcheck=true") + ":" +
                       remoteRoot;
  // The empty configuration keeps the user's own rclone settings out of the measurement. The tree
  // is also looked up here, before the clock starts.
  std::string command = "RCLONE_CONFIG=/dev/null rclone copy --transfers " + std::to_string(endpointCount()) + " '" +
                        sourceTree().string() + "' '" + remote + "' 2>&1";
  // The measured time covers the whole rclone process, including its start and its own connecting.
  auto start = Clock::now();
  int rc = std::system(command.c_str());
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) throw std::runtime_error("rclone copy to " + remoteRoot + " failed");
  return elapsed;
}

// Gives "rclone first" for argument 0 and "rclone hashcheck first" for 1. The prefixes must match
// the variants in main, or the ratios are not found.
std::string rcloneName(const benchmark::State& state, const char* pass) {
  return std::string("rclone") + (state.range(0) ? " hashcheck " : " ") + pass;
}

void BM_RcloneFirstCopy(benchmark::State& state) {
  sourceTree();
  for (auto _ : state) {
    std::string root = freshServerFolder("rclone");
    double elapsed = rcloneCopy(root, state.range(0) != 0);
    state.SetIterationTime(elapsed);
    seconds[rcloneName(state, "first")] = elapsed;
    fs::remove_all(root);
  }
}

void BM_RcloneSecondCopy(benchmark::State& state) {
  sourceTree();
  std::string root = freshServerFolder("rclone");
  // Fills the folder untimed, so the measured copy meets files that are already there.
  rcloneCopy(root, state.range(0) != 0);
  for (auto _ : state) {
    double elapsed = rcloneCopy(root, state.range(0) != 0);
    state.SetIterationTime(elapsed);
    seconds[rcloneName(state, "second")] = elapsed;
  }
  fs::remove_all(root);
}

// Arg 0: rclone without its per-file md5sum check; arg 1 (only with
// VELTO_BENCH_RCLONE_HASHCHECK=1, it is slow): rclone as it comes.
void rcloneArgs(benchmark::internal::Benchmark* b) {
  b->Arg(0);
  if (env("VELTO_BENCH_RCLONE_HASHCHECK", "0") == "1") b->Arg(1);
}

// Manual time counts only what SetIterationTime receives, which leaves out making and removing
// folders. One iteration is fixed because a single pass is already long.
BENCHMARK(BM_SyncFirstPass)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RcloneFirstCopy)->Apply(rcloneArgs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SyncSecondPass)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RcloneSecondCopy)->Apply(rcloneArgs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n%d files, %d endpoints/transfers: seconds per pass (sync / rclone = ratio)\n", fileCount(),
              endpointCount());
  for (const char* pass : {"first", "second"}) {
    auto ours = seconds.find(pass);
    if (ours == seconds.end()) continue;
    for (const char* variant : {"rclone ", "rclone hashcheck "}) {
      auto theirs = seconds.find(variant + std::string(pass));
      if (theirs == seconds.end()) continue;
      // A ratio below 1 means the sync was faster: 10 s against 20 s prints 0.50.
      std::printf("  %-6s pass vs %-17s %8.2f s / %8.2f s = %.2f\n", pass, variant, ours->second, theirs->second,
                  ours->second / theirs->second);
    }
  }
  return 0;
}
