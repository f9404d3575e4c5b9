// The SFTP client and the transfer engine against each real SFTP server: OpenSSH's sshd and
// ProFTPD's mod_sftp (chrooted, and replacing an existing file on rename like sshd does).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "SFTPTestSupport.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/sftp/SFTPFileClient.h"
#include "engines/transfer/TransferEngine.h"
#include "model/RemotePath.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
// Runs the same four tests against each row of a server table, so that a difference between
// servers shows up as one failing row. Each test works in a folder of its own, reached by two
// routes: straight on the server's disk, and through the SFTP client under the path the server
// uses. Changes made by one route are mostly checked by the other, so the client's own answers
// aren't the sole evidence. Two tests drive the client directly; the other two hand it to the
// transfer engine as one end of a run.
constexpr int64_t MiB = 1 << 20;

// The variable fields hold names of environment variables, not their values. SetUp looks them up
// when a test runs, so building the table needs no environment.
struct SFTPServer {
  const char* label;
  const char* portVariable;
  const char* hostKeyVariable;
  const char* diskRootVariable;
  bool chrooted;  // the server's "/" is the data root (else paths are the real ones)
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SFTPServer. Without it, a parameter is printed as raw bytes.
void PrintTo(const SFTPServer& server, std::ostream* out) { *out << server.label; }

const SFTPServer servers[] = {
    {"OpenSSH", "VELTO_SFTP_PORT", "VELTO_SFTP_HOSTKEY_PUB", "VELTO_SFTP_ROOT", false},
    {"ProFTPD", "VELTO_PROFTPD_SFTP_PORT", "VELTO_PROFTPD_SFTP_HOSTKEY_PUB", "VELTO_PROFTPD_ROOT", true},
};

class SFTPServerTable : public ::testing::TestWithParam<SFTPServer> {
 protected:
  void SetUp() override {
    diskRoot_ = test::requireEnv(GetParam().diskRootVariable);
    name_ = test::uniqueName("table");
    fs::create_directories(disk());
    // Must follow the creation: the client logs in as the server's user and has to be able to make
    // items in here.
    test::giveToServerUser(disk());
    ConnectionProfile profile("sftp table", ProtocolType::sftp, test::requireEnv("VELTO_HOST"),
                              test::requirePort(GetParam().portVariable), test::requireEnv("VELTO_SFTP_USER"), false,
                              "", "");
    profile.trustedHostKey = test::keyTextOf(test::requireEnv(GetParam().hostKeyVariable));
    client_ = std::make_shared<SFTPFileClient>(profile, test::requireEnv("VELTO_SFTP_PASSWORD"));
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed cleanup without throwing, so it can't turn a
    // passed test into a failed one.
    std::error_code ec;
    fs::remove_all(disk(), ec);
  }

  // The test's folder on disk, and a name in it as the server spells it.
  fs::path disk() const { return fs::path(diskRoot_) / name_; }
  // With name_ "t" and diskRoot_ "/srv", remote("a") is "/t/a" on a chrooted server and "/srv/t/a"
  // on the other. An empty name gives the folder itself, without a trailing slash.
  std::string remote(const std::string& name = "") const {
    std::string folder = (GetParam().chrooted ? "/" : diskRoot_ + "/") + name_;
    return name.empty() ? folder : folder + "/" + name;
  }
  void serverFile(const std::string& name, const std::string& bytes) {
    test::writeFile(disk() / name, bytes);
    test::giveToServerUser(disk() / name);
  }

  std::string diskRoot_;
  std::string name_;
  std::shared_ptr<SFTPFileClient> client_;
  std::shared_ptr<LocalFileSystem> local_ = std::make_shared<LocalFileSystem>("/");
  test::ScratchDir scratch_{"sftp-table"};
};

TEST_P(SFTPServerTable, ListsLinksAndOddNamesAndChangesThem) {
  const std::string folder = "dir #1 é";
  // The literal "%20" has to survive as three characters; any percent-decoding on the way would
  // turn it into a space.
  const std::string name = "a b#ü ñ%20.txt";
  client_->createDirectory(remote(folder));
  test::writeFile(scratch_ / "up", "odd names");
  client_->upload(scratch_ / "up", remote(folder + "/" + name), nullptr);
  // Both link targets are relative, so they resolve alike inside and outside a chroot. An absolute
  // disk path would lead nowhere for the chrooted server.
  fs::create_symlink(name, disk() / folder / "file link");
  fs::create_symlink(".", disk() / folder / "folder link");

  std::map<std::string, FileItem> items;
  for (auto& item : client_->list(remote(folder))) items[item.name] = item;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[name].path, remote(folder + "/" + name));
  EXPECT_EQ(items[name].size, 9);
  EXPECT_FALSE(items[name].isSymlink);
  EXPECT_TRUE(items["file link"].isSymlink);
  EXPECT_FALSE(items["file link"].isDirectory);
  // The link's own size would be the length of its target's name, 16 bytes in UTF-8, so 9 can only
  // come from following it.
  EXPECT_EQ(items["file link"].size, 9) << "sized by the file it leads to";
  EXPECT_EQ(items["file link"].modified, items[name].modified);
  EXPECT_TRUE(items["folder link"].isSymlink);
  EXPECT_TRUE(items["folder link"].isDirectory);

  client_->download(items[name].path, scratch_ / "down", nullptr);
  EXPECT_EQ(test::readFile(scratch_ / "down"), "odd names");
  const std::string renamed = "ß ø#2 日本.txt";
  client_->rename(items[name].path, remote(folder + "/" + renamed));
  EXPECT_EQ(test::readFile(disk() / folder / renamed), "odd names");
  // The rename left "file link" dangling, and "folder link" leads to the very folder that holds
  // it, so deletion has to act on the links themselves and not on their targets.
  for (const char* gone : {"file link", "folder link"}) client_->deleteItem(remote(folder + "/" + gone), false);
  client_->deleteItem(remote(folder + "/" + renamed), false);
  client_->deleteItem(remote(folder), true);
  EXPECT_TRUE(fs::is_empty(disk()));
}

TEST_P(SFTPServerTable, ARenameNeverReplacesAnExistingItem) {
  serverFile("a.txt", "first");
  serverFile("b.txt", "second");
  client_->createDirectory(remote("d"));
  // An existence check that follows links would find nothing here, yet the name is taken.
  fs::create_symlink("nowhere", disk() / "dangling");
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"a.txt", "b.txt"}, {"a.txt", "d"}, {"d", "b.txt"}, {"b.txt", "dangling"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto refused = test::veltoErrorOf([&] { client_->rename(remote(c.from), remote(c.to)); });
    EXPECT_EQ(refused.kind(), VeltoError::Kind::server);
    EXPECT_EQ(refused.text(), "“" + remote(c.to) + "” already exists.");
    // Checked after every case, because each one relies on the four items still being as they were
    // set up.
    EXPECT_EQ(test::readFile(disk() / "a.txt"), "first");
    EXPECT_EQ(test::readFile(disk() / "b.txt"), "second");
    EXPECT_TRUE(fs::is_directory(disk() / "d"));
    EXPECT_TRUE(fs::is_symlink(disk() / "dangling"));
  }
  client_->rename(remote("a.txt"), remote("c.txt"));
  EXPECT_EQ(test::readFile(disk() / "c.txt"), "first");
  // A missing source is still the server's "not found", named by the caller's path.
  auto missing = test::veltoErrorOf([&] { client_->rename(remote("none"), remote("other")); });
  EXPECT_EQ(missing.kind(), VeltoError::Kind::notFound);
}

// A run cut after the first MiB of an upload goes on from what the server holds.
TEST_P(SFTPServerTable, ACutUploadRunContinuesFromWhatTheServerHolds) {
  const std::string bytes = test::randomBytes(3 * MiB + 77, 31);
  test::writeFile(scratch_ / "up.bin", bytes);
  auto item = TransferEngine::listing((scratch_ / "up.bin").string(), *local_);
  ASSERT_TRUE(item.has_value());
  TransferTracker tracker{
      TransferCheckpoint({{(scratch_ / "up.bin").string(), remote("up.bin"), false, item->size, item->modified}})};
  std::stop_source stop;
  auto cutting = std::make_shared<test::CancelAfter>(client_, MiB, stop);
  EXPECT_THROW(TransferEngine::run(tracker, {{local_, cutting}}, stop.get_token()), CancellationError);
  auto state = tracker.snapshot();
  ASSERT_TRUE(state.partial.count(0));
  // At least 1 MiB but less than the whole file: the cut fell in the middle, so there is something
  // to keep and something left to send.
  ASSERT_GE(state.partial[0], MiB);
  ASSERT_LT(state.partial[0], static_cast<int64_t>(bytes.size()));

  // A mark in the server's part shows that it was kept, not written again.
  {
    // Opening for both reading and writing keeps the contents; writing alone would truncate the
    // part.
    std::fstream part(disk() / "up.bin", std::ios::in | std::ios::out | std::ios::binary);
    part.seekp(0);
    // XOR with 0xFF flips all bits, so the mark differs from whatever random byte was there: 0x41
    // becomes 0xBE.
    part.put(static_cast<char>(bytes[0] ^ 0xFF));
  }
  // The second run knows the first only through the snapshot, and uses the plain client instead of
  // the cutting one.
  TransferTracker again(state);
  TransferEngine::run(again, {{local_, client_}});
  std::string expected = bytes;
  // The mark belongs in the expected result: an upload restarted from zero would put the original
  // byte back and fail the comparison.
  expected[0] = static_cast<char>(expected[0] ^ 0xFF);
  EXPECT_TRUE(test::readFile(disk() / "up.bin") == expected);
  EXPECT_DOUBLE_EQ(again.fraction(), 1.0);
}

// Four workers on one client each way: files up to the server, then back down.
TEST_P(SFTPServerTable, FourWorkerRunsCopyBothWays) {
  std::vector<TransferStep> up, down;
  std::vector<std::string> contents;
  fs::create_directories(scratch_ / "from");
  fs::create_directories(scratch_ / "back");
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f " + std::to_string(i) + " é.bin";
    // Sizes run from 100,000 to 187,109 bytes and each file has its own seed, so contents swapped
    // between workers would be noticed.
    contents.push_back(test::randomBytes(100'000 + static_cast<size_t>(i) * 7919, static_cast<uint32_t>(40 + i)));
    test::writeFile(scratch_ / "from" / name, contents.back());
    auto item = TransferEngine::listing((scratch_ / "from" / name).string(), *local_);
    ASSERT_TRUE(item.has_value());
    up.push_back({(scratch_ / "from" / name).string(), remote(name), false, item->size, item->modified});
  }
  TransferTracker upward{TransferCheckpoint(up)};
  // The four endpoints copy the same shared pointers, so the workers use one client at the same
  // time.
  std::vector<TransferEngine::Endpoint> uploads(4, TransferEngine::Endpoint{local_, client_});
  TransferEngine::run(upward, uploads);
  for (size_t i = 0; i < up.size(); ++i) {
    // Size and time for the way back come from the server's listing, not from the local originals.
    auto item = TransferEngine::listing(up[i].destination, *client_);
    ASSERT_TRUE(item.has_value()) << up[i].destination;
    down.push_back({up[i].destination, (scratch_ / "back" / RemotePath::name(up[i].destination)).string(), false,
                    item->size, item->modified});
  }
  TransferTracker downward{TransferCheckpoint(down)};
  std::vector<TransferEngine::Endpoint> downloads(4, TransferEngine::Endpoint{client_, local_});
  TransferEngine::run(downward, downloads);
  // The index links all three lists: down[i] was built from up[i], which was added together with
  // contents[i].
  for (size_t i = 0; i < down.size(); ++i)
    EXPECT_TRUE(test::readFile(down[i].destination) == contents[i]) << down[i].destination;
  EXPECT_DOUBLE_EQ(downward.fraction(), 1.0);
}

// The label becomes the end of the test name, as in ".../OpenSSH", in place of an index.
// GoogleTest needs these to be unique and made of letters, digits or underscores, which also binds
// new rows.
INSTANTIATE_TEST_SUITE_P(Servers, SFTPServerTable, ::testing::ValuesIn(servers),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velto
