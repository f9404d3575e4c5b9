// The SFTP client against OpenSSH's sftp command on the same sshd, both with
// the same cipher (chacha20-poly1305, the first choice of both): one big file
// and many small files, down and up; then the same through a TCP proxy on
// loopback that delays every byte (default 10 ms each way, 20 ms round trip),
// with 1 and 4 transfer-engine workers sharing one client.
//
// The big-file rows (BM_Paired*) alternate the client and sftp from the same
// page-cache state and print min / median / max and their ratio (PairedRuns.h).
//
// Needs the test servers' environment (tests/servers/servers.sh env).
// Sizes: VELTO_BENCH_MB (big file, default 1024), VELTO_BENCH_DELAY_MB (the
// file sent through the delaying proxy, default 128; the four-worker row sends
// four files of a quarter of it each), VELTO_BENCH_SMALL (number of small
// files, default 2000), VELTO_BENCH_SMALL_KB (their size, default 8),
// VELTO_BENCH_DELAY_MS (one-way proxy delay, default 10).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PairedRuns.h"
#include "clients/LocalFileSystem.h"
#include "clients/UniqueFd.h"
#include "clients/sftp/SFTPFileClient.h"
#include "engines/transfer/TransferEngine.h"
#include "model/Uuid.h"

namespace {

namespace fs = std::filesystem;
using namespace velto;
using Clock = std::chrono::steady_clock;

// An unset or empty variable gives the fallback. Text that doesn't start with a number gives 0
// through atoll, not the fallback.
int64_t envNumber(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// Turns an unset variable into an empty string, since building a std::string from a null pointer
// is undefined. Setup's check for missing values relies on this.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// ---------------------------------------------------------------------------------------------- delaying proxy

// A peer that went away must not end the process with SIGPIPE.
bool sendAll(int fd, const std::string& bytes) {
  // send may take only part of the bytes, so the loop continues from the offset reached. An
  // interrupted call is repeated; any other failure returns false with an unknown part already
  // delivered.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Forwards every connection to the target port, holding each piece of data
// for `delay` in both directions. One thread per direction of a connection;
// all of them are joined when the proxy goes.
class DelayProxy {
 public:
  // Binds to loopback with port 0, so the kernel picks a free port; getsockname then writes the
  // chosen one back into the same address. The acceptor thread starts last, once the listener and
  // the port are in place.
  DelayProxy(int targetPort, std::chrono::milliseconds delay) : target_(targetPort), delay_(delay) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_.get(), 64) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("proxy listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
  }
  // The acceptor is joined first, so no new pump can be added while the list is emptied. All pumps
  // are asked to stop before the first join, so they wind down side by side and not one after
  // another. Joining under the lock can't deadlock, because the pumps never take this mutex.
  ~DelayProxy() {
    acceptor_.request_stop();
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : pumps_) t.request_stop();
    pumps_.clear();  // joins
  }
  int port() const { return port_; }

 private:
  void acceptLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{listener_.get(), POLLIN, 0};
      // The 100 ms limit lets the loop notice a stop request when no client comes; a plain
      // blocking accept would hold up the destructor.
      if (::poll(&p, 1, 100) <= 0) continue;
      // Both pumps of a connection hold both sockets through shared pointers, so a descriptor
      // stays valid for one direction after the other has ended.
      auto client = std::make_shared<UniqueFd>(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!*client) continue;
      auto server = std::make_shared<UniqueFd>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(target_));
      // When the target refuses, both sockets are dropped and the loop waits for the next client.
      if (::connect(server->get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) continue;
      // Without TCP_NODELAY, Nagle's algorithm could hold back small packets and add waiting time
      // beyond the configured delay.
      int one = 1;
      ::setsockopt(client->get(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
      ::setsockopt(server->get(), IPPROTO_TCP, 1, &one, sizeof one);
      // The destructor reads the same list from another thread, hence the lock.
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([this, client, server](std::stop_token s) { pump(s, client->get(), server->get()); });
      pumps_.emplace_back([this, client, server](std::stop_token s) { pump(s, server->get(), client->get()); });
    }
  }

  // Moves bytes one way. Each piece read is queued with the time it falls due, and reading goes on
  // while earlier pieces wait, so the proxy adds latency without allowing just one piece per
  // delay. With 10 ms, pieces read at 0 and 3 ms leave at about 10 and 13 ms. The delay is
  // constant, so the queue is always in order of due time and checking its front is enough.
  void pump(std::stop_token stop, int from, int to) {
    std::deque<std::pair<Clock::time_point, std::string>> held;
    bool open = true;
    std::string buffer(256 * 1024, '\0');
    // After the source has ended, the loop runs on until the queue is empty, so the last pieces
    // are also delivered with their full delay.
    while (!stop.stop_requested() && (open || !held.empty())) {
      auto now = Clock::now();
      while (!held.empty() && held.front().first <= now) {
        if (!sendAll(to, held.front().second)) return;
        held.pop_front();
      }
      // Wakes exactly when the next piece is due: a poll rounded to whole
      // milliseconds would add to every round trip.
      auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(50));
      // The front piece may have fallen due since `now` was taken; the clamp to zero matters
      // because ppoll rejects a negative time. With nothing held, the wait stays at 50 ms so that
      // a stop request is seen soon.
      if (!held.empty()) wait = std::max(std::chrono::nanoseconds::zero(), held.front().first - Clock::now());
      // A socket at its end reports readable at once every time, so polling it again would spin.
      // Sleeping until the next piece is due avoids that.
      if (!open) {
        std::this_thread::sleep_for(wait);
        continue;
      }
      pollfd p{from, POLLIN, 0};
      // ppoll wants whole seconds and the remaining nanoseconds: a wait of 12,500,000 ns becomes 0
      // s and 12,500,000 ns.
      timespec limit{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
      if (::ppoll(&p, 1, &limit, nullptr) <= 0) continue;
      ssize_t n = ::read(from, buffer.data(), buffer.size());
      // End of stream and a read error are handled alike: this direction takes no more input,
      // sends what it holds, then shuts down only the writing side of the other socket. The
      // opposite pump can still carry the rest of its data.
      if (n <= 0) {
        open = false;
        continue;
      }
      held.emplace_back(Clock::now() + delay_, buffer.substr(0, static_cast<size_t>(n)));
    }
    ::shutdown(to, SHUT_WR);
  }

  int target_;
  std::chrono::milliseconds delay_;
  UniqueFd listener_;
  // The port clients connect to for the delayed path, in host byte order.
  int port_ = 0;
  // Guards pumps_, which the acceptor thread extends and the destructor empties.
  std::mutex mutex_;
  std::vector<std::jthread> pumps_;
  std::jthread acceptor_;
};

// ---------------------------------------------------------------------------------------------- fixture

struct Setup {
  // Set as the constructor's last step. While it is false, the proxy may be null and the folders
  // may not exist, so benchmarks have to check it first.
  bool ready = false;
  std::string host, user, password, root, trustedKey;
  int port = 0;
  fs::path remote;  // bench folder in the server's data root
  fs::path local;   // local scratch
  int64_t bigBytes = 0;
  int64_t delayBytes = 0;
  int smallCount = 0;
  int64_t smallBytes = 0;
  // Null until the setup has succeeded; a delayed client or sftp command dereferences it without a
  // check.
  std::unique_ptr<DelayProxy> proxy;

  static std::string quarterName(int i) { return "quarter" + std::to_string(i) + ".bin"; }

  // Built on the first call, so the test files are written only once a benchmark asks for them. As
  // a static object it is destroyed at normal program exit, which removes both folders.
  static Setup& get() {
    static Setup s;
    return s;
  }

  Setup() {
    host = env("VELTO_HOST");
    user = env("VELTO_SFTP_USER");
    password = env("VELTO_SFTP_PASSWORD");
    root = env("VELTO_SFTP_ROOT");
    port = static_cast<int>(envNumber("VELTO_SFTP_PORT", 0));
    std::ifstream pub(env("VELTO_SFTP_HOSTKEY_PUB"));
    std::string algorithm, blob;
    pub >> algorithm >> blob;
    // Returning here leaves `remote` and `local` empty, which is how the destructor knows there is
    // nothing to delete.
    if (host.empty() || root.empty() || port == 0 || blob.empty()) {
      std::cerr
          << "bench_sftp: no SFTP test server in the environment (eval \"$(bash tests/servers/servers.sh env)\")\n";
      return;
    }
    trustedKey = algorithm + " " + blob;
    // The shifts turn MiB and KiB into bytes: 1024 << 20 is 1,073,741,824 and 8 << 10 is 8192.
    bigBytes = envNumber("VELTO_BENCH_MB", 1024) << 20;
    delayBytes = envNumber("VELTO_BENCH_DELAY_MB", 128) << 20;
    smallCount = static_cast<int>(envNumber("VELTO_BENCH_SMALL", 2000));
    smallBytes = envNumber("VELTO_BENCH_SMALL_KB", 8) << 10;
    std::string id = newUuidText().substr(0, 8);
    // The server's folder is filled and cleaned directly on disk, so the bench must run on the
    // server's machine with write access to its root. The random id keeps separate runs apart.
    remote = fs::path(root) / ("bench-sftp-" + id);
    local = fs::temp_directory_path() / ("velto-bench-sftp-" + id);
    fs::create_directories(remote / "small");
    fs::create_directories(local / "small");
    // The fixed seed gives the same data in every run, and its random look keeps compression from
    // distorting the transfer rates.
    std::mt19937_64 gen(3);
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); i += 8) *reinterpret_cast<uint64_t*>(&chunk[i]) = gen();
    // Writes a file by repeating the one random MiB with its first two bytes changed, cutting the
    // last piece to the size left, then places a copy in the server's folder under the same name.
    auto write = [&](const fs::path& path, int64_t bytes, int seed) {
      std::ofstream out(path, std::ios::binary);
      for (int64_t done = 0; done < bytes; done += static_cast<int64_t>(chunk.size())) {
        chunk[0] = static_cast<char>(done >> 20);  // no two MiB alike
        chunk[1] = static_cast<char>(seed);
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<int64_t>(chunk.size(), bytes - done)));
      }
      // The stream must be closed before the copy, or bytes still in its buffer would be absent
      // from the server's file.
      out.close();
      fs::copy_file(path, remote / path.filename());
    };
    write(local / "big.bin", bigBytes, 0);
    write(local / "delay.bin", delayBytes, 1);
    for (int i = 0; i < 4; ++i) write(local / quarterName(i), delayBytes / 4, 2 + i);
    for (int i = 0; i < smallCount; ++i) {
      std::string name = "s" + std::to_string(i) + ".bin";
      // Each small file is a slice of the random MiB whose start moves by 4099 bytes per file and
      // wraps before the slice could pass the end. At 8 KiB the modulus is 1,040,384, so file 1
      // starts at 4099 and file 254 (1,041,146) at 762. The size must stay below 1 MiB for the
      // modulus to be positive. The temporary stream closes at the end of the statement, before
      // the copy below.
      std::ofstream(local / "small" / name, std::ios::binary)
          .write(chunk.data() + (i * 4099) % (chunk.size() - smallBytes), static_cast<std::streamsize>(smallBytes));
      fs::copy_file(local / "small" / name, remote / "small" / name);
    }
    // The folders were created by the bench's own user; the server's user needs to own them for
    // uploads to write there. It runs after the last file is placed, so the recursive change
    // covers them all. A failure is only reported, and the setup continues.
    if (std::system(("chown -R " + env("VELTO_SFTP_OWNER") + " '" + remote.string() + "'").c_str()) != 0)
      std::cerr << "bench_sftp: chown failed\n";
    proxy = std::make_unique<DelayProxy>(port, std::chrono::milliseconds(envNumber("VELTO_BENCH_DELAY_MS", 10)));
    ready = true;
  }
  ~Setup() {
    // The proxy's threads are stopped before the files go. The error_code overloads keep a failed
    // deletion from throwing out of the destructor.
    proxy.reset();
    std::error_code ec;
    if (!remote.empty()) fs::remove_all(remote, ec);
    if (!local.empty()) fs::remove_all(local, ec);
  }

  std::shared_ptr<SFTPFileClient> client(bool delayed) const {
    // The delayed and direct clients differ only in the port. The same host key holds for both,
    // because the proxy forwards the SSH bytes unchanged and the server behind it is the same one.
    ConnectionProfile profile("bench", ProtocolType::sftp, host, delayed ? proxy->port() : port, user, false, "", "");
    profile.trustedHostKey = trustedKey;
    return std::make_shared<SFTPFileClient>(profile, password);
  }

  // OpenSSH's sftp with a batch of commands, through the proxy or not.
  void sftpCommand(bool delayed, const std::string& commands) const {
    // Every call overwrites this one batch file, so two commands must not run at the same time.
    // The temporary stream is closed, and its text written out, before sftp starts.
    auto batch = local / "batch.txt";
    std::ofstream(batch) << commands;
    std::string line = "sshpass -p '" + password + "' sftp -q -P " + std::to_string(delayed ? proxy->port() : port) +
                       " -c chacha20-poly1305@openssh.com -o BatchMode=no -o StrictHostKeyChecking=no -o "
                       "UserKnownHostsFile=/dev/null" +
                       " -o PubkeyAuthentication=no -b '" + batch.string() + "' " + user + "@" + host + " >/dev/null";
    // With -b, sftp stops at the first failed transfer and exits with an error, so an incomplete
    // run throws here and isn't counted as a fast one.
    if (std::system(line.c_str()) != 0) throw std::runtime_error("sftp command failed");
  }
};

// Returns true when the caller must return at once. It belongs before any use of the setup's proxy
// or files, and the first call also pays for building the setup, outside the timed loop.
bool skipUnlessReady(benchmark::State& state) {
  if (Setup::get().ready) return false;
  state.SkipWithError("no SFTP test server");
  return true;
}

// Engine runs of the small files with `workers` endpoints sharing one client.
void runSmallFiles(const std::shared_ptr<SFTPFileClient>& owner, bool download, int workers) {
  auto& s = Setup::get();
  auto disk = std::make_shared<LocalFileSystem>("/");
  // `target` is the local side in both directions: the folder written by a download, or the source
  // of an upload.
  fs::path target = s.local / (download ? "small-down" : "small");
  std::string remoteFolder = (s.remote / (download ? "small" : "small-up")).string();
  std::vector<TransferStep> steps;
  if (download) {
    fs::remove_all(target);
    fs::create_directories(target);
  } else {
    // The step marked true stands for the remote folder itself. It comes ahead of the files
    // because the caller has deleted that folder and they need it to exist.
    steps.push_back({remoteFolder, remoteFolder, true, 0, std::nullopt});
  }
  for (int i = 0; i < s.smallCount; ++i) {
    std::string name = "s" + std::to_string(i) + ".bin";
    if (download)
      steps.push_back({remoteFolder + "/" + name, (target / name).string(), false, s.smallBytes, std::nullopt});
    else
      steps.push_back({(target / name).string(), remoteFolder + "/" + name, false, s.smallBytes, std::nullopt});
  }
  TransferTracker tracker{TransferCheckpoint(steps)};
  // The vector copies one endpoint `workers` times, and each copy holds the same client pointer,
  // so no worker gets a login of its own. The source comes first in an endpoint, the destination
  // second.
  std::vector<TransferEngine::Endpoint> endpoints(
      static_cast<size_t>(workers),
      download ? TransferEngine::Endpoint{owner, disk} : TransferEngine::Endpoint{disk, owner});
  TransferEngine::run(tracker, endpoints);
}

// ---------------------------------------------------------------------------------------------- benchmarks

// Client runs count their login like the sftp command's runs do. Through the
// proxy the note gives the client's transfer alone (after its login) as a
// share of one 512 KiB batch per round trip.
std::string batchShare(const std::vector<double>& transferSeconds, int64_t bytes) {
  // Twice the one-way delay, converted from milliseconds to seconds: 10 ms gives 0.02 s.
  double rtt = 2e-3 * static_cast<double>(envNumber("VELTO_BENCH_DELAY_MS", 10));
  // The time needed if each round trip carried exactly one batch. 128 MiB in batches of 512 KiB is
  // 256 round trips, or 5.12 s at 20 ms. A median transfer of 4 s then prints as 128 %, so values
  // above 100 mean more than one batch was under way per round trip.
  double ideal = static_cast<double>(bytes) / (SFTPFileClient::chunkLength * SFTPFileClient::requestsPerBatch) * rtt;
  double median = bench::spreadOf(transferSeconds).median;
  char text[96];
  std::snprintf(text, sizeof text, "transfer %.2f s = %.0f %% of 512 KiB per round trip", median,
                median > 0 ? 100 * ideal / median : 0.0);
  return text;
}

void BM_PairedGet(benchmark::State& state, bool delayed) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  std::string name = delayed ? "delay.bin" : "big.bin";
  // Shared by the project run, which adds a time per transfer, and the note, which later reads
  // them all.
  auto transfers = std::make_shared<std::vector<double>>();
  bench::PairedRow row;
  row.name = delayed ? "sftp get, 20 ms round trip" : "sftp get, loopback";
  row.bytes = delayed ? s.delayBytes : s.bigBytes;
  // A new client per run makes the login part of the paired time, while `start` is taken after
  // connect so that the note sees the transfer alone. The lambdas refer to locals of this
  // function, so the row must not be used after it returns.
  row.project = [&, transfers] {
    auto client = s.client(delayed);
    client->connect();
    auto start = Clock::now();
    client->download((s.remote / name).string(), s.local / "got.client", nullptr);
    transfers->push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  row.peer = [&] {
    s.sftpCommand(delayed, "get '" + (s.remote / name).string() + "' '" + (s.local / "got.sftp").string() + "'\n");
  };
  // fs::remove doesn't fail on a file that isn't there, so this works whether one or both sides
  // have run.
  row.cleanUp = [&] {
    fs::remove(s.local / "got.client");
    fs::remove(s.local / "got.sftp");
  };
  row.warm = {s.remote / name};
  // Without the proxy there is no set round trip to compare with, so the loopback row gets no
  // note.
  if (delayed) row.note = [&, transfers](double) { return batchShare(*transfers, s.delayBytes); };
  bench::runPaired(state, row);
}

void BM_PairedPut(benchmark::State& state, bool delayed) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  std::string name = delayed ? "delay.bin" : "big.bin";
  auto transfers = std::make_shared<std::vector<double>>();
  bench::PairedRow row;
  row.name = delayed ? "sftp put, 20 ms round trip" : "sftp put, loopback";
  row.bytes = delayed ? s.delayBytes : s.bigBytes;
  row.project = [&, transfers] {
    auto client = s.client(delayed);
    client->connect();
    auto start = Clock::now();
    client->upload(s.local / name, (s.remote / "put.client").string(), nullptr);
    transfers->push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  row.peer = [&] {
    s.sftpCommand(delayed, "put '" + (s.local / name).string() + "' '" + (s.remote / "put.sftp").string() + "'\n");
  };
  // The uploaded files are deleted on the server's disk, not over SFTP, so the clean-up needs no
  // connection.
  row.cleanUp = [&] {
    fs::remove(s.remote / "put.client");
    fs::remove(s.remote / "put.sftp");
  };
  // An upload reads the local copy, so that is the file listed here, where the download lists the
  // server's.
  row.warm = {s.local / name};
  if (delayed) row.note = [&, transfers](double) { return batchShare(*transfers, s.delayBytes); };
  bench::runPaired(state, row);
}

// Four files of a quarter each, by the engine's four workers sharing one
// client, against sftp fetching one file of their total size.
void BM_PairedGetFourWorkers(benchmark::State& state) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  bench::PairedRow row;
  row.name = "sftp get 4 files by 4 workers, 20ms";
  row.bytes = s.delayBytes;
  row.project = [&] {
    auto client = s.client(true);
    auto disk = std::make_shared<LocalFileSystem>("/");
    std::vector<TransferStep> steps;
    // The size is a whole number of MiB, so a quarter has no remainder and the four files add up
    // to exactly what sftp fetches: 4 x 32 MiB against 128 MiB by default.
    for (int i = 0; i < 4; ++i)
      steps.push_back({(s.remote / Setup::quarterName(i)).string(),
                       (s.local / ("got." + Setup::quarterName(i))).string(), false, s.delayBytes / 4, std::nullopt});
    TransferTracker tracker{TransferCheckpoint(steps)};
    std::vector<TransferEngine::Endpoint> endpoints(4, TransferEngine::Endpoint{client, disk});
    TransferEngine::run(tracker, endpoints);
  };
  row.peer = [&] {
    s.sftpCommand(true, "get '" + (s.remote / "delay.bin").string() + "' '" + (s.local / "got.sftp").string() + "'\n");
  };
  row.cleanUp = [&] {
    for (int i = 0; i < 4; ++i) fs::remove(s.local / ("got." + Setup::quarterName(i)));
    fs::remove(s.local / "got.sftp");
  };
  // Both sides' sources are listed, the four quarters and the single file, since they are
  // different files on disk.
  for (int i = 0; i < 4; ++i) row.warm.push_back(s.remote / Setup::quarterName(i));
  row.warm.push_back(s.remote / "delay.bin");
  bench::runPaired(state, row);
}

void BM_SmallDownload(benchmark::State& state, bool delayed) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  int workers = static_cast<int>(state.range(0));
  // The client is made inside the loop, so its login counts in the time, as it does for the sftp
  // command.
  for (auto _ : state) runSmallFiles(s.client(delayed), true, workers);
  state.SetItemsProcessed(state.iterations() * s.smallCount);
  state.SetBytesProcessed(state.iterations() * s.smallCount * s.smallBytes);
}

void BM_SmallUpload(benchmark::State& state, bool delayed) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  int workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Removed on disk with the timer paused, so each upload creates its folder and files anew and
    // the deletion isn't measured.
    fs::remove_all(s.remote / "small-up");
    state.ResumeTiming();
    runSmallFiles(s.client(delayed), false, workers);
  }
  state.SetItemsProcessed(state.iterations() * s.smallCount);
  state.SetBytesProcessed(state.iterations() * s.smallCount * s.smallBytes);
}

void BM_SftpCommandSmallDownload(benchmark::State& state, bool delayed) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  for (auto _ : state) {
    state.PauseTiming();
    // If the target folder existed, sftp's recursive get would place a "small" folder inside it;
    // removing it first gives every run the same layout.
    fs::remove_all(s.local / "small-cmd");
    state.ResumeTiming();
    s.sftpCommand(delayed,
                  "get -r '" + (s.remote / "small").string() + "' '" + (s.local / "small-cmd").string() + "'\n");
  }
  state.SetItemsProcessed(state.iterations() * s.smallCount);
  state.SetBytesProcessed(state.iterations() * s.smallCount * s.smallBytes);
}

void BM_SftpCommandSmallUpload(benchmark::State& state, bool delayed) {
  if (skipUnlessReady(state)) return;
  auto& s = Setup::get();
  for (auto _ : state) {
    state.PauseTiming();
    // As with the download, a folder left from an earlier run would receive a nested "small"
    // folder.
    fs::remove_all(s.remote / "small-cmdup");
    state.ResumeTiming();
    s.sftpCommand(delayed,
                  "put -r '" + (s.local / "small").string() + "' '" + (s.remote / "small-cmdup").string() + "'\n");
  }
  state.SetItemsProcessed(state.iterations() * s.smallCount);
  state.SetBytesProcessed(state.iterations() * s.smallCount * s.smallBytes);
}

void configure(benchmark::internal::Benchmark* b) {
  // Wall-clock time is used because much of the work happens in other threads or in the sftp child
  // process, which the main thread's CPU time leaves out.
  b->Iterations(1)
      ->Repetitions(static_cast<int>(envNumber("VELTO_BENCH_REPS", 1)))
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

#define VELTO_PAIR(fn)                                      \
  BENCHMARK_CAPTURE(fn, loopback, false)->Apply(configure); \
  BENCHMARK_CAPTURE(fn, delayed, true)->Apply(configure)

// The paired rows report their own measured time through the manual-time mode. They don't pass
// through configure, so VELTO_BENCH_REPS has no effect on them.
#define VELTO_PAIRED(fn)                                                                            \
  BENCHMARK_CAPTURE(fn, loopback, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond); \
  BENCHMARK_CAPTURE(fn, delayed, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

VELTO_PAIRED(BM_PairedGet);
VELTO_PAIRED(BM_PairedPut);
BENCHMARK(BM_PairedGetFourWorkers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// The arguments 1 and 4 are the worker counts that the function reads as state.range(0).
BENCHMARK_CAPTURE(BM_SmallDownload, loopback, false)->Arg(1)->Arg(4)->Apply(configure);
BENCHMARK_CAPTURE(BM_SmallDownload, delayed, true)->Arg(1)->Arg(4)->Apply(configure);
VELTO_PAIR(BM_SftpCommandSmallDownload);
BENCHMARK_CAPTURE(BM_SmallUpload, loopback, false)->Arg(1)->Arg(4)->Apply(configure);
BENCHMARK_CAPTURE(BM_SmallUpload, delayed, true)->Arg(1)->Arg(4)->Apply(configure);
VELTO_PAIR(BM_SftpCommandSmallUpload);

BENCHMARK_MAIN();
