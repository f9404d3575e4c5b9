/*
 * Runs the transfer engine between the local disk and a real SFTP server and compares the files
 * that arrive byte for byte. The two resume tests cut a run by cancelling it, take the checkpoint
 * from the tracker's snapshot, change one byte that was already transferred, and run again from
 * that checkpoint. The changed byte must survive, which shows that the second run added the rest
 * and did not start over. The last test sends a folder of files up and back through endpoints that
 * share one SFTP client.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "SFTPTestSupport.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/sftp/SFTPFileClient.h"
#include "engines/transfer/TransferEngine.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
constexpr int64_t MiB = 1 << 20;

// The member order matters: the remote folder and the SFTP client are both built from the servers
// member, which therefore has to come first. Members are destroyed in reverse, so the clients go
// before the directories.
class SFTPEngineTest : public ::testing::Test {
 protected:
  test::SFTPServers servers = test::SFTPServers::fromEnvironment();
  test::RemoteFolder folder{servers, "engine"};
  test::ScratchDir local{"sftp-engine"};
  std::shared_ptr<SFTPFileClient> sftp = std::make_shared<SFTPFileClient>(servers.trustedProfile(), servers.password);
  std::shared_ptr<LocalFileSystem> disk = std::make_shared<LocalFileSystem>("/");

  // A step for a file as its source client lists it, so that its size and date match.
  TransferStep listedStep(FileSystemClient& on, const std::string& source, const std::string& destination) {
    // A missing file only records a test failure here; the step is still built, with size 0 and no
    // date, so the test body carries on.
    auto item = TransferEngine::listing(source, on);
    EXPECT_TRUE(item.has_value()) << source;
    return {source, destination, false, item ? item->size : 0, item ? item->modified : std::nullopt};
  }
};

// Flips the first byte of a file, so that a later check shows whether those bytes were sent again.
void markFirstByte(const fs::path& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  char c;
  // The file needs at least one byte. Reading moves the shared file position, and a stream must be
  // repositioned between a read and a write, so the seek does both jobs. XOR with 0xFF changes
  // whatever byte was there, for example 0x00 to 0xFF.
  f.read(&c, 1);
  f.seekp(0);
  c = static_cast<char>(c ^ 0xFF);
  f.write(&c, 1);
}

TEST_F(SFTPEngineTest, ACancelledDownloadRunContinuesFromItsPartialFile) {
  std::string bytes = test::randomBytes(3 * MiB + 123, 21);
  test::writeFile(folder / "big.bin", bytes);
  test::writeFile(folder / "small.bin", "small");
  TransferTracker tracker{TransferCheckpoint({listedStep(*sftp, folder / "big.bin", local / "big.bin"),
                                              listedStep(*sftp, folder / "small.bin", local / "small.bin")})};
  std::stop_source stop;
  auto cutting = std::make_shared<test::CancelAfter>(sftp, MiB, stop);
  EXPECT_THROW(TransferEngine::run(tracker, {{cutting, disk}}, stop.get_token()), CancellationError);
  auto state = tracker.snapshot();
  // Partial sizes are keyed by the step's index, here 0 for big.bin. The assertion has to stop the
  // test if the entry is absent, because the subscript further down would insert a zero.
  ASSERT_TRUE(state.partial.count(0));
  auto part = TransferEngine::partURL(state.steps[0]);
  ASSERT_TRUE(fs::exists(part));
  // The batch in which the cut came is written whole: two batches of 512 KiB.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(part)), MiB);
  EXPECT_EQ(state.partial[0], MiB);
  EXPECT_FALSE(fs::exists(local / "big.bin"));

  // The part's bytes are not fetched again: a mark made in them survives the resumed run.
  markFirstByte(part);
  // Going through JSON text and back means the resumed run knows only what the serialised
  // checkpoint keeps.
  TransferTracker again(TransferCheckpoint::fromJson(Json::parse(state.toJson().dump())));
  TransferEngine::run(again, {{sftp, disk}});
  std::string expected = bytes;
  expected[0] = static_cast<char>(expected[0] ^ 0xFF);
  EXPECT_EQ(test::readFile(local / "big.bin"), expected);
  EXPECT_EQ(test::readFile(local / "small.bin"), "small");
  EXPECT_FALSE(fs::exists(part));
  // This run fetches only the last 2 MiB + 123 bytes of big.bin, so reaching 1 shows that the MiB
  // kept from the cut run is counted too.
  EXPECT_DOUBLE_EQ(again.fraction(), 1.0);
}

TEST_F(SFTPEngineTest, ACancelledUploadRunContinuesFromWhatTheServerHolds) {
  std::string bytes = test::randomBytes(3 * MiB + 77, 22);
  test::writeFile(local / "up.bin", bytes);
  TransferTracker tracker{TransferCheckpoint({
      {folder / "sub", folder / "sub", true, 0, std::nullopt},
      listedStep(*disk, local / "up.bin", folder / "sub/up.bin"),
  })};
  std::stop_source stop;
  auto cutting = std::make_shared<test::CancelAfter>(sftp, MiB, stop);
  EXPECT_THROW(TransferEngine::run(tracker, {{disk, cutting}}, stop.get_token()), CancellationError);
  auto state = tracker.snapshot();
  // The folder is step 0, so the cut file is step 1.
  ASSERT_TRUE(state.partial.count(1));
  int64_t sent = state.partial[1];
  EXPECT_EQ(sent, MiB);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(folder / "sub/up.bin")), sent);

  // An upload has no separate part file: the partial bytes already sit under the destination name,
  // so the mark is made there.
  markFirstByte(folder / "sub/up.bin");
  TransferTracker again(state);
  TransferEngine::run(again, {{disk, sftp}});
  std::string expected = bytes;
  expected[0] = static_cast<char>(expected[0] ^ 0xFF);
  EXPECT_EQ(test::readFile(folder / "sub/up.bin"), expected);
  EXPECT_DOUBLE_EQ(again.fraction(), 1.0);
}

TEST_F(SFTPEngineTest, SeveralEndpointsShareTheOneClient) {
  constexpr int files = 12;
  std::vector<std::string> contents;
  std::vector<TransferStep> up{{folder / "tree", folder / "tree", true, 0, std::nullopt}};
  fs::create_directory(local / "src");
  for (int i = 0; i < files; ++i) {
    // Sizes run from 0 bytes (i = 0) through 99,329 (i = 1) to 1,092,619 (i = 11), so an empty
    // file and one just over 1 MiB are both covered. The seed differs per file, so mixed-up
    // contents would show.
    contents.push_back(test::randomBytes(static_cast<size_t>(i * 97 * 1024 + i), static_cast<uint32_t>(300 + i)));
    std::string name = "f" + std::to_string(i);
    test::writeFile(local / ("src/" + name), contents.back());
    up.push_back(listedStep(*disk, local / ("src/" + name), folder / ("tree/" + name)));
  }
  // The four endpoints are copies of one pair and refer to the same disk and SFTP client objects.
  std::vector<TransferEngine::Endpoint> uploads(4, {disk, sftp});
  TransferTracker upTracker{TransferCheckpoint(up)};
  TransferEngine::run(upTracker, uploads);
  EXPECT_DOUBLE_EQ(upTracker.fraction(), 1.0);

  // These steps can be listed only after the upload run has ended, since their sizes and dates are
  // read from the server's copies.
  std::vector<TransferStep> down;
  fs::create_directory(local / "back");
  for (int i = 0; i < files; ++i) {
    std::string name = "f" + std::to_string(i);
    EXPECT_EQ(test::readFile(folder / ("tree/" + name)), contents[static_cast<size_t>(i)]) << name;
    down.push_back(listedStep(*sftp, folder / ("tree/" + name), local / ("back/" + name)));
  }
  std::vector<TransferEngine::Endpoint> downloads(4, {sftp, disk});
  TransferTracker downTracker{TransferCheckpoint(down)};
  TransferEngine::run(downTracker, downloads);
  for (int i = 0; i < files; ++i)
    EXPECT_EQ(test::readFile(local / ("back/f" + std::to_string(i))), contents[static_cast<size_t>(i)]) << i;
}

}  // namespace
}  // namespace velto
