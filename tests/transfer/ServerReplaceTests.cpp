// Which way a server file is replaced, decided from what the server shows of
// it; and what the final rename does when its answer is lost or a cancel
// comes while it runs. The real servers' side is in tests/contract.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "TestSupport.h"
#include "engines/transfer/ServerReplace.h"
#include "model/VeltoError.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using Kind = ItemFacts::Kind;
using ServerReplace::Route;

// The defaults describe a regular file with one link, owned by "1001". A nullopt stands for a fact
// the server doesn't show, which differs from any value it could show.
ItemFacts file(uint32_t mode, std::optional<std::string> owner = "1001", std::optional<std::string> group = "1001",
               std::optional<int64_t> links = 1, Kind kind = Kind::file) {
  ItemFacts facts;
  facts.kind = kind;
  facts.mode = mode;
  facts.owner = std::move(owner);
  facts.group = std::move(group);
  facts.links = links;
  return facts;
}

TEST(ServerReplaceRoute, APartFileOnlyWhereItKeepsWhatTheFileIs) {
  // The helper takes the mode as a plain number, so a missing mode has to be cleared afterwards.
  auto noMode = file(0644);
  noMode.mode.reset();
  // A part file replaces the old one by rename, which puts a new inode under the name; a second
  // hard link would go on showing the old bytes, so two links mean in place. An unknown link count
  // doesn't rule out the part, while an unknown mode, owner or group does.
  const struct {
    const char* what;
    // Empty when nothing stands at the target; then there is nothing to overwrite, and the part is
    // chosen even where renames can't replace files.
    std::optional<ItemFacts> file;
    bool renamesOverFiles;
    Route route;
  } rows[] = {
      {"a new file", std::nullopt, false, Route::partFile},
      {"a private file", file(0600), true, Route::partFile},
      {"no overwriting rename", file(0600), false, Route::inPlace},
      {"a mode nobody shows", noMode, true, Route::inPlace},
      {"an owner nobody shows", file(0644, std::nullopt), true, Route::inPlace},
      {"a group nobody shows", file(0644, "1001", std::nullopt), true, Route::inPlace},
      {"a second hard link", file(0644, "1001", "1001", 2), true, Route::inPlace},
      {"a link count nobody shows", file(0644, "1001", "1001", std::nullopt), true, Route::partFile},
      {"a folder", file(0755, "1001", "1001", 1, Kind::directory), true, Route::inPlace},
      {"a link the server didn't resolve", file(0777, "1001", "1001", 1, Kind::link), true, Route::inPlace},
      {"a device", file(0644, "1001", "1001", 1, Kind::other), true, Route::inPlace},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ServerReplace::routeFor(row.file, row.renamesOverFiles), row.route);
  }
}

TEST(ServerReplaceRoute, ThePartMustEndAsTheFileIsAndTheFileBeWritable) {
  const struct {
    const char* what;
    // The part as it was created, the part after mode and ownership were applied, and the file it
    // is to replace. In the first row the part goes from 0644 to 0600 and so equals the file. With
    // 0444 the owner decides: unchanged at "1001" it fails, moved from "0" to "1001" it passes.
    ItemFacts made, now, file;
    bool matches;
  } rows[] = {
      {"mode and ownership taken", file(0644), file(0600), file(0600), true},
      {"the mode couldn't be set", file(0644), file(0644), file(0600), false},
      {"another group", file(0640, "1001", "1001"), file(0640, "1001", "1001"), file(0640, "1001", "33"), false},
      {"group taken", file(0644, "1001", "1001"), file(0640, "1001", "33"), file(0640, "1001", "33"), true},
      {"a read-only file of ours", file(0644), file(0444), file(0444), false},
      // Taking another's ownership took a privileged account, which may write.
      {"a read-only file taken over", file(0644, "0", "0"), file(0444), file(0444), true},
      {"a group-writable file of another user", file(0644, "1001", "1001"), file(0664, "1001", "1001"),
       file(0664, "1002", "1001"), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ServerReplace::partMatches(row.made, row.now, row.file), row.matches);
  }
}

// A fake that lists owners, groups, modes and link counts from its disk and
// renames over files; its final rename can lose its answer or check that a
// cancel doesn't reach it.
class RenamingServer final : public FakeServer {
 public:
  using FakeServer::FakeServer;
  // Both lost answers throw the same TransportError, so the caller can't tell from the exception
  // whether the file was renamed; only the disk shows it. A refusal is a VeltoError and leaves the
  // disk alone.
  enum class Rename { plain, lostAfterDoing, lostBeforeDoing, refused };
  Rename mode = Rename::plain;
  std::function<void()> beforeRename;
  bool renameSawStop = false;
  // Makes setPermissions return false rather than throw, and the file keeps the mode it was
  // created with.
  bool refuseModes = false;
  // Uploads of an empty file aren't counted, so this says how often content was sent, including
  // uploads that failed later.
  int uploadsWithBytes = 0;

  bool renamesOverFiles(std::stop_token) override { return true; }
  // Uses lstat, so a link is reported as a link and not as its target. A folder comes out as
  // Kind::other, which routeFor sends in place just like Kind::directory.
  std::optional<ItemFacts> facts(const std::string& path, std::stop_token) override {
    struct stat st {};
    if (::lstat(disk(path).c_str(), &st) != 0) return std::nullopt;
    ItemFacts facts;
    facts.kind = S_ISREG(st.st_mode) ? Kind::file : S_ISLNK(st.st_mode) ? Kind::link : Kind::other;
    facts.size = st.st_size;
    // Drops the file type bits: 0100600 becomes 0600, comparable with the modes in the tables.
    facts.mode = st.st_mode & 07777;
    facts.owner = std::to_string(st.st_uid);
    facts.group = std::to_string(st.st_gid);
    facts.links = static_cast<int64_t>(st.st_nlink);
    return facts;
  }
  bool setModified(const std::string& path, int64_t unixSeconds, std::stop_token) override {
    const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    return ::utimensat(AT_FDCWD, disk(path).c_str(), times, 0) == 0;
  }
  bool setPermissions(const std::string& path, uint32_t bits, std::stop_token) override {
    return !refuseModes && ::chmod(disk(path).c_str(), bits) == 0;
  }
  // The base class's overload without an offset calls this virtual one with offset 0, so both ways
  // in are counted, once each.
  void upload(const fs::path& source, const std::string& path, int64_t offset, const ProgressObserver& progress,
              std::stop_token stop) override {
    if (fs::file_size(source) > 0) ++uploadsWithBytes;
    FakeServer::upload(source, path, offset, progress, stop);
  }
  using FakeServer::upload;
  bool replace(const std::string& from, const std::string& to, std::stop_token stop) override {
    // The hook runs before the token is read, so a cancel it makes would show in renameSawStop if
    // the token were the caller's own.
    if (beforeRename) beforeRename();
    renameSawStop = stop.stop_requested();
    if (mode == Rename::refused) throw VeltoError::server("Overwriting is not allowed.");
    if (mode == Rename::lostBeforeDoing) throw TransportError(104, "the connection was cut");
    if (::rename(disk(from).c_str(), disk(to).c_str()) != 0) throwErrno(to);
    if (mode == Rename::lostAfterDoing) throw TransportError(104, "the connection was cut");
    return true;
  }
};

// A server folder "d" holding f.txt with mode 0600, and the new content beside it, outside "d", so
// that names() lists only what the server side holds.
struct Folder {
  ScratchDir root{"server-replace"};
  Folder() {
    fs::create_directory(root / "d");
    writeFile(root / "d/f.txt", "old bytes\n");
    ::chmod((root / "d/f.txt").c_str(), 0600);
    writeFile(root / "new.txt", "new bytes\n");
  }
  // Hidden names are listed too, so a part left behind shows up. Directory order is unspecified,
  // hence the sort.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(root / "d")) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(ServerReplaceRename, ALostAnswerIsSettledByLooking) {
  const struct {
    const char* what;
    RenamingServer::Rename mode;
    const char* bytes;
    const char* failure;  // empty: the save succeeds
  } rows[] = {
      {"renamed, answer lost", RenamingServer::Rename::lostAfterDoing, "new bytes\n", ""},
      {"never renamed", RenamingServer::Rename::lostBeforeDoing, "old bytes\n", "it was left as it was"},
      // Refused when used: written in place, the server's own checks answer.
      {"refused", RenamingServer::Rename::refused, "new bytes\n", ""},
  };
  // Each row gets a fresh folder and server, since a run changes the file and may leave a part.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Folder folder;
    RenamingServer server(folder.root.path());
    server.mode = row.mode;
    std::string failure;
    try {
      ServerReplace::upload(folder.root / "new.txt", "/d/f.txt", server);
    } catch (const std::exception& error) {
      failure = describeError(error);
    }
    if (std::string(row.failure).empty()) {
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_NE(failure.find(row.failure), std::string::npos) << failure;
    }
    EXPECT_EQ(readFile(folder.root / "d/f.txt"), row.bytes);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"f.txt"});
    struct stat st {};
    ASSERT_EQ(::stat((folder.root / "d/f.txt").c_str(), &st), 0);
    // The mode must survive both ways of replacing: a renamed part has to have been given 0600,
    // and a file written in place has to have kept it.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST(ServerReplaceRename, ACancelDuringTheRenameWaitsForItsAnswer) {
  Folder folder;
  RenamingServer server(folder.root.path());
  std::stop_source cancel;
  // The stop is requested from inside replace, when the bytes are already in the part and only the
  // rename is left.
  server.beforeRename = [&] { cancel.request_stop(); };
  EXPECT_NO_THROW(ServerReplace::upload(folder.root / "new.txt", "/d/f.txt", server, {}, cancel.get_token()));
  // The caller's token is stopped by now, so false means that replace was handed a token this
  // cancel doesn't reach.
  EXPECT_FALSE(server.renameSawStop);
  EXPECT_EQ(readFile(folder.root / "d/f.txt"), "new bytes\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"f.txt"});
}

// A mode the part can't take: the bytes go once, straight into the file.
TEST(ServerReplaceRename, AModeThePartCantTakeSendsTheBytesOnceInPlace) {
  Folder folder;
  RenamingServer server(folder.root.path());
  // The fake creates files with 0644 less the umask, which is 0644 for a umask of 022. With modes
  // refused, such a part can't become 0640.
  ASSERT_EQ(::chmod((folder.root / "d/f.txt").c_str(), 0640), 0);
  server.refuseModes = true;
  struct stat before {};
  ::stat((folder.root / "d/f.txt").c_str(), &before);
  ServerReplace::upload(folder.root / "new.txt", "/d/f.txt", server);
  struct stat after {};
  ::stat((folder.root / "d/f.txt").c_str(), &after);
  EXPECT_EQ(readFile(folder.root / "d/f.txt"), "new bytes\n");
  // A rename would have brought in the part's inode; the same number means the old file itself was
  // rewritten.
  EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // Had the content gone to the part before the mode was found wrong, this would be 2.
  EXPECT_EQ(server.uploadsWithBytes, 1);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"f.txt"});
}

// A write in place cut off after some bytes says that it left the file
// incomplete, and dates it 1970 so that no comparison takes it for a newer
// copy; a failure before any byte leaves the file and its date alone.
TEST(ServerReplaceRename, AFileLeftShortSaysSoAndIsNeverTheNewerCopy) {
  const struct {
    const char* what;
    bool afterBytes;
  } rows[] = {{"cut after some bytes", true}, {"cut before any byte", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Folder folder;
    // Sixteen chunks of 256 bytes, so the cut at 1024 falls after the fourth chunk, with most of
    // the content still to come.
    writeFile(folder.root / "new.txt", std::string(4096, 'n'));
    ASSERT_EQ(::chmod((folder.root / "d/f.txt").c_str(), 0640), 0);
    RenamingServer server(folder.root.path());
    server.refuseModes = true;  // so the file is written in place
    // The cut stays armed until a transfer reaches 1024 bytes, so an empty upload doesn't use it
    // up. The other failure hits every upload before the target is opened, and so before it could
    // be truncated.
    if (row.afterBytes)
      server.cutAt(1024);
    else
      server.failUploads();
    // Taken after the setup and before the upload, so that the date can be compared with the one
    // found afterwards.
    struct stat before {};
    ASSERT_EQ(::stat((folder.root / "d/f.txt").c_str(), &before), 0);
    std::string failure;
    try {
      ServerReplace::upload(folder.root / "new.txt", "/d/f.txt", server);
    } catch (const std::exception& error) {
      failure = describeError(error);
    }
    EXPECT_FALSE(failure.empty());
    struct stat after {};
    ASSERT_EQ(::stat((folder.root / "d/f.txt").c_str(), &after), 0);
    if (row.afterBytes) {
      EXPECT_NE(failure.find("“f.txt” was left incomplete"), std::string::npos) << failure;
      EXPECT_EQ(after.st_size, 1024);
      // Writing the bytes would have left the current time; zero, the epoch, can only have come
      // through setModified.
      EXPECT_EQ(after.st_mtim.tv_sec, 0);
    } else {
      EXPECT_EQ(readFile(folder.root / "d/f.txt"), "old bytes\n");
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }
  }
}

}  // namespace
}  // namespace velto::test
