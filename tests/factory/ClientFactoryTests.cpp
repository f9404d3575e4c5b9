#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>

#include "TestSupport.h"
#include "clients/UniqueFd.h"
#include "clients/factory/ClientFactory.h"
#include "clients/ftp/FTPClient.h"
#include "clients/sftp/SFTPFileClient.h"
#include "clients/smb/SMBClient.h"
#include "clients/webdav/WebDAVClient.h"

using namespace velto;
using velto::test::requireEnv;
using velto::test::requirePort;

namespace {

// The profile a client holds, whatever its class; none for a class the
// factory should not make.
std::optional<ConnectionProfile> heldProfile(FileSystemClient& client, ProtocolType kind) {
  switch (kind) {
    case ProtocolType::ftp:
    case ProtocolType::ftps:
      if (auto* c = dynamic_cast<FTPClient*>(&client)) return c->profile();
      break;
    case ProtocolType::sftp:
      if (auto* c = dynamic_cast<SFTPFileClient*>(&client)) return c->profile();
      break;
    case ProtocolType::webdav:
    case ProtocolType::webdavs:
      if (auto* c = dynamic_cast<WebDAVClient*>(&client)) return c->profile();
      break;
    case ProtocolType::smb:
      if (auto* c = dynamic_cast<SMBClient*>(&client)) return c->profile();
      break;
  }
  return std::nullopt;
}

// A loopback port that accepts connections but is never answered, to see
// whether anything tried to connect.
struct SilentListener {
  SilentListener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd.get(), 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  bool wasContacted() const {
    UniqueFd peer(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(peer);
  }
  UniqueFd fd;
  int port = 0;
};

}  // namespace

TEST(ClientFactory, EachKindGetsItsClientWithTheProfileUnchangedAndNoConnection) {
  SilentListener listener;
  struct Case {
    ProtocolType kind;
    bool concurrent;
  } cases[] = {
      {ProtocolType::ftp, false},   {ProtocolType::ftps, false},   {ProtocolType::sftp, true},
      {ProtocolType::webdav, true}, {ProtocolType::webdavs, true}, {ProtocolType::smb, true},
  };
  for (const auto& c : cases) {
    // An anonymous profile keeps its stored user name; the factory alters nothing.
    ConnectionProfile profile("name", c.kind, "127.0.0.1", listener.port, "stored-user", true, "/share/in", "/tmp");
    profile.trustedHostKey = "ssh-ed25519 AAAA";
    auto client = ClientFactory::make(profile, "pw");
    ASSERT_NE(client, nullptr) << rawValue(c.kind);
    auto held = heldProfile(*client, c.kind);
    ASSERT_TRUE(held.has_value()) << rawValue(c.kind) << " made the wrong class";
    EXPECT_EQ(*held, profile) << rawValue(c.kind);
    EXPECT_EQ(client->supportsConcurrentOperations(), c.concurrent) << rawValue(c.kind);
    EXPECT_EQ(dynamic_cast<LocalFileSystem*>(client.get()), nullptr);
  }
  EXPECT_FALSE(listener.wasContacted()) << "a client connected before connect()";
}

TEST(ClientFactory, SameProfileTwiceGivesTwoIndependentClients) {
  SilentListener listener;
  for (auto kind : allProtocolTypes) {
    ConnectionProfile profile("", kind, "127.0.0.1", listener.port, "u", false, "/share", "");
    auto first = ClientFactory::make(profile, "pw");
    auto second = ClientFactory::make(profile, "pw");
    EXPECT_NE(first.get(), second.get()) << rawValue(kind);
    EXPECT_EQ(typeid(*first), typeid(*second)) << rawValue(kind);
  }
  EXPECT_FALSE(listener.wasContacted());
}

TEST(ClientFactory, PasswordReachesTheClientUnchanged) {
  // Connecting the made clients to the real servers shows which password they hold.
  struct Case {
    ProtocolType kind;
    const char* port;
    const char* user;
    const char* password;
    bool tryWrongPassword;  // the FTP server delays refused logins by seconds
  } cases[] = {
      {ProtocolType::ftp, "VELTO_FTP_MLSD_PORT", "VELTO_FTP_USER", "VELTO_FTP_PASSWORD", false},
      {ProtocolType::webdav, "VELTO_DAV_PORT", "VELTO_DAV_USER", "VELTO_DAV_PASSWORD", true},
  };
  for (const auto& c : cases) {
    ConnectionProfile profile("", c.kind, requireEnv("VELTO_HOST"), requirePort(c.port), requireEnv(c.user), false, "",
                              "");
    auto right = ClientFactory::make(profile, requireEnv(c.password));
    EXPECT_NO_THROW(right->connect()) << rawValue(c.kind);
    right->disconnect();
    if (!c.tryWrongPassword) continue;
    auto wrong = ClientFactory::make(profile, requireEnv(c.password) + "x");
    try {
      wrong->connect();
      ADD_FAILURE() << rawValue(c.kind) << ": a wrong password was accepted";
    } catch (const VeltoError& e) {
      EXPECT_EQ(e.kind(), VeltoError::Kind::authenticationFailed) << rawValue(c.kind) << ": " << e.description();
    }
    wrong->disconnect();
  }
}
