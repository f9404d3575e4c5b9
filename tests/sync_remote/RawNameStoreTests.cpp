// Local names that are not UTF-8 (the disk and SFTP keep raw bytes) go
// through a comparison, a sync pass and a transfer run, and every record the
// owners store of them (comparison, baseline, hashes, checkpoint, profile)
// is written and read back to the same bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RemoteSyncSupport.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/compare/FolderComparer.h"
#include "engines/compare/FolderComparison.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/SyncEngine.h"
#include "engines/sync/SyncProfile.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/TransferEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;
using ::testing::IsEmpty;

namespace {

// Written as a store writes it and read back.
Json throughText(const Json& json) { return Json::parse(json.dump(2)); }

const std::string latin1 = "caf\xe9.txt";            // Latin-1 "café.txt"
const std::string brokenFolder = "d\xfcr \xff\xfe";  // no UTF-8 at all
const std::string utf8 = "na\xc3\xafve.txt";         // valid: stored as it is

}  // namespace

TEST(RawNames, ComparisonSyncAndTransferRecordsKeepTheBytes) {
  SFTPServer server = SFTPServer::fromEnvironment();
  ScratchDir localDir{"raw-names"};
  ServerFolder serverDir{server.root, "raw-names", sftpOwner};
  auto local = std::make_shared<LocalFileSystem>(localDir.str());
  auto remote = server.connectedClient();
  putFile(localDir / latin1, "latin-1 name", 600);
  putFile(localDir / brokenFolder / latin1, "inside a raw folder", 600);
  putFile(localDir / utf8, "valid name", 600);
  // The server holds a different version of one file, so the comparison hashes it.
  putFile(serverDir / latin1, "latin-1 NAME", 1200, sftpOwner);

  // The comparison and its stored form.
  HashCache cache;
  auto differences = FolderComparer::compare(localDir.str(), *local, serverDir.path(), *remote, "", &cache, "",
                                             FolderComparer::ProgressCallback{});
  FolderComparison comparison(localDir.str() + "/" + brokenFolder, serverDir.path());
  comparison.merge(differences, "");
  ASSERT_TRUE(comparison.entries.count(latin1));
  ASSERT_TRUE(comparison.entries.count(brokenFolder + "/" + latin1));
  EXPECT_EQ(FolderComparison::fromJson(throughText(comparison.toJson())), comparison);
  ASSERT_FALSE(cache.snapshot().empty());
  EXPECT_EQ(HashCache::fromJson(throughText(HashCache::toJson(cache.snapshot()))), cache.snapshot());

  // A sync pass uploads the raw names; its baseline and a profile that skipped one are stored.
  ::unlink((serverDir / latin1).c_str());
  auto outcome = SyncEngine::run(localDir.str(), serverDir.path(), SyncDirection::upload, "", local, {remote}, {},
                                 &cache, SyncEngine::ProgressCallback{});
  EXPECT_EQ(outcome.uploaded, 3);
  EXPECT_EQ(readFile(serverDir / brokenFolder / latin1), "inside a raw folder");
  ASSERT_TRUE(outcome.baseline.count(brokenFolder + "/" + latin1));
  auto stored = throughText(baselineToJson(outcome.baseline));
  EXPECT_EQ(baselineFromJson(stored), outcome.baseline);
  // A valid name is written byte for byte, so files written before stay readable.
  EXPECT_TRUE(stored.contains(utf8));
  auto again = SyncEngine::run(localDir.str(), serverDir.path(), SyncDirection::both, "", local, {remote},
                               baselineFromJson(stored), &cache, SyncEngine::ProgressCallback{});
  EXPECT_EQ(again.uploaded + again.downloaded, 0);
  EXPECT_THAT(again.skipped, IsEmpty());

  SyncProfile profile("raw", Uuid(), localDir.str() + "/" + brokenFolder, "/srv/" + latin1, SyncDirection::both, "", 0,
                      false);
  profile.skipped = {latin1, brokenFolder};
  EXPECT_EQ(SyncProfile::fromJson(throughText(profile.toJson())), profile);

  // A download run of the raw tree, and its checkpoint as the journal keeps it.
  ScratchDir target{"raw-target"};
  auto steps = BatchOperations::plan(remote->list(serverDir.path()), *remote, target.str());
  TransferTracker tracker{TransferCheckpoint(steps)};
  TransferEngine::run(tracker, {{remote, local}});
  EXPECT_EQ(readFile(target / brokenFolder / latin1), "inside a raw folder");
  auto checkpoint = tracker.snapshot();
  EXPECT_EQ(TransferCheckpoint::fromJson(throughText(checkpoint.toJson())), checkpoint);
  for (const auto& item : local->list((target / brokenFolder).string()))
    EXPECT_EQ(FileItem::fromJson(throughText(item.toJson())), item);
}
