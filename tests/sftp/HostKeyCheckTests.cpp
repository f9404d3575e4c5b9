#include <gtest/gtest.h>

#include <regex>

#include "SFTPTestSupport.h"
#include "TestSupport.h"
#include "clients/sftp/HostKeyCheck.h"
#include "clients/sftp/SFTPFileClient.h"

namespace velto {
namespace {

using test::keyTextOf;

// An ed25519 key and the fingerprint ssh-keygen prints for it.
const std::string knownBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIOaBf7LGIvAQATrwAaPHMhhr28ZQObSAvGwZo616tIj7";
const std::string knownPrint = "SHA256:8kSqsQ2asNEf2U+9NKJJR8n/fYwJdGPazn76nCmddCE";

TEST(HostKeyCheckTest, FingerprintReadsTheSecondFieldAsStrictBase64) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"ssh-ed25519 " + knownBlob, knownPrint},
      {"ssh-ed25519 " + knownBlob + " user@host", knownPrint},  // a third field is ignored
      {"ssh-ed25519    " + knownBlob, knownPrint},              // runs of spaces are one separator
      {" ssh-ed25519 " + knownBlob + " ", knownPrint},
      {"ssh-ed25519", "unknown"},  // no second field
      {"", "unknown"},
      {"ssh-ed25519 " + knownBlob.substr(1), "unknown"},  // length not a multiple of four
      {"ssh-ed25519 " + knownBlob.substr(0, 40) + "!@#$" + knownBlob.substr(44), "unknown"},
      {"ssh-ed25519\t" + knownBlob, "unknown"},                                // only spaces separate
      {"ssh-rsa Zm9v", "SHA256:LCa0a2j/xo/5m0U8HTBBNBNCLXBkg7+g+YpeiGJm564"},  // "foo"
      {"ssh-rsa Zm8=", "SHA256:nDrucRC3h/D7X4FjOjY5K9J36pRdRMh0qaI2Aa7+IM8"},  // "fo": padding decoded
      {"ssh-rsa Zm8", "unknown"},                                              // padding missing
  };
  for (const auto& c : cases) EXPECT_EQ(HostKeyCheck::fingerprint(c.text), c.expected) << "[" << c.text << "]";
}

TEST(HostKeyCheckTest, OnlyTheExactTrustedTextIsAccepted) {
  const std::string offered = "ssh-ed25519 " + knownBlob;
  struct Case {
    std::optional<std::string> trusted;
    std::optional<VeltoError::Kind> rejection;
  } cases[] = {
      {offered, std::nullopt},
      {std::nullopt, VeltoError::Kind::unknownHostKey},
      {offered + "\n", VeltoError::Kind::hostKeyChanged},
      {offered + " comment", VeltoError::Kind::hostKeyChanged},
      {"SSH-ED25519 " + knownBlob, VeltoError::Kind::hostKeyChanged},
      {"ssh-rsa " + knownBlob, VeltoError::Kind::hostKeyChanged},
      {"", VeltoError::Kind::hostKeyChanged},
  };
  for (const auto& c : cases) {
    HostKeyCheck check(c.trusted);
    bool accepted = check.validate(offered);
    auto stored = check.stored();
    EXPECT_EQ(accepted, !c.rejection) << c.trusted.value_or("<none>");
    ASSERT_EQ(stored.has_value(), c.rejection.has_value());
    if (!stored) continue;
    EXPECT_EQ(stored->kind(), *c.rejection);
    EXPECT_EQ(stored->key(), offered);
    EXPECT_EQ(stored->fingerprint(), knownPrint);
    EXPECT_NE(stored->description().find(knownPrint), std::string::npos);
  }
}

TEST(HostKeyCheckTest, UndecodableOfferedKeyIsStillRejectedWithItsText) {
  HostKeyCheck check(std::nullopt);
  EXPECT_FALSE(check.validate("garbage"));
  ASSERT_TRUE(check.stored());
  EXPECT_EQ(check.stored()->key(), "garbage");
  EXPECT_EQ(check.stored()->fingerprint(), "unknown");
}

// ------------------------------------------------------------------------------------------ real servers

VeltoError connectError(const ConnectionProfile& profile, const std::string& password) {
  SFTPFileClient client(profile, password);
  try {
    client.connect();
  } catch (const VeltoError& e) {
    return e;
  }
  ADD_FAILURE() << "connect succeeded";
  return VeltoError::server("connected");
}

std::string keygenFingerprint(const std::string& pubFile) {
  std::string out = test::commandOutput("ssh-keygen -l -E sha256 -f '" + pubFile + "'");
  std::smatch m;
  std::regex pattern("(SHA256:[A-Za-z0-9+/]{43})");
  return std::regex_search(out, m, pattern) ? m[1].str() : out;
}

TEST(HostKeyCheckServerTest, FirstContactOffersTheServersKeyAndItsFingerprint) {
  auto servers = test::SFTPServers::fromEnvironment();
  auto error = connectError(servers.profile(servers.port, std::nullopt), servers.password);
  EXPECT_EQ(error.kind(), VeltoError::Kind::unknownHostKey);
  EXPECT_EQ(error.key(), keyTextOf(servers.ed25519PubFile));
  EXPECT_EQ(error.fingerprint(), keygenFingerprint(servers.ed25519PubFile));
  EXPECT_TRUE(std::regex_match(error.fingerprint(), std::regex("SHA256:[A-Za-z0-9+/]{43}"))) << error.fingerprint();

  // Accepting the offered text is what the application stores; it then connects.
  SFTPFileClient accepted(servers.profile(servers.port, error.key()), servers.password);
  EXPECT_EQ(accepted.connect(), servers.root);
}

TEST(HostKeyCheckServerTest, AnyOtherTrustedTextGivesHostKeyChanged) {
  auto servers = test::SFTPServers::fromEnvironment();
  const std::string key1 = keyTextOf(servers.ed25519PubFile);
  const std::string key2 = keyTextOf(servers.otherEd25519PubFile);
  struct Case {
    const char* what;
    int port;
    std::string trusted;
    std::string offeredPub;
  } cases[] = {
      {"server replaced by one with other keys", servers.otherKeysPort, key1, servers.otherEd25519PubFile},
      {"trusted text with a line end", servers.port, key1 + "\n", servers.ed25519PubFile},
      {"trusted text with a comment", servers.port, key1 + " velto-test", servers.ed25519PubFile},
      {"trusted key of another algorithm", servers.port, keyTextOf(servers.rsaPubFile), servers.ed25519PubFile},
  };
  ASSERT_NE(key1, key2);
  for (const auto& c : cases) {
    auto error = connectError(servers.profile(c.port, c.trusted), servers.password);
    EXPECT_EQ(error.kind(), VeltoError::Kind::hostKeyChanged) << c.what;
    EXPECT_EQ(error.key(), keyTextOf(c.offeredPub)) << c.what;
    EXPECT_EQ(error.fingerprint(), keygenFingerprint(c.offeredPub)) << c.what;
  }
}

bool logMentions(const std::string& log, const std::string& text) {
  return test::readFile(log).find(text) != std::string::npos;
}

TEST(HostKeyCheckServerTest, NothingOfTheLoginIsSentBeforeTheKeyMatched) {
  auto servers = test::SFTPServers::fromEnvironment();
  // A user name no one else uses, so that the server's log shows whether it was sent.
  std::string user = test::uniqueName("velto-probe");
  auto profile = servers.profile(servers.port, std::nullopt);
  profile.username = user;
  EXPECT_EQ(connectError(profile, "secret").kind(), VeltoError::Kind::unknownHostKey);

  profile.trustedHostKey = keyTextOf(servers.ed25519PubFile);
  EXPECT_EQ(connectError(profile, "secret").kind(), VeltoError::Kind::authenticationFailed);
  EXPECT_TRUE(logMentions(servers.log, "Invalid user " + user)) << "the log does not show logins; the check is void";

  // Only the second attempt reached the login: the log names the user exactly once per attempt that did.
  std::string log = test::readFile(servers.log);
  size_t count = 0;
  for (size_t at = log.find("Invalid user " + user + " "); at != std::string::npos;
       at = log.find("Invalid user " + user + " ", at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace velto
