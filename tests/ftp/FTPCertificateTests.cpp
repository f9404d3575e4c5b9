/*
 * Tests how the FTP client treats a server's certificate: it is refused with its fingerprint until
 * the profile pins that fingerprint, and then carries logins and transfers. The parameterised
 * tests repeat this against four server set-ups, one of which speaks TLS from the first byte. The
 * refusal tests use a fresh user name and look for it in the server's log, which shows whether a
 * login was sent. The last test covers how protocol and port together choose the URL scheme.
 */
#include <gtest/gtest.h>

#include "FTPServers.h"
#include "TestSupport.h"

namespace velto::test {
namespace {

// Connects, expects the refusal and returns the error, so that the caller can check its host and
// fingerprint. When the connect succeeds, it records a failure and returns an ordinary server
// error, so the caller's checks still run.
VeltoError untrusted(FTPClient& client) {
  try {
    client.connect();
  } catch (const VeltoError& error) {
    EXPECT_EQ(error.kind(), VeltoError::Kind::untrustedCertificate) << error.description();
    return error;
  }
  ADD_FAILURE() << "the connection was not refused";
  return VeltoError::server("none");
}

// Sets the two fields together. Trusting invalid certificates without a pin is not enough to
// connect, as the first test shows.
ConnectionProfile pinned(ConnectionProfile profile, std::optional<std::string> pin) {
  profile.trustsInvalidCertificate = true;
  profile.trustedCertificate = std::move(pin);
  return profile;
}

struct TLSServer {
  const char* name;
  // A function and not a ready server, so it is called as each fixture is built.
  FTPServer (*server)();
  // True when the server expects TLS at once; the others begin in plain text and switch after AUTH
  // TLS.
  bool implicit;
};

class FTPSTest : public ::testing::TestWithParam<TLSServer> {
 protected:
  // gtest sets the parameter before it builds the fixture, so a member initialiser may use it.
  FTPServer server = GetParam().server();
  std::string fingerprint = pemFingerprint(requireEnv("VELTO_FTP_CERT"));
  // Serves as the wrong pin, which works only while the two files hold different certificates.
  std::string otherFingerprint = pemFingerprint(requireEnv("VELTO_DAV_CERT"));

  // The implicit server stands in for port 990 through the client's seam.
  std::unique_ptr<FTPClient> make(ConnectionProfile profile, std::string password) const {
    // The third argument names the port on which the client starts with TLS. Without it the client
    // would open this server's port in plain text and wait for an answer that doesn't come.
    if (GetParam().implicit) return std::make_unique<FTPClient>(std::move(profile), std::move(password), server.port);
    return std::make_unique<FTPClient>(std::move(profile), std::move(password));
  }

  // A profile whose user name no log holds yet, to show that it never reached the server.
  ConnectionProfile probe() const {
    auto profile = server.profile(ProtocolType::ftps);
    profile.username = uniqueName("probe");
    return profile;
  }
};

TEST_P(FTPSTest, ASelfSignedCertificateIsRefusedWithItsFingerprintBeforeTheLogin) {
  // Runs once with the plain profile and once with invalid certificates trusted but nothing
  // pinned. Each has its own user name, so the log search of one pass can't find the other's.
  for (auto profile : {probe(), pinned(probe(), std::nullopt)}) {
    auto client = make(profile, server.password);
    auto error = untrusted(*client);
    EXPECT_EQ(error.host(), "127.0.0.1");
    EXPECT_EQ(error.fingerprint(), fingerprint);
    EXPECT_EQ(readText(server.log).find(profile.username), std::string::npos) << "credentials were sent";
  }
}

TEST_P(FTPSTest, APinnedCertificateConnectsAndCarriesTransfers) {
  ServerFolder folder(server);
  auto client = make(pinned(server.profile(ProtocolType::ftps), fingerprint), server.password);
  EXPECT_EQ(client->baseURL().substr(0, 6), GetParam().implicit ? "ftps:/" : "ftp://");
  EXPECT_EQ(client->connect(), "/");
  ScratchDir local;
  const std::string bytes = randomBytes(200'000, 5);
  writeFile(local / "up", bytes);
  client->createDirectory(folder.path());
  client->upload(local / "up", folder.path("f.bin"), nullptr);
  client->download(folder.path("f.bin"), local / "down", nullptr);
  // Comparing inside EXPECT_TRUE keeps 200000 random bytes out of the failure message.
  EXPECT_TRUE(readFile(local / "down") == bytes);
  auto items = client->list(folder.path());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size, 200'000);
}

TEST_P(FTPSTest, APinMatchesWhateverItsCaseAndSeparators) {
  // Drops the colons and lowers the letters, so a piece such as AB:CD becomes abcd. The cast
  // matters because tolower is undefined for negative char values.
  std::string bare;
  for (char c : fingerprint)
    if (c != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto client = make(pinned(server.profile(ProtocolType::ftps), bare), server.password);
  EXPECT_EQ(client->connect(), "/");
}

TEST_P(FTPSTest, APinForAnotherCertificateIsRefusedAgain) {
  auto profile = pinned(probe(), otherFingerprint);
  auto client = make(profile, server.password);
  auto error = untrusted(*client);
  // The error must carry the fingerprint the server presented, not the one that was pinned.
  EXPECT_EQ(error.fingerprint(), fingerprint);
  EXPECT_EQ(readText(server.log).find(profile.username), std::string::npos) << "credentials were sent";
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Servers, FTPSTest,
                         ::testing::Values(TLSServer{"ExplicitMLSD", &FTPServer::mlsd, false},
                                           TLSServer{"ExplicitLIST", &FTPServer::list, false},
                                           TLSServer{"Implicit", &FTPServer::implicit, true},
                                           TLSServer{"ExplicitProFTPD", &FTPServer::proftpd, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FTPSPortTest, OnlyTheImplicitPortMeansTLSFromTheFirstByte) {
  auto server = FTPServer::implicit();
  auto profile = pinned(server.profile(ProtocolType::ftps), pemFingerprint(requireEnv("VELTO_FTP_CERT")));
  // Without the seam this port is an ordinary one: the client asks with AUTH TLS and the
  // implicit server, waiting for a TLS handshake, never answers in plain text.
  FTPClient explicitClient(profile, server.password);
  // None of these clients connects; the URL follows from the profile and the port argument alone.
  EXPECT_EQ(explicitClient.baseURL(), "ftp://127.0.0.1:" + std::to_string(server.port));
  auto plain = server.profile(ProtocolType::ftp);
  EXPECT_EQ(FTPClient(plain, server.password, server.port).baseURL(), "ftp://127.0.0.1:" + std::to_string(server.port));
  EXPECT_EQ(FTPClient(profile, server.password, server.port).baseURL(),
            "ftps://127.0.0.1:" + std::to_string(server.port));
}

}  // namespace
}  // namespace velto::test
