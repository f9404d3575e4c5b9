#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "SFTPTestSupport.h"
#include "SilentServer.h"
#include "TestSupport.h"
#include "clients/UniqueFd.h"
#include "clients/sftp/SFTPErrors.h"
#include "clients/sftp/SFTPFileClient.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SFTPClientTest : public ::testing::Test {
 protected:
  test::SFTPServers servers = test::SFTPServers::fromEnvironment();
};

using velto::test::veltoErrorOf;

// A loopback socket bound to a free port; it listens only when asked to.
struct LocalSocket {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  LocalSocket() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("bind");
    port = ntohs(address.sin_port);
  }
};

UniqueFd connectTo(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

TEST_F(SFTPClientTest, UnreachableServersGiveConnectionFailedWithTheirTexts) {
  auto trusted = servers.trustedProfile();
  const auto limit = 700ms;

  // A closed port: the socket is bound but never listens.
  LocalSocket closed;
  auto refused = veltoErrorOf([&] {
    auto profile = trusted;
    profile.port = closed.port;
    SFTPFileClient(profile, servers.password, limit).connect();
  });
  EXPECT_EQ(refused,
            VeltoError::connectionFailed("Nothing answered at 127.0.0.1:" + std::to_string(closed.port) + "."));

  // A port whose accept queue is full: the kernel drops further handshakes, so the TCP connect never completes.
  LocalSocket full;
  ASSERT_EQ(::listen(full.fd.get(), 0), 0);
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 3; ++i) fillers.push_back(connectTo(full.port));
  std::this_thread::sleep_for(50ms);
  // A port that accepts the TCP connection but never says anything.
  LocalSocket silent;
  ASSERT_EQ(::listen(silent.fd.get(), 8), 0);
  // A server that closes the connection before the SSH handshake finished.
  LocalSocket closing;
  ASSERT_EQ(::listen(closing.fd.get(), 8), 0);
  std::jthread closer([&](std::stop_token stop) {
    for (int i = 0; i < 50 && !stop.stop_requested(); ++i) {
      ::pollfd p{closing.fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        UniqueFd accepted(::accept(closing.fd.get(), nullptr, nullptr));
        (void)!::write(accepted.get(), "SSH-2.0-closing\r\n", 17);
        return;
      }
    }
  });

  struct Case {
    const char* what;
    int port;
    VeltoError expected;
  } cases[] = {
      {"full accept queue", full.port, VeltoError::connectionFailed("The connection timed out.")},
      {"silent server", silent.port, VeltoError::connectionFailed("The connection timed out.")},
      {"closes in the handshake", closing.port, VeltoError::connectionFailed("The server closed the connection.")},
  };
  for (const auto& c : cases) {
    auto profile = trusted;
    profile.port = c.port;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(veltoErrorOf([&] { SFTPFileClient(profile, servers.password, limit).connect(); }), c.expected) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.what << ": the connect limit was not kept";
  }
  EXPECT_EQ(SFTPFileClient::defaultConnectTimeout, 20s);
}

// Refused before any lookup or connection, as every other client refuses it;
// every operation opens the connection the same way.
TEST_F(SFTPClientTest, PortsOutsideTheValidRangeAreRefused) {
  for (int64_t port : {0LL, -22LL, 65536LL, 70000LL, 1LL << 33}) {
    auto profile = servers.trustedProfile();
    profile.port = port;
    SFTPFileClient client(profile, servers.password);
    for (auto& error : {veltoErrorOf([&] { client.connect(); }), veltoErrorOf([&] { client.list("/"); })})
      EXPECT_EQ(error, VeltoError::invalidConfiguration("The port must be between 1 and 65535.")) << port;
  }
}

TEST_F(SFTPClientTest, WrongPasswordGivesAuthenticationFailed) {
  auto error = veltoErrorOf([&] { SFTPFileClient(servers.trustedProfile(), "not-the-password").connect(); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::authenticationFailed);
}

TEST_F(SFTPClientTest, StartDirectoryIsTheProfilePathOrTheServersLoginFolder) {
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"", servers.root},  // the server's answer, as it wrote it
      {"docs/../srv//www", "/srv/www"},
      {"/var/tmp/", "/var/tmp"},
  };
  for (const auto& c : cases) {
    SFTPFileClient client(servers.trustedProfile(c.path), servers.password);
    EXPECT_EQ(client.connect(), c.expected) << c.path;
  }
}

TEST_F(SFTPClientTest, ListingReportsTypesLinksAndPermissions) {
  test::RemoteFolder folder(servers, "list");
  fs::create_directory(folder / "dir");
  ::chmod((folder / "dir").c_str(), 0755);
  test::writeFile(folder / "plain", "0123456789");
  ::chmod((folder / "plain").c_str(), 0644);
  test::writeFile(folder / "setuid", "#!/bin/sh\n");
  ::chmod((folder / "setuid").c_str(), 04755);
  fs::create_directory_symlink("dir", folder / "link-to-dir");
  fs::create_symlink("missing-target", folder / "dangling");
  fs::create_symlink("plain", folder / "link-to-plain");
  timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ::utimensat(AT_FDCWD, (folder / "plain").c_str(), times, 0);
  // The links' own dates, which only a dangling link shows.
  timespec linkTimes[2] = {{1500000000, 0}, {1500000000, 0}};
  for (const char* link : {"dangling", "link-to-plain", "link-to-dir"})
    ::utimensat(AT_FDCWD, (folder / link).c_str(), linkTimes, AT_SYMLINK_NOFOLLOW);

  SFTPFileClient client(servers.trustedProfile(), servers.password);
  // The listing normalises the folder path it is given.
  auto items = client.list(folder.path() + "//./");
  struct Expected {
    std::string name;
    bool isDirectory;
    bool isSymlink;
    int64_t size;
    std::string permissions;
    std::optional<Date> modified;
  } expected[] = {
      {"dir", true, false, -1, "755", std::nullopt},
      {"plain", false, false, 10, "644", Date::fromUnix(1600000000)},
      {"setuid", false, false, 10, "4755", std::nullopt},
      // A link is sized and dated by the file it leads to, with its own mode; a
      // link to a folder is a folder, one that leads nowhere has no size and its own date.
      {"link-to-plain", false, true, 10, "777", Date::fromUnix(1600000000)},
      {"link-to-dir", true, true, 0, "777", std::nullopt},
      {"dangling", false, true, 0, "777", Date::fromUnix(1500000000)},
  };
  ASSERT_EQ(items.size(), std::size(expected));
  for (const auto& e : expected) {
    auto it = std::find_if(items.begin(), items.end(), [&](const FileItem& i) { return i.name == e.name; });
    ASSERT_NE(it, items.end()) << e.name;
    EXPECT_EQ(it->path, folder / e.name);
    EXPECT_EQ(it->isDirectory, e.isDirectory) << e.name;
    EXPECT_EQ(it->isSymlink, e.isSymlink) << e.name;
    if (e.size >= 0) {
      EXPECT_EQ(it->size, e.size) << e.name;
    }
    EXPECT_EQ(it->permissions, e.permissions) << e.name;
    EXPECT_FALSE(it->created) << e.name;
    EXPECT_TRUE(it->modified) << e.name;
    if (e.modified) {
      EXPECT_EQ(it->modified, e.modified) << e.name;
    }
  }

  // At the root, paths are "/" + name.
  auto root = client.list("/");
  auto tmp = std::find_if(root.begin(), root.end(), [](const FileItem& i) { return i.name == "tmp"; });
  ASSERT_NE(tmp, root.end());
  EXPECT_EQ(tmp->path, "/tmp");
  EXPECT_TRUE(tmp->isDirectory);
  for (const auto& i : root) EXPECT_TRUE(i.name != "." && i.name != "..");
}

// The end of a chain of links, as the real server resolves it: a regular
// file only; a folder, a link to nothing or a loop give nothing.
TEST_F(SFTPClientTest, ALinkTargetIsTheRegularFileAtTheEndOfTheLinks) {
  test::RemoteFolder folder(servers, "linkend");
  fs::create_directory(folder / "dir");
  test::writeFile(folder / "real.txt", "real");
  fs::create_symlink("real.txt", folder / "link");
  fs::create_symlink("link", folder / "chain");
  fs::create_symlink(folder / "real.txt", folder / "absolute");
  fs::create_symlink("dir/../real.txt", folder / "through-dir");
  fs::create_directory_symlink("dir", folder / "to-dir");
  fs::create_symlink("missing", folder / "dangling");
  fs::create_symlink("loop-b", folder / "loop-a");
  fs::create_symlink("loop-a", folder / "loop-b");
  SFTPFileClient client(servers.trustedProfile(), servers.password);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"link", folder / "real.txt"},     {"chain", folder / "real.txt"},
      {"absolute", folder / "real.txt"}, {"through-dir", folder / "real.txt"},
      {"to-dir", std::nullopt},          {"dangling", std::nullopt},
      {"loop-a", std::nullopt},          {"dir", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(client.linkTarget(folder / name), expected) << name;
}

// REALPATH answers a link's end is taken from, with the type LSTAT gives it.
TEST(SFTPLinkEnd, OnlyACleanAbsolutePathOfARegularFileIsUsable) {
  constexpr uint32_t file = 0100644, folder = 040755, link = 0120777;
  const struct {
    const char* resolved;
    std::optional<uint32_t> permissions;
    bool usable;
  } cases[] = {
      {"/srv/site/config.php", file, true},
      {"/f", file, true},
      {"/srv/site", folder, false},
      {"/srv/site/link", link, false},
      {"/srv/site/f", std::nullopt, false},  // LSTAT gave no type
      {"", file, false},
      {"/", file, false},
      {"srv/f", file, false},
      {"./f", file, false},
      {"/srv/../f", file, false},
      {"/srv/./f", file, false},
      {"/srv//f", file, false},
      {"//srv/f", file, false},
      {"/srv/f/", file, false},
      {"/srv/..", file, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SFTPFileClient::isUsableLinkEnd(c.resolved, c.permissions), c.usable) << "\"" << c.resolved << "\"";
  EXPECT_FALSE(SFTPFileClient::isUsableLinkEnd(std::string_view("/srv/f\0x", 8), file));
}

TEST_F(SFTPClientTest, FolderOperationsAndTheirFailures) {
  test::RemoteFolder folder(servers, "ops");
  SFTPFileClient client(servers.trustedProfile(), servers.password);

  client.createDirectory(folder / "made");
  EXPECT_TRUE(fs::is_directory(folder / "made"));
  test::writeFile(folder / "made/a.txt", "a");
  test::giveToServerUser(folder / "made/a.txt");
  client.rename(folder / "made/a.txt", folder / "b.txt");
  EXPECT_TRUE(fs::exists(folder / "b.txt"));
  EXPECT_FALSE(fs::exists(folder / "made/a.txt"));
  client.deleteItem(folder / "b.txt", false);
  client.deleteItem(folder / "made", true);
  EXPECT_FALSE(fs::exists(folder / "made"));

  // A folder the server user can read but not change.
  fs::create_directory(folder / "locked");
  test::writeFile(folder / "locked/keep.txt", "k");
  ::chown((folder / "locked").c_str(), 0, 0);
  ::chmod((folder / "locked").c_str(), 0755);
  test::writeFile(folder / "existing.txt", "e");
  test::writeFile(folder / "other.txt", "o");
  fs::create_directory(folder / "full");
  test::writeFile(folder / "full/x", "x");
  for (auto p : {"existing.txt", "other.txt", "full", "full/x"}) test::giveToServerUser(folder / p);

  const std::string missing = folder / "missing";
  struct Case {
    const char* what;
    std::function<void()> call;
    VeltoError expected;
  } cases[] = {
      {"list a missing folder", [&] { client.list(missing + "//"); }, VeltoError::notFound(missing)},
      {"delete a missing file", [&] { client.deleteItem(missing + "//f", false); },
       VeltoError::notFound(missing + "//f")},
      {"make a folder in a missing one", [&] { client.createDirectory(missing + "/sub"); },
       VeltoError::notFound(missing + "/sub")},
      {"delete without the right", [&] { client.deleteItem(folder / "locked/keep.txt", false); },
       VeltoError::permissionDenied(folder / "locked/keep.txt")},
      {"make a folder without the right", [&] { client.createDirectory(folder / "locked/sub"); },
       VeltoError::permissionDenied(folder / "locked/sub")},
      // Looked for before the rename: the server's own refusal would differ from server to server.
      {"rename onto an existing file", [&] { client.rename(folder / "other.txt", folder / "existing.txt"); },
       VeltoError::server("“" + (folder / "existing.txt") + "” already exists.")},
      {"remove a folder that is not empty", [&] { client.deleteItem(folder / "full", true); },
       VeltoError::server("Failure")},
  };
  for (const auto& c : cases) EXPECT_EQ(veltoErrorOf(c.call), c.expected) << c.what;
  EXPECT_EQ(test::readFile(folder / "existing.txt"), "e");
}

TEST_F(SFTPClientTest, DisconnectIsIdempotentAndTheNextOperationReconnects) {
  SFTPFileClient never(servers.trustedProfile(), servers.password);
  never.disconnect();
  never.disconnect();

  test::RemoteFolder folder(servers, "reconnect");
  SFTPFileClient client(servers.trustedProfile(), servers.password);
  client.connect();
  client.disconnect();
  client.disconnect();
  EXPECT_TRUE(client.list(folder.path()).empty());  // opens a new connection
  client.disconnect();
}

size_t entriesIn(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

TEST_F(SFTPClientTest, ConnectionsLeaveNoDescriptorsOrThreadsBehind) {
  LocalSocket closed;
  auto descriptors = entriesIn("/proc/self/fd");
  auto threads = entriesIn("/proc/self/task");
  {
    SFTPFileClient unknown(servers.profile(servers.port, std::nullopt), servers.password);
    EXPECT_THROW(unknown.connect(), VeltoError);
    auto refusedProfile = servers.trustedProfile();
    refusedProfile.port = closed.port;
    EXPECT_THROW(SFTPFileClient(refusedProfile, servers.password).connect(), VeltoError);
    SFTPFileClient client(servers.trustedProfile(), servers.password);
    client.connect();
    client.connect();  // replaces the first connection
    client.list("/");
    client.disconnect();
    client.list("/");  // a new connection
    // A connection the server drops: libssh closes that socket itself, and it must not be closed twice.
    ASSERT_GT(test::killOwnSessions(servers.port), 0);
    ASSERT_TRUE(test::waitUntilNoConnectionTo(servers.port, 10s));
    std::this_thread::sleep_for(20ms);  // the socket goes a moment before the connection is marked dead
    client.list("/");                   // closed by the destructor
  }
  EXPECT_EQ(entriesIn("/proc/self/fd"), descriptors);
  EXPECT_EQ(entriesIn("/proc/self/task"), threads);
}

TEST_F(SFTPClientTest, AKilledConnectionIsReplacedByTheNextOperation) {
  test::RemoteFolder folder(servers, "killed");
  test::writeFile(folder / "f", "f");
  SFTPFileClient client(servers.trustedProfile(), servers.password);
  ASSERT_EQ(client.list(folder.path()).size(), 1u);
  ASSERT_GT(test::killOwnSessions(servers.port), 0);
  // The client learns of the drop from its own socket, as it would before any next user action.
  ASSERT_TRUE(test::waitUntilNoConnectionTo(servers.port, 10s));
  std::this_thread::sleep_for(20ms);  // the socket goes a moment before the connection is marked dead
  EXPECT_EQ(client.list(folder.path()).size(), 1u);
  client.createDirectory(folder / "after");
  EXPECT_TRUE(fs::is_directory(folder / "after"));
}

TEST_F(SFTPClientTest, AnOperationInFlightWhenTheConnectionDiesFailsWithoutHanging) {
  test::RemoteFolder folder(servers, "dying");
  test::writeFile(folder / "big", test::randomBytes(64 << 20));
  SFTPFileClient client(servers.trustedProfile(), servers.password);
  test::ScratchDir local("sftp-dying");
  std::atomic<bool> killed{false};
  auto result = std::async(std::launch::async, [&] {
    client.download(folder / "big", local / "big", [&](int64_t bytes) {
      if (!killed.exchange(true)) test::killOwnSessions(servers.port);
    });
  });
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_THROW(result.get(), SSHError);
  EXPECT_EQ(client.list(folder.path()).size(), 1u);
}

// A cancel ends a connect that waits for a silent server's greeting at once,
// as a cancellation, not after the connect limit as a timeout.
TEST_F(SFTPClientTest, ACancelEndsTheWaitForASilentServerAtOnce) {
  velto::test::SilentServer silent;
  auto profile = servers.trustedProfile();
  profile.port = silent.port();
  SFTPFileClient client(profile, servers.password);
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client.connect(stop.get_token()), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the 20 s connect limit ran out instead";
}

}  // namespace
}  // namespace velto
