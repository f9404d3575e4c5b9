// The SFTP client meeting faults on the real servers: a folder the server may
// not change, a local disk that fills up, and peers that don't speak SSH.
// Each is an error (never a success or a hang), leaves nothing half-made, and
// the client goes on working afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "FullDiskScenario.h"
#include "SFTPTestSupport.h"
#include "SmallDisk.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "clients/sftp/SFTPErrors.h"
#include "clients/sftp/SFTPFileClient.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::veltoErrorOf;

constexpr int64_t MiB = 1 << 20;

class SFTPFaultTest : public test::SFTPFolderTest {
 protected:
  std::set<std::string> namesIn(const std::string& path) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(path)) names.insert(entry.path().filename());
    return names;
  }
};

TEST_F(SFTPFaultTest, ReadOnlyServerFolderRefusesEveryChangeAndNothingIsMade) {
  // Owned by the server's user, but without write permission for it.
  const std::string readOnly = folder / "read-only";
  fs::create_directory(readOnly);
  test::giveToServerUser(readOnly);
  remoteFile("read-only/keep.txt", "keep");
  remoteFile("movable.txt", "movable");
  ::chmod((readOnly + "/keep.txt").c_str(), 0444);
  ::chmod(readOnly.c_str(), 0555);
  test::writeFile(local / "small", "small");
  test::writeFile(local / "big", test::randomBytes(MiB + 5, 41));

  struct Case {
    const char* what;
    std::function<void()> call;
    VeltoError expected;
  } cases[] = {
      {"upload a new file", [&] { client.upload(local / "small", readOnly + "/new.txt", {}); },
       VeltoError::permissionDenied(readOnly + "/new.txt")},
      {"upload over a read-only file", [&] { client.upload(local / "big", readOnly + "/keep.txt", {}); },
       VeltoError::permissionDenied(readOnly + "/keep.txt")},
      {"resume an upload", [&] { client.upload(local / "big", readOnly + "/big", 1000, {}); },
       VeltoError::permissionDenied(readOnly + "/big")},
      {"create a folder", [&] { client.createDirectory(readOnly + "/sub"); },
       VeltoError::permissionDenied(readOnly + "/sub")},
      // A rename names the item that was to move.
      {"rename into it", [&] { client.rename(folder / "movable.txt", readOnly + "/movable.txt"); },
       VeltoError::permissionDenied(folder / "movable.txt")},
      {"rename out of it", [&] { client.rename(readOnly + "/keep.txt", folder / "keep.txt"); },
       VeltoError::permissionDenied(readOnly + "/keep.txt")},
      {"delete in it", [&] { client.deleteItem(readOnly + "/keep.txt", false); },
       VeltoError::permissionDenied(readOnly + "/keep.txt")},
  };
  for (const auto& c : cases) {
    auto error = veltoErrorOf(c.call);
    EXPECT_EQ(error, c.expected) << c.what << ": " << error.description();
  }

  EXPECT_EQ(namesIn(readOnly), std::set<std::string>{"keep.txt"});
  EXPECT_EQ(test::readFile(readOnly + "/keep.txt"), "keep");
  EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"movable.txt", "read-only"}));

  // The same client goes on working.
  client.upload(local / "big", folder / "big", {});
  EXPECT_EQ(test::readFile(folder / "big"), test::readFile(local / "big"));
  EXPECT_EQ(client.list(readOnly).size(), 1u);
  ::chmod(readOnly.c_str(), 0755);
}

TEST_F(SFTPFaultTest, DownloadOntoAFullLocalDiskGivesTheDiskErrorAndTheConnectionGoesOn) {
  test::SmallDisk disk("sftp-full");
  std::string bytes = test::randomBytes(3 * MiB, 42);
  std::string small = test::randomBytes(100000, 43);
  std::string big = remoteFile("big.bin", bytes);
  std::string smallFile = remoteFile("small.bin", small);

  struct Case {
    const char* what;
    int64_t offset;  // the local file holds this many leading bytes already
  } cases[] = {{"whole download", 0}, {"resumed download", 512 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path into = disk / "big.bin";
    if (c.offset > 0) test::writeFile(into, bytes.substr(0, static_cast<size_t>(c.offset)));
    auto started = std::chrono::steady_clock::now();
    try {
      client.download(big, into, c.offset, {});
      ADD_FAILURE() << "the download onto the full disk succeeded";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errnoValue(), ENOSPC) << e.what();
      EXPECT_EQ(e.path(), into);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the local disk's error: " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // What was written is the file's beginning, ready to be continued.
    std::string held = test::readFile(into);
    EXPECT_GT(held.size(), static_cast<size_t>(c.offset));
    EXPECT_TRUE(bytes.starts_with(held));
    fs::remove(into);

    // The connection's I/O thread still serves requests: a listing and a whole download.
    auto items = client.list(folder.path());
    EXPECT_EQ(items.size(), 2u);
    client.download(smallFile, disk / "small.bin", {});
    EXPECT_EQ(test::readFile(disk / "small.bin"), small);
    fs::remove(disk / "small.bin");
  }
}

// Servers of other protocols answer the SSH handshake with their own
// greeting (FTP) or an error page (HTTP). The FTP server's greeting is not an
// SSH version line, so the handshake waits for one until the connect limit.
TEST_F(SFTPFaultTest, PeersThatDoNotSpeakSSHGiveConnectionFailedWithinTheConnectLimit) {
  struct Case {
    const char* what;
    int port;
    VeltoError expected;
  } cases[] = {
      {"FTP server", test::requirePort("VELTO_FTP_LIST_PORT"),
       VeltoError::connectionFailed("The connection timed out.")},
      {"HTTP server", test::requirePort("VELTO_DAV_PORT"),
       VeltoError::connectionFailed("The server closed the connection.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto profile = servers.trustedProfile();
    profile.port = c.port;
    // With the default limit, as the application connects.
    auto started = std::chrono::steady_clock::now();
    SFTPFileClient other(profile, servers.password);
    EXPECT_EQ(veltoErrorOf([&] { other.connect(); }), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // Any operation opens the connection the same way (a short limit keeps the test quick).
    SFTPFileClient quick(profile, servers.password, 3s);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(veltoErrorOf([&] { quick.list(folder.path()); }), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  }
  // The real server is still reachable for the same program.
  EXPECT_TRUE(client.list(folder.path()).empty());
}

// Waits until `condition` holds; false when `limit` passed first.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The connection goes half-open under each kind of operation (a relay in
// front of the server stops carrying bytes, while its TCP stack still
// acknowledges them): the operation fails with the time-out instead of
// waiting for the kernel, and the next one works on a new connection.
TEST_F(SFTPFaultTest, AnOperationOnAHalfOpenConnectionTimesOutAndTheNextOneReconnects) {
  test::TcpRelay relay(servers.port);
  auto profile = servers.trustedProfile();
  profile.port = relay.port();
  // Keepalives are kept out of the way: the waiting requests alone must notice.
  SFTPFileClient relayed(profile, servers.password, {.reply = 3s, .keepalive = 1h});
  const std::string bytes = test::randomBytes(3 * MiB, 61);
  test::writeFile(local / "up.bin", bytes);
  const std::string remote = remoteFile("down.bin", bytes);
  auto stall = [&](int64_t at, int64_t when) {
    if (at >= when) relay.stopForwarding();
  };

  struct Case {
    const char* what;
    std::function<void()> operation;
  } cases[] = {
      {"listing",
       [&] {
         relay.stopForwarding();
         relayed.list(folder.path());
       }},
      {"download after its first batch",
       [&] { relayed.download(remote, local / "down.bin", [&](int64_t at) { stall(at, 1); }); }},
      {"upload's writes",
       [&] { relayed.upload(local / "up.bin", folder / "up.bin", [&](int64_t at) { stall(at, 1); }); }},
      {"upload's final close",
       [&] { relayed.upload(local / "up.bin", folder / "up.bin", [&](int64_t at) { stall(at, 3 * MiB); }); }},
  };
  size_t connections = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    relayed.list(folder.path());  // the connection the operation will find
    connections = relay.connections();
    auto result = std::async(std::launch::async, [&] { return veltoErrorOf(c.operation); });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the operation hangs";
    EXPECT_EQ(result.get(), VeltoError::connectionFailed("The connection timed out."));
    // The dead connection is let go of and a new one serves the next operation.
    EXPECT_TRUE(test::waitUntilNoConnectionTo(relay.port(), 10s));
    EXPECT_GE(relayed.list(folder.path()).size(), 1u);
    EXPECT_EQ(relay.connections(), connections + 1);
  }
  relayed.upload(local / "up.bin", folder / "up.bin", {});
  EXPECT_EQ(test::readFile(folder / "up.bin"), bytes);
}

// True when a connection accepted on `port` holds bytes its owner hasn't read.
bool unreadBytesAt(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port &&
        std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) > 0)
      return true;
  }
  return false;
}

// The server never confirms the close of an uploaded file: cancelling ends
// the wait at once, long before the reply limit.
TEST_F(SFTPFaultTest, CancellingEndsTheWaitForTheFinalCloseOfAnUpload) {
  test::TcpRelay relay(servers.port);
  auto profile = servers.trustedProfile();
  profile.port = relay.port();
  SFTPFileClient relayed(profile, servers.password, {.reply = 1h, .keepalive = 1h});
  test::writeFile(local / "up.bin", test::randomBytes(MiB, 62));
  relayed.list(folder.path());
  std::stop_source stop;
  std::atomic<bool> stalled{false};
  auto result = std::async(std::launch::async, [&]() -> std::string {
    try {
      relayed.upload(
          local / "up.bin", folder / "up.bin",
          [&](int64_t at) {
            if (at == MiB) {
              relay.stopForwarding();
              stalled = true;
            }
          },
          stop.get_token());
      return "finished";
    } catch (const CancellationError&) {
      return "cancelled";
    } catch (const std::exception& e) {
      return e.what();
    }
  });
  // The close request is the only thing sent after the last batch.
  ASSERT_TRUE(eventually([&] { return stalled && unreadBytesAt(relay.port()); }, 30s));
  EXPECT_EQ(result.wait_for(200ms), std::future_status::timeout) << "the upload didn't wait for the close";
  stop.request_stop();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "cancelling didn't end the wait";
  EXPECT_EQ(result.get(), "cancelled");
}

// An idle connection checks itself with SSH keepalives: answered ones keep
// it, and when they go unanswered it is closed before anyone needs it, so
// the next operation opens a new connection at once.
TEST_F(SFTPFaultTest, KeepalivesKeepAnIdleConnectionAndFindItDeadWhenItGoesHalfOpen) {
  test::TcpRelay relay(servers.port);
  auto profile = servers.trustedProfile();
  profile.port = relay.port();
  SFTPFileClient relayed(profile, servers.password, {.reply = 5s, .keepalive = 100ms});
  relayed.list(folder.path());

  // The server answers several keepalives while nothing else happens, and
  // the connection stays.
  int answers = 0;
  int64_t seen = relay.serverBytes();
  EXPECT_TRUE(eventually(
      [&] {
        if (relay.serverBytes() > seen) ++answers, seen = relay.serverBytes();
        return answers >= 5;
      },
      30s));
  EXPECT_TRUE(relayed.list(folder.path()).empty());
  EXPECT_EQ(relay.connections(), 1u);

  // Half-open: nobody asks anything, yet the connection is given up.
  relay.stopForwarding();
  EXPECT_TRUE(test::waitUntilNoConnectionTo(relay.port(), 30s));
  EXPECT_TRUE(relayed.list(folder.path()).empty());
  EXPECT_EQ(relay.connections(), 2u);
}

// A folder downloaded with two endpoints sharing the client onto a disk that
// fills up: the parts of unfinished files stay (the client continues them)
// and the retry fetches only what is missing.
TEST_F(SFTPFaultTest, EngineRunOntoAFullDiskKeepsWhatArrivedAndARetryFinishes) {
  fs::create_directory(folder / "tree");
  test::giveToServerUser(folder / "tree");
  const int64_t KiB = 1024;
  std::map<std::string, std::string> files = {{"a.bin", test::randomBytes(64 * KiB, 51)},
                                              {"b.bin", test::randomBytes(96 * KiB, 52)},
                                              {"c.bin", test::randomBytes(400 * KiB, 53)},
                                              {"d.bin", test::randomBytes(1200 * KiB + 7, 54)}};
  for (auto& [name, bytes] : files) remoteFile("tree/" + name, bytes);
  auto shared = std::make_shared<SFTPFileClient>(servers.trustedProfile(), servers.password);
  test::fullDiskDownloadScenario(shared, folder / "tree", files);
}

}  // namespace
}  // namespace velto
