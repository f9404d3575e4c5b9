// The SFTP client meeting faults on the real servers: a folder the server may
// not change, a local disk that fills up, and peers that don't speak SSH.
// Each is an error (never a success or a hang), leaves nothing half-made, and
// the client goes on working afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "../transfer/FullDiskScenario.h"
#include "SFTPTestSupport.h"
#include "SmallDisk.h"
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
