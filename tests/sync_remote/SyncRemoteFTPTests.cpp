// The same engine over FTP: a client that serves one request at a time,
// resumes uploads only by appending, and lists with MLSD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "RemoteSyncSupport.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/ftp/FTPClient.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/SyncEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RemoteSyncFTP, PassesUploadATreeCopyNothingAgainAndCarryChangesBothWays) {
  // Edits are made straight on the server's disk through serverDir, while the client sees the same
  // folder by its FTP path.
  ScratchDir localDir{"sync-ftp-local"};
  ServerFolder serverDir{requireEnv("VELTO_FTP_MLSD_ROOT"), "sync-ftp", ftpOwner};
  ConnectionProfile profile("sync test", ProtocolType::ftp, requireEnv("VELTO_HOST"),
                            requirePort("VELTO_FTP_MLSD_PORT"), requireEnv("VELTO_FTP_USER"), false, "", "");
  auto remote = std::make_shared<FTPClient>(profile, requireEnv("VELTO_FTP_PASSWORD"));
  remote->connect();
  auto local = std::make_shared<LocalFileSystem>(localDir.str());
  // The client's path starts at the root the FTP login sees, so it holds only the folder's name
  // and not the data root on this machine.
  const std::string remoteRoot = "/" + serverDir.name();
  HashCache cache;
  SyncBaseline baseline;
  // Each call feeds the baseline of the pass before it into the next one. The assignment comes
  // after the run returns, so the first pass starts from an empty baseline.
  auto pass = [&] {
    auto outcome = SyncEngine::run(localDir.str(), remoteRoot, SyncDirection::both, "", local, {remote}, baseline,
                                   &cache, nullptr);
    baseline = outcome.baseline;
    return outcome;
  };

  // Even numbers go to "sub 0" and odd ones to "sub 1", three files each, with sizes from 20000 to
  // 20005 bytes. With big.bin that makes the 7 uploads expected below.
  for (int i = 0; i < 6; ++i)
    putFile(localDir / ("sub " + std::to_string(i % 2) + "/f" + std::to_string(i)), randomBytes(20000 + i, i), 600);
  putFile(localDir / "big.bin", randomBytes(2 * 1024 * 1024, 9), 600);
  auto first = pass();
  EXPECT_EQ(first.uploaded, 7);
  EXPECT_THAT(first.skipped, IsEmpty());
  EXPECT_EQ(readFile(serverDir / "big.bin"), readFile(localDir / "big.bin"));
  EXPECT_EQ(readFile(serverDir / "sub 1/f5"), readFile(localDir / "sub 1/f5"));
  EXPECT_EQ(baseline.size(), 7u);

  auto second = pass();
  EXPECT_EQ(second.uploaded + second.downloaded, 0);
  EXPECT_EQ(second.baseline, first.baseline);

  // One edit here, one on the server and one new server file, each on a different path, so nothing
  // conflicts: 1 upload and 2 downloads. Age 0 dates them later than the 600 seconds of the first
  // files.
  putFile(localDir / "sub 0/f0", "changed here", 0);
  putFile(serverDir / "sub 1/f1", "changed there", 0, ftpOwner);
  putFile(serverDir / "new/from server.txt", "new there", 0, ftpOwner);
  auto third = pass();
  EXPECT_EQ(third.uploaded, 1);
  EXPECT_EQ(third.downloaded, 2);
  EXPECT_EQ(readFile(serverDir / "sub 0/f0"), "changed here");
  EXPECT_EQ(readFile(localDir / "sub 1/f1"), "changed there");
  EXPECT_EQ(readFile(localDir / "new/from server.txt"), "new there");
  EXPECT_THAT(partialFiles(localDir.path()), IsEmpty());
  // The 7 files of the first pass plus the new one from the server; edited files keep their single
  // entry.
  EXPECT_EQ(baseline.size(), 8u);
}
