#include <gtest/gtest.h>

#include "model/Errors.h"
#include "model/VeltoError.h"

using namespace velto;

TEST(VeltoError, DescriptionsOfEveryCase) {
  struct Case {
    VeltoError error;
    const char* description;
  };
  const Case cases[] = {
      {VeltoError::connectionFailed("Timed out."), "Couldn't reach the server. Timed out."},
      {VeltoError::connectionFailed(""), "Couldn't reach the server. "},
      {VeltoError::untrustedCertificate("ftp.example.org", "AA:BB"),
       "The security certificate for ftp.example.org can't be verified."},
      {VeltoError::unknownHostKey("ssh-ed25519 AAAA", "SHA256:abc"),
       "This server's identity hasn't been seen before (SHA256:abc)."},
      {VeltoError::hostKeyChanged("ssh-ed25519 AAAA", "SHA256:abc"),
       "This server's identity has CHANGED (SHA256:abc). It may be being impersonated."},
      {VeltoError::notFound("That item"), "That item doesn't exist on the server."},
      {VeltoError::permissionDenied("/etc"), "You don't have permission to access /etc."},
      {VeltoError::invalidConfiguration("Enter a share name."), "Enter a share name."},
      {VeltoError::server("550 Nope"), "550 Nope"},
      {VeltoError::authenticationFailed(), "The server rejected the username or password."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_STREQ(c.error.what(), c.description);
    EXPECT_EQ(describeError(c.error), c.description);
  }
}

TEST(VeltoError, HostKeyTextNeverInDescriptionAndEqualityByCaseAndPayload) {
  auto unknown = VeltoError::unknownHostKey("ssh-rsa SECRETKEYTEXT", "SHA256:f");
  EXPECT_EQ(unknown.description().find("SECRETKEYTEXT"), std::string::npos);
  EXPECT_NE(unknown, VeltoError::hostKeyChanged("ssh-rsa SECRETKEYTEXT", "SHA256:f"));
  EXPECT_NE(unknown, VeltoError::unknownHostKey("ssh-rsa OTHER", "SHA256:f"));
  EXPECT_EQ(unknown, VeltoError::unknownHostKey("ssh-rsa SECRETKEYTEXT", "SHA256:f"));
  EXPECT_NE(VeltoError::invalidConfiguration("x"), VeltoError::server("x"));
  EXPECT_EQ(VeltoError::authenticationFailed(), VeltoError::authenticationFailed());
  EXPECT_NE(VeltoError::untrustedCertificate("h", "A"), VeltoError::untrustedCertificate("h", "B"));
  EXPECT_EQ(VeltoError::untrustedCertificate("h", "A").fingerprint(), "A");
  EXPECT_EQ(VeltoError::untrustedCertificate("h", "A").host(), "h");
}

TEST(Errors, FileErrorCarriesErrnoAndPathAndCancellationIsItsOwnKind) {
  FileError e(ENOENT, "/tmp/nothing/here.txt");
  EXPECT_EQ(e.errnoValue(), ENOENT);
  EXPECT_EQ(e.path(), "/tmp/nothing/here.txt");
  EXPECT_NE(describeError(e).find("here.txt"), std::string::npos);
  EXPECT_TRUE(isCancellation(std::make_exception_ptr(CancellationError())));
  EXPECT_FALSE(isCancellation(std::make_exception_ptr(VeltoError::server("x"))));
  std::stop_source source;
  EXPECT_NO_THROW(throwIfCancelled(source.get_token()));
  source.request_stop();
  EXPECT_THROW(throwIfCancelled(source.get_token()), CancellationError);
}
