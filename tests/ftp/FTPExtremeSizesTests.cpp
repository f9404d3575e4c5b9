// A server that lists sizes no file has (the largest number, below zero):
// the listing, the plan made from it and a real download run through the
// engine keep the progress between nothing and all.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>

#include "ScriptedFTPServer.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/ftp/FTPClient.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/TransferEngine.h"

namespace velto::test {
namespace {

TEST(FTPExtremeSizesTest, ListedSizesNoFileHasKeepTheProgressOfARunWithinRange) {
  ScriptedFTPServer server;
  server.listing("MLSD",
                 "type=file;size=9223372036854775807; huge\r\ntype=file;size=-9223372036854775808; negative\r\n"
                 "type=file;size=3; small\r\n");
  // What the files really hold: each download ends where its data connection does.
  server.listing("RETR huge", "0123456789");
  server.listing("RETR negative", "xy");
  server.listing("RETR small", "abc");
  server.reply("SIZE huge", "213 10");
  server.reply("SIZE negative", "213 2");
  server.reply("SIZE small", "213 3");
  auto ftp = std::make_shared<FTPClient>(
      ConnectionProfile("scripted", ProtocolType::ftp, "127.0.0.1", server.port(), "user", false, "", ""), "p");
  ScratchDir local("ftp-extreme-sizes");

  auto items = ftp->list("/");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].size, INT64_MAX);
  EXPECT_EQ(items[1].size, 0);  // below zero: unknown
  auto steps = BatchOperations::plan(items, *ftp, local.str());
  ASSERT_EQ(steps.size(), 3u);

  TransferTracker tracker{TransferCheckpoint(steps)};
  EXPECT_EQ(tracker.total(), INT64_MAX);
  EXPECT_EQ(tracker.fraction(), 0.0);
  try {
    TransferEngine::run(tracker, {{ftp, std::make_shared<LocalFileSystem>("/")}});
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  double fraction = tracker.fraction();
  EXPECT_GE(fraction, 0.0);
  EXPECT_LE(fraction, 1.0);
  EXPECT_EQ(fraction, 1.0);  // every step is done
  EXPECT_EQ(readFile(local / "small"), "abc");
  EXPECT_EQ(readFile(local / "negative"), "xy");
  EXPECT_EQ(tracker.snapshot().completed, (std::set<int64_t>{0, 1, 2}));
}

}  // namespace
}  // namespace velto::test
