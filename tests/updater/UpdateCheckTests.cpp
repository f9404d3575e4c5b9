/*
 * Checks how an update is found and accepted: signature check, feed parsing and version comparison
 * on their own, then the HTTPS fetch, then the whole checkForUpdate path. That path reads a feed,
 * compares its version with the current one, downloads the file and checks it against the
 * configured key. The early tests need no server, the silent one uses a local socket that never
 * answers, and the fixture tests publish through an UpdateFeed. Tests that call checkForUpdate
 * hand it a scratch folder, so an empty folder afterwards shows that a refused or interrupted
 * update left nothing behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "SilentServer.h"
#include "TestSupport.h"
#include "UpdateFeed.h"
#include "model/Errors.h"
#include "model/VeltoError.h"
#include "updater/UpdateCheck.h"

using namespace velto;
using namespace velto::test;

TEST(UpdateCheck, ChecksSignaturesWithTheConfiguredKey) {
  SigningKey key;
  SigningKey other;
  const std::string data = randomBytes(100'000, 7);
  const std::string signature = key.sign(data);
  std::string changed = data;
  // Flips a single bit and keeps the length, so only the content can make the check fail.
  changed[50'000] ^= 1;
  struct Case {
    const char* what;
    std::string data;
    std::string signature;
    std::string key;
    bool valid;
  };
  // Each false row changes one input of the valid first row, so it fails for that reason alone.
  // The 31-byte key is proper base64, which puts the decoded length to the test rather than the
  // decoding.
  const Case cases[] = {
      {"signed by the key", data, signature, key.publicKey(), true},
      {"one bit of the file changed", changed, signature, key.publicKey(), false},
      {"signed by another key", data, other.sign(data), key.publicKey(), false},
      {"signature cut short", data, signature.substr(0, 40), key.publicKey(), false},
      {"signature not base64", data, std::string(88, '*'), key.publicKey(), false},
      {"no signature", data, "", key.publicKey(), false},
      {"key of the wrong length", data, signature, base64(std::string(31, 'k')), false},
      {"no key", data, signature, "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(signatureIsValid(c.data, c.signature, c.key), c.valid) << c.what;
}

TEST(UpdateCheck, ReadsTheFeed) {
  UpdateOffer offer = parseUpdateFeed(R"({"version":"1.2.0","url":"https://h/VeltoFTP-1.2.0.tar.gz","signature":"s"})");
  EXPECT_EQ(offer.version, "1.2.0");
  EXPECT_EQ(offer.url, "https://h/VeltoFTP-1.2.0.tar.gz");
  EXPECT_EQ(offer.signature, "s");
  // Each feed breaks one rule: no JSON, no object, no version, a plain http address, a signature
  // that is a number, an empty signature. Callers see the same error kind for all of them.
  const char* refused[] = {
      "not json",
      "[]",
      R"({"url":"https://h/x","signature":"s"})",
      R"({"version":"1.2","url":"http://h/x","signature":"s"})",
      R"({"version":"1.2","url":"https://h/x","signature":5})",
      R"({"version":"1.2","url":"https://h/x","signature":""})",
  };
  for (const char* feed : refused)
    EXPECT_EQ(veltoErrorOf([&] { parseUpdateFeed(feed); }).kind(), VeltoError::Kind::server) << feed;
}

TEST(UpdateCheck, ComparesVersions) {
  struct Case {
    const char* offered;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers, so 1.10 beats 1.9, and missing parts count as zero, so 1.2 equals
  // 1.2.0. A part that isn't plain digits, on either side, makes the answer false: 1.3 is not
  // newer than 1.2.-5. The rows with a plus sign and a trailing space catch number parsing that is
  // too lenient.
  const Case cases[] = {
      {"1.2.0", "1.1.9", true},   {"1.10", "1.9", true},  {"2", "1.99.99", true},   {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},    {"1.9", "1.10", false}, {"1.2.x", "1.0", false},  {"", "1", false},
      {"1..2", "1", false},       {"-1", "0", false},     {"1.2.-5", "1.2", false}, {"1.-0.1", "1", false},
      {"1.3", "1.2.-5", false},   {"+2", "1", false},     {"1.3 ", "1.2", false},   {"v1.3", "1.2", false},
      {"1.3-beta", "1.2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNewerVersion(c.offered, c.current), c.newer) << c.offered << " " << c.current;
}

TEST(UpdateCheck, FetchesOnlyOverHttps) {
  // The kind tells a refusal by scheme from a failed connection attempt, which would be
  // connectionFailed as in the silent server test.
  for (const char* url : {"http://127.0.0.1:1/feed.json", "ftp://127.0.0.1/feed.json", "file:///etc/passwd"})
    EXPECT_EQ(veltoErrorOf([&] { fetchOverHttps(url, maxFeedBytes, {}, {}); }).kind(),
              VeltoError::Kind::invalidConfiguration)
        << url;
}

// A feed server that takes the connection and then says nothing: the check
// gives up after its idle limit, and a stop ends it at once, whatever phase it
// waits in.
TEST(UpdateCheck, GivesUpOnASilentServer) {
  using namespace std::chrono_literals;
  SilentServer silent;
  UpdateSource source{"https://127.0.0.1:" + std::to_string(silent.port()) + "/feed.json", "key", {}, 2s};
  ScratchDir downloads("downloads");

  auto started = std::chrono::steady_clock::now();
  // The empty stop token can never be stopped, so only the 2 s idle limit can end this call.
  VeltoError error = veltoErrorOf([&] { checkForUpdate(source, "1.0", downloads.path(), {}); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed);
  EXPECT_EQ(error.text(), "The connection timed out.");
  // Bounds that tell a working limit from none; they measure nothing finer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);

  // With 60 s of idle time allowed, an end within 5 s can only come from the stop requested after
  // 300 ms.
  source.idleLimit = 60s;
  std::stop_source stop;
  // Declared after the stop source it captures by reference, so it is joined before that source is
  // destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  started = std::chrono::steady_clock::now();
  EXPECT_THROW(checkForUpdate(source, "1.0", downloads.path(), stop.get_token()), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}

// Against the real HTTPS server: the feed and the file lie in its folder.
class UpdateServerTest : public ::testing::Test {
 protected:
  void publish(const std::string& version, const std::string& file, const std::string& signature,
               const std::string& url = {}) {
    feed_.publish(version, file, signature, url);
  }

  // Must stay the first member: the references below are bound to it, and members are initialised
  // in the order of declaration. Each test gets its own fixture object and so its own feed.
  UpdateFeed feed_;
  const SigningKey& key_ = feed_.key();
  const std::string& name_ = feed_.name();
  const UpdateSource& source_ = feed_.source();
  ScratchDir downloads_{"downloads"};
};

TEST_F(UpdateServerTest, OffersOnlyASignedNewerFile) {
  const std::string file = randomBytes(300'000, 3);
  publish("1.3.0", file, key_.sign(file));
  std::optional<VerifiedUpdate> update = checkForUpdate(source_, "1.2.9", downloads_.path(), {});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->version, "1.3.0");
  // The file name is fixed and doesn't carry the offered version.
  EXPECT_EQ(update->file, downloads_.path() / "VeltoFTP-update.tar.gz");
  EXPECT_EQ(readFile(update->file), file);
  struct stat info {};
  ASSERT_EQ(::stat(update->file.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The same or an older version offers nothing.
  std::filesystem::remove(update->file);
  // 1.3 equals the published 1.3.0. The earlier download had to be removed first, or the folder
  // could not be empty here.
  EXPECT_FALSE(checkForUpdate(source_, "1.3", downloads_.path(), {}));
  EXPECT_TRUE(std::filesystem::is_empty(downloads_.path()));
}

TEST_F(UpdateServerTest, KeepsNothingThatFailsTheCheck) {
  const std::string file = randomBytes(300'000, 4);
  SigningKey stranger;
  struct Case {
    const char* what;
    std::string signature;
    std::string url;
  };
  // Both signatures are well formed: one has the right bytes but the wrong key, the other the
  // right key but one byte too many. Version 9.0 is newer than 1.0, so the signature alone
  // decides.
  const Case cases[] = {
      {"signed by another key", stranger.sign(file), {}},
      {"signature of other bytes", key_.sign(file + "x"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish("9.0", file, c.signature, c.url);
    EXPECT_EQ(veltoErrorOf([&] { checkForUpdate(source_, "1.0", downloads_.path(), {}); }).kind(),
              VeltoError::Kind::server);
    EXPECT_TRUE(std::filesystem::is_empty(downloads_.path()));
  }
  // A file on a plain http address is not even fetched.
  publish(
      "9.0", file, key_.sign(file),
      "http://127.0.0.1:" + std::to_string(requirePort("VELTO_DAV_PORT")) + "/" + name_ + "/VeltoFTP-update.tar.gz");
  // The signature is valid here, so the address alone causes the refusal, with the kind
  // ReadsTheFeed expects for an http url.
  EXPECT_EQ(veltoErrorOf([&] { checkForUpdate(source_, "1.0", downloads_.path(), {}); }).kind(),
            VeltoError::Kind::server);
  EXPECT_TRUE(std::filesystem::is_empty(downloads_.path()));
}

TEST_F(UpdateServerTest, RefusesAServerItCannotTrust) {
  // A correctly signed, newer file, so nothing but the server's certificate stands in the way.
  publish("9.0", "x", key_.sign("x"));
  UpdateSource untrusted = source_;
  untrusted.caFile.clear();  // the system's authorities don't know the test server
  EXPECT_EQ(veltoErrorOf([&] { checkForUpdate(untrusted, "1.0", downloads_.path(), {}); }).kind(),
            VeltoError::Kind::connectionFailed);
  EXPECT_TRUE(std::filesystem::is_empty(downloads_.path()));
}
