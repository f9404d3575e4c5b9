/*
 * Cuts transfers to real FTP servers midway and checks that the next attempt continues where the
 * part ended. Each test writes 6 MiB of random bytes, lets a scenario helper interrupt and repeat
 * the transfer, then compares the attempts' start offsets, the commands in the server's log and
 * the final bytes. The parameterized tests run once per server, while the fallback test needs a
 * server that refuses the resume.
 */
#include <gtest/gtest.h>

#include "FTPServers.h"
#include "ResumeScenario.h"
#include "TestSupport.h"

namespace velto::test {
namespace {

class FTPResumeTest : public ::testing::TestWithParam<FTPServer (*)()> {
 protected:
  // The parameter is a function, called here so that the environment is read when a test is built,
  // not at registration. This member must stay first: folder and client are initialized from it,
  // in declaration order.
  FTPServer server = GetParam()();
  ServerFolder folder{server};
  std::shared_ptr<FTPClient> client{server.client()};
  ScratchDir local;
};

TEST_P(FTPResumeTest, ACutDownloadContinuesWithRESTFromThePartsSize) {
  const std::string bytes = randomBytes(6 << 20, 11);
  const std::string name = uniqueName("resume") + ".bin";
  writeFile(local / "source", bytes);
  client->createDirectory(folder.path());
  client->upload(local / "source", folder.path(name), nullptr);
  std::filesystem::create_directories(local / "into");

  auto outcome = downloadResumeScenario(client, folder.path(name), local / "into", bytes, 3 << 20);
  ASSERT_EQ(outcome.offsets.size(), 2u);
  EXPECT_EQ(outcome.offsets[0], 0);
  // The second attempt asked the server to start where the part ended.
  EXPECT_GE(outcome.offsets[1], 3 << 20);
  EXPECT_LT(outcome.offsets[1], static_cast<int64_t>(bytes.size()));
  // Requiring the pair ties the offset to this file's RETR, so a REST sent for another transfer
  // can't satisfy the check.
  EXPECT_TRUE(server.logHasPair({"REST", std::to_string(outcome.offsets[1])}, {"RETR", name}));
  EXPECT_TRUE(readFile(local / "into" / name) == bytes);
}

TEST_P(FTPResumeTest, ACutUploadContinuesWithAPPEFromTheServersSize) {
  const std::string bytes = randomBytes(6 << 20, 13);
  const std::string name = uniqueName("resume-up") + ".bin";
  writeFile(local / name, bytes);
  client->createDirectory(folder.path());

  auto outcome = uploadResumeScenario(client, local / name, folder.path(name), 3 << 20);
  ASSERT_EQ(outcome.offsets.size(), 2u);
  EXPECT_EQ(outcome.offsets[0], 0);
  // Just above zero is enough here: bytes in flight at the cut need not have reached the server's
  // disk, so its size can trail what was sent.
  EXPECT_GT(outcome.offsets[1], 0);
  EXPECT_TRUE(server.logHas("APPE", name));
  EXPECT_TRUE(readFile(folder.disk() / name) == bytes);
}

// ProFTPD refuses APPE in folders named no-append*: the resumed upload is refused, and the file
// goes again whole instead of failing every later run the same way.
TEST(FTPResumeFallbackTest, AnUploadTheServerWillNotContinueGoesAgainWhole) {
  FTPServer server = FTPServer::proftpd();
  ServerFolder folder(server, "no-append");
  std::shared_ptr<FTPClient> client{server.client()};
  ScratchDir local;
  const std::string bytes = randomBytes(6 << 20, 17);
  const std::string name = uniqueName("refused") + ".bin";
  writeFile(local / name, bytes);
  client->createDirectory(folder.path());

  auto outcome = uploadResumeScenario(client, local / name, folder.path(name), 3 << 20);
  ASSERT_EQ(outcome.offsets.size(), 3u);
  EXPECT_EQ(outcome.offsets[0], 0);
  EXPECT_GT(outcome.offsets[1], 0);
  EXPECT_EQ(outcome.offsets[2], 0);
  EXPECT_TRUE(server.logHas("APPE", name));
  EXPECT_TRUE(readFile(folder.disk() / name) == bytes);
}

// info.index picks the test name from serverLabels, so the two lists must keep the same order.
INSTANTIATE_TEST_SUITE_P(Servers, FTPResumeTest,
                         ::testing::Values(&FTPServer::mlsd, &FTPServer::list, &FTPServer::proftpd),
                         [](const auto& info) { return std::string(serverLabels[info.index]); });

}  // namespace
}  // namespace velto::test
