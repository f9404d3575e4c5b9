// The client against SFTP servers that answer oddly: short reads, more data
// than asked for, no answer at all, a broken packet, a packet never finished, a
// reply to a request never made, an extension list that can't be read, REALPATH
// answers that are no clean absolute path. A private sshd on a free loopback
// port runs this test program itself as its SFTP subsystem, in a mode that
// speaks just enough SFTP version 3 to misbehave on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "SFTPTestSupport.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "clients/UniqueFd.h"
#include "clients/sftp/SFTPErrors.h"
#include "clients/sftp/SFTPFileClient.h"
#include "clients/sftp/SFTPWire.h"

extern char** environ;

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sftp;

constexpr const char* serverFlag = "--velto-misbehaving-sftp";
constexpr uint64_t fileSize = 100000;

char patternByte(uint64_t at) { return static_cast<char>((at * 7 + 3) & 0xFF); }

std::string pattern(uint64_t from, uint64_t to) {
  std::string out;
  for (uint64_t i = from; i < to; ++i) out.push_back(patternByte(i));
  return out;
}

// ---------------------------------------------------------------------------------------------- the server side

bool readExactly(int fd, std::string& out, size_t count) {
  out.resize(count);
  return readFully(fd, out.data(), count) == static_cast<ssize_t>(count);
}

void reply(const std::string& packet) { writeFully(1, packet.data(), packet.size()); }

// Builds a reply: the writer leaves room for the id, which is patched in.
template <typename F>
std::string build(PacketType type, uint32_t id, F fields) {
  PacketWriter w(type);
  fields(w);
  std::string p = w.finish();
  writeBigEndian32(p.data() + PacketWriter::idOffset, id);
  return p;
}

[[noreturn]] void serve(std::string mode) {
  for (;;) {
    std::string head, body;
    if (!readExactly(0, head, 4)) _exit(0);
    uint32_t length = readBigEndian32(head.data());
    if (!readExactly(0, body, length)) _exit(0);
    auto type = static_cast<uint8_t>(body[0]);
    if (type == FXP_INIT) {
      PacketWriter w(FXP_INIT);
      w.u32(3);
      // "badextensions": an extension name whose data says it is longer than the rest of the packet.
      if (mode == "badextensions") w.string("posix-rename@openssh.com").u32(1000).u8(0x31);
      std::string version = w.finish();
      version[4] = static_cast<char>(FXP_VERSION);
      reply(version);
      continue;
    }
    if (mode == "oddrealpaths" && (type == FXP_REALPATH || type == FXP_LSTAT)) {
      // REALPATH answers what the asked name says; LSTAT says "a regular file" of anything.
      PacketReader r(std::string_view(body).substr(1));
      uint32_t id = r.u32();
      std::string asked = r.string();
      if (type == FXP_LSTAT) {
        reply(build(FXP_ATTRS, id, [](PacketWriter& w) { w.u32(ATTR_PERMISSIONS).u32(0100644); }));
        continue;
      }
      static const std::map<std::string, std::string> answers{
          {"/clean", "/data/f"}, {"/relative", "data/f"}, {"/dotdot", "/data/../f"},
          {"/dot", "/data/./f"}, {"/double", "/data//f"}, {"/trailing", "/data/f/"},
          {"/empty", ""},        {"/root", "/"}};
      auto answer = answers.find(asked);
      std::string resolved = answer == answers.end() ? asked : answer->second;
      reply(build(FXP_NAME, id, [&](PacketWriter& w) { w.u32(1).string(resolved).string(resolved).u32(0); }));
      continue;
    }
    PacketReader r(std::string_view(body).substr(1));
    uint32_t id = r.u32();
    switch (type) {
      case FXP_OPEN:
        if (mode == "garbage") {
          reply(std::string("\xFF\xFF\xFF\xFF\x66", 5));
          break;
        }
        if (mode == "blankfailure") {
          reply(build(FXP_STATUS, id, [](PacketWriter& w) { w.u32(FX_FAILURE).string("").string(""); }));
          break;
        }
        reply(build(FXP_HANDLE, id, [](PacketWriter& w) { w.string("h"); }));
        break;
      case FXP_READ: {
        r.string();
        uint64_t offset = r.u64();
        uint32_t asked = r.u32();
        if (mode == "silent" || mode == "stalled") break;
        if (mode == "unfinished") {
          // Announces a whole chunk, sends a part of it, and says nothing more.
          std::string full = build(FXP_DATA, id, [&](PacketWriter& w) { w.string(pattern(offset, offset + asked)); });
          reply(full.substr(0, full.size() / 2));
          mode = "stalled";
          break;
        }
        if (mode == "stray") {
          reply(build(FXP_DATA, id + 1000, [&](PacketWriter& w) { w.string(pattern(offset, offset + asked)); }));
          break;
        }
        if (offset >= fileSize) {
          reply(build(FXP_STATUS, id, [](PacketWriter& w) { w.u32(FX_EOF).string("End of file").string(""); }));
          break;
        }
        // "huge": a reply far larger than the client reads from its channel at once.
        bool overlong = mode == "long" || mode == "huge";
        uint64_t count = mode == "huge" ? (3u << 20) : mode == "long" ? asked + 100 : std::min<uint64_t>(10000, asked);
        std::string data = pattern(offset, std::min(offset + count, overlong ? offset + count : fileSize));
        reply(build(FXP_DATA, id, [&](PacketWriter& w) { w.string(data); }));
        break;
      }
      default:
        reply(build(FXP_STATUS, id, [](PacketWriter& w) { w.u32(FX_OK).string("").string(""); }));
    }
  }
}

// Runs before the test program's main when sshd starts it as the subsystem.
[[maybe_unused]] const bool serverMode = [] {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = all.find(serverFlag);
  if (at == std::string::npos) return false;
  serve(all.substr(at + std::string(serverFlag).size() + 1, all.find('\0', at + std::string(serverFlag).size() + 1) -
                                                                (at + std::string(serverFlag).size() + 1)));
}();

// ---------------------------------------------------------------------------------------------- a private sshd

int freePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

bool portOpen(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// One sshd whose SFTP subsystem misbehaves in the given mode; it runs as long as the object lives.
class MisbehavingServer {
 public:
  MisbehavingServer(const test::SFTPServers& servers, const std::string& mode) {
    // sshd runs the subsystem as the test user, who must reach the program: a copy in a folder of its own.
    folder_ = fs::path("/tmp") / test::uniqueName("velto-sftp-misbehaving");
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms(0755));
    fs::copy_file("/proc/self/exe", folder_ / "server");
    fs::permissions(folder_ / "server", fs::perms(0755));
    std::string keyCommand = "ssh-keygen -q -t ed25519 -N '' -f '" + (folder_ / "key").string() + "'";
    if (std::system(keyCommand.c_str()) != 0) throw std::runtime_error("ssh-keygen");
    port_ = freePort();
    std::ofstream(folder_ / "sshd_config")
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << (folder_ / "key").string() << "\nPidFile none\n"
        << "AuthorizedKeysFile none\nPasswordAuthentication yes\n"
        << "KbdInteractiveAuthentication no\nUsePAM yes\nPermitRootLogin no\n"
        << "AllowUsers " << servers.user << "\nStrictModes no\n"
        << "Subsystem sftp " << (folder_ / "server").string() << " " << serverFlag << " " << mode << "\n";
    std::string config = (folder_ / "sshd_config").string();
    std::string log = (folder_ / "sshd.log").string();
    const char* argv[] = {"/usr/sbin/sshd", "-f", config.c_str(), "-D", "-E", log.c_str(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("sshd");
    for (int i = 0; i < 200 && !portOpen(port_); ++i) std::this_thread::sleep_for(25ms);
    trustedKey_ = test::keyTextOf((folder_ / "key.pub").string());
  }
  ~MisbehavingServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  ConnectionProfile profile(const test::SFTPServers& servers) const { return servers.profile(port_, trustedKey_, "/"); }
  int port() const { return port_; }

 private:
  fs::path folder_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string trustedKey_;
};

class SFTPMisbehavingServerTest : public ::testing::Test {
 protected:
  test::SFTPServers servers = test::SFTPServers::fromEnvironment();
  test::ScratchDir local{"sftp-misbehaving"};
};

TEST_F(SFTPMisbehavingServerTest, ShortReadsDropTheRestOfTheBatchAndGoOnFromWhatArrived) {
  MisbehavingServer server(servers, "short");
  SFTPFileClient client(server.profile(servers), servers.password);
  std::vector<int64_t> progress;
  client.download("/f", local / "f", [&](int64_t v) { progress.push_back(v); });
  EXPECT_EQ(test::readFile(local / "f"), pattern(0, fileSize));
  std::vector<int64_t> expected;
  for (int64_t at = 10000; at <= static_cast<int64_t>(fileSize); at += 10000) expected.push_back(at);
  EXPECT_EQ(progress, expected);  // one chunk of each batch counts; the chunks after it were read past it

  test::writeFile(local / "g", pattern(0, 4096));
  client.download("/f", local / "g", 4096, {});
  EXPECT_EQ(test::readFile(local / "g"), pattern(0, fileSize));
}

TEST_F(SFTPMisbehavingServerTest, OddRepliesFailTheOperationWithoutHanging) {
  struct Case {
    const char* mode;
    bool cancel;  // the server never answers: only cancelling ends the wait
  } cases[] = {{"long", false}, {"huge", false}, {"garbage", false}, {"silent", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    MisbehavingServer server(servers, c.mode);
    SFTPFileClient client(server.profile(servers), servers.password);
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] { client.download("/f", local / "f", {}, stop.get_token()); });
    if (c.cancel) {
      EXPECT_EQ(result.wait_for(300ms), std::future_status::timeout);
      stop.request_stop();
    }
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    if (c.cancel) {
      EXPECT_THROW(result.get(), CancellationError);
    } else {
      try {
        result.get();
        ADD_FAILURE() << "the download succeeded";
      } catch (const SSHError& e) {
        EXPECT_EQ(e.kind(), SSHError::Kind::protocol);
      }
    }
    // Nothing of the wrong data was written.
    EXPECT_EQ(fs::file_size(local / "f"), 0u);
    client.disconnect();
  }
}

// A failure status without any text still tells the user something.
TEST_F(SFTPMisbehavingServerTest, AFailureWithoutTextIsReportedByItsCode) {
  MisbehavingServer server(servers, "blankfailure");
  SFTPFileClient client(server.profile(servers), servers.password);
  try {
    client.download("/f", local / "f", {});
    ADD_FAILURE() << "the download succeeded";
  } catch (const VeltoError& e) {
    EXPECT_EQ(e.description(), "The server reported failure 4.");
  }
}

// Replies out of step with the requests: the operation fails promptly (a
// packet never finished within the reply limit, a reply to no request at
// once), the connection is closed rather than reused, and the next operation
// runs on a new one (each connection gets a new, well-behaved start).
TEST_F(SFTPMisbehavingServerTest, RepliesOutOfStepCloseTheConnectionAndTheNextOperationReconnects) {
  struct Case {
    const char* mode;
    std::function<void(const std::exception_ptr&)> check;
  } cases[] = {
      {"unfinished",
       [](const std::exception_ptr& e) {
         EXPECT_EQ(test::veltoErrorOf([&] { std::rethrow_exception(e); }),
                   VeltoError::connectionFailed("The connection timed out."));
       }},
      {"stray",
       [](const std::exception_ptr& e) {
         try {
           std::rethrow_exception(e);
         } catch (const SSHError& ssh) {
           EXPECT_EQ(ssh.kind(), SSHError::Kind::protocol);
           EXPECT_STREQ(ssh.what(), "The server's SFTP replies are out of step.");
         } catch (const std::exception& other) {
           ADD_FAILURE() << other.what();
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    MisbehavingServer server(servers, c.mode);
    test::TcpRelay relay(server.port());
    auto profile = server.profile(servers);
    profile.port = relay.port();
    SFTPFileClient client(profile, servers.password, {.reply = 3s, .keepalive = 1h});
    auto result = std::async(std::launch::async, [&] {
      try {
        client.download("/f", local / "f", {});
      } catch (...) {
        return std::current_exception();
      }
      return std::exception_ptr();
    });
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready) << "the download hangs";
    auto error = result.get();
    ASSERT_TRUE(error) << "the download succeeded";
    c.check(error);
    EXPECT_EQ(fs::file_size(local / "f"), 0u);
    EXPECT_TRUE(test::waitUntilNoConnectionTo(relay.port(), 10s)) << "the connection was kept";
    client.createDirectory("/d");
    EXPECT_EQ(relay.connections(), 2u);
  }
}

// A version packet whose extension list can't be read is taken as one without
// extensions: the connection goes on, and no overwriting rename is assumed.
TEST_F(SFTPMisbehavingServerTest, AMalformedExtensionListIsIgnored) {
  MisbehavingServer server(servers, "badextensions");
  SFTPFileClient client(server.profile(servers), servers.password);
  client.download("/f", local / "f", {});
  EXPECT_EQ(test::readFile(local / "f"), pattern(0, fileSize));
  EXPECT_FALSE(client.replace("/a", "/b"));
}

// Only a clean absolute path from REALPATH is taken as the end of a link.
TEST_F(SFTPMisbehavingServerTest, ALinkTargetIsOnlyACleanAbsolutePath) {
  MisbehavingServer server(servers, "oddrealpaths");
  SFTPFileClient client(server.profile(servers), servers.password);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/clean", "/data/f"},     {"/relative", std::nullopt}, {"/dotdot", std::nullopt}, {"/dot", std::nullopt},
      {"/double", std::nullopt}, {"/trailing", std::nullopt}, {"/empty", std::nullopt},  {"/root", std::nullopt},
  };
  for (const auto& [asked, expected] : cases) EXPECT_EQ(client.linkTarget(asked), expected) << asked;
}

}  // namespace
}  // namespace velto
