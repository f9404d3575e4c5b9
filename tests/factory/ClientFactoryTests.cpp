/*
 * Checks that the factory turns a profile and a password into the client class for the profile's
 * protocol, alters neither and opens no connection. Two tests aim the profiles at a local listener
 * that must not have been contacted by the end. The password can't be compared directly there, so
 * a third test connects to real servers found through environment variables and sees whether they
 * accept it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "SilentServer.h"
#include "TestSupport.h"
#include "clients/factory/ClientFactory.h"
#include "clients/ftp/FTPClient.h"
#include "clients/sftp/SFTPFileClient.h"
#include "clients/smb/SMBClient.h"
#include "clients/webdav/WebDAVClient.h"

using namespace velto;
using velto::test::requireEnv;
using velto::test::requirePort;
using velto::test::SilentServer;

namespace {

// The profile a client holds, whatever its class; none for a class the
// factory should not make.
std::optional<ConnectionProfile> heldProfile(FileSystemClient& client, ProtocolType kind) {
  // The factory returns the common interface, so the class is found by a cast. A wrong class gives
  // null, the case breaks out, and the caller sees no profile. The plain and the TLS kind of a
  // protocol share one class.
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

}  // namespace

TEST(ClientFactory, EachKindGetsItsClientWithTheProfileUnchangedAndNoConnection) {
  SilentServer listener;
  struct Case {
    ProtocolType kind;
    // The expected answer of supportsConcurrentOperations; in this table only the two FTP kinds
    // say no.
    bool concurrent;
  } cases[] = {
      {ProtocolType::ftp, false},   {ProtocolType::ftps, false},   {ProtocolType::sftp, true},
      {ProtocolType::webdav, true}, {ProtocolType::webdavs, true}, {ProtocolType::smb, true},
  };
  for (const auto& c : cases) {
    // An anonymous profile keeps its stored user name; the factory alters nothing.
    ConnectionProfile profile("name", c.kind, "127.0.0.1", listener.port(), "stored-user", true, "/share/in", "/tmp");
    profile.trustedHostKey = "ssh-ed25519 AAAA";
    auto client = ClientFactory::make(profile, "pw");
    // This has to stop the test, as the next lines dereference the client.
    ASSERT_NE(client, nullptr) << rawValue(c.kind);
    auto held = heldProfile(*client, c.kind);
    ASSERT_TRUE(held.has_value()) << rawValue(c.kind) << " made the wrong class";
    EXPECT_EQ(*held, profile) << rawValue(c.kind);
    EXPECT_EQ(client->supportsConcurrentOperations(), c.concurrent) << rawValue(c.kind);
    EXPECT_EQ(dynamic_cast<LocalFileSystem*>(client.get()), nullptr);
  }
  // One listener serves all the clients of the loop, so a single check at the end covers them
  // together.
  EXPECT_FALSE(listener.wasContacted()) << "a client connected before connect()";
}

TEST(ClientFactory, SameProfileTwiceGivesTwoIndependentClients) {
  SilentServer listener;
  for (auto kind : allProtocolTypes) {
    ConnectionProfile profile("", kind, "127.0.0.1", listener.port(), "u", false, "/share", "");
    auto first = ClientFactory::make(profile, "pw");
    auto second = ClientFactory::make(profile, "pw");
    // Both clients are alive at this point, so different addresses do mean two objects.
    EXPECT_NE(first.get(), second.get()) << rawValue(kind);
    // typeid on the dereferenced pointers compares the classes of the objects themselves, not the
    // interface type both pointers share.
    EXPECT_EQ(typeid(*first), typeid(*second)) << rawValue(kind);
  }
  EXPECT_FALSE(listener.wasContacted());
}

TEST(ClientFactory, PasswordReachesTheClientUnchanged) {
  // Connecting the made clients to the real servers shows which password they hold.
  struct Case {
    ProtocolType kind;
    // This and the next two fields are names of environment variables; the loop looks their values
    // up.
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
    // The refusal of a password one letter longer shows that the first connect succeeded because
    // of the password, and not because the server takes any.
    auto wrong = ClientFactory::make(profile, requireEnv(c.password) + "x");
    try {
      wrong->connect();
      // Reached only when connect returns. An exception other than VeltoError isn't caught here
      // and fails the test through gtest.
      ADD_FAILURE() << rawValue(c.kind) << ": a wrong password was accepted";
    } catch (const VeltoError& e) {
      EXPECT_EQ(e.kind(), VeltoError::Kind::authenticationFailed) << rawValue(c.kind) << ": " << e.description();
    }
    wrong->disconnect();
  }
}
