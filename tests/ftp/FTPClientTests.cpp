/*
 * Runs the FTP client against live servers: listings, renames, deletes, transfers with offsets,
 * cancels and failures. The parameterised tests repeat for three servers that differ in whether
 * they offer MLSD and in what they list or log, so some expectations branch on the server. Each of
 * these tests works in its own folder and reaches it two ways, through the client and directly on
 * disk, so that one side can check the other. The tests after them run once and cover local file
 * errors, ports, URLs and the wait for a silent server.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include "FTPServers.h"
#include "SilentServer.h"
#include "TestSupport.h"

namespace velto::test {
namespace {

// Lets a test find items whatever order the server lists them in. Items with the same name would
// collapse into one, and looking up a missing name adds an empty item, so the callers check the
// size before they look anything up.
std::map<std::string, FileItem> byName(const std::vector<FileItem>& items) {
  std::map<std::string, FileItem> out;
  for (const auto& item : items) out[item.name] = item;
  return out;
}

using velto::test::ProgressLog;
using velto::test::veltoErrorOf;

// The parameter is a function that makes the server. Members are built in the order written, and
// folder and client both need the server, so the order must stay. Destruction runs backwards,
// which ends the client before the folder and the server.
class FTPServerTest : public ::testing::TestWithParam<FTPServer (*)()> {
 protected:
  FTPServer server = GetParam()();
  ServerFolder folder{server};
  std::unique_ptr<FTPClient> client = server.client();
  ScratchDir local;

  // Makes the folder through the client, so a server that can't be reached or refuses the login
  // shows up here at the latest. An exception in SetUp fails the test and skips its body.
  void SetUp() override { client->createDirectory(folder.path()); }

  // Uploads through one scratch file that each call overwrites, so a test using this also relies
  // on the client's upload. The name may contain a path below the folder, as in "dir/file", if
  // that folder exists.
  void put(const std::string& name, const std::string& bytes) {
    writeFile(local / "put.tmp", bytes);
    client->upload(local / "put.tmp", folder.path(name), nullptr);
  }
};

TEST_P(FTPServerTest, ConnectsAndListsAFolder) {
  EXPECT_EQ(client->connect(), "/");
  client->createDirectory(folder.path("sub"));
  put("file.bin", randomBytes(1234));
  auto items = byName(client->list(folder.path()));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items["sub"].isDirectory);
  EXPECT_EQ(items["sub"].path, folder.path("sub"));
  const auto& file = items["file.bin"];
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.path, folder.path("file.bin"));
  EXPECT_EQ(file.size, 1234);
  ASSERT_TRUE(file.modified.has_value());
  // MLSD gives times in UTC to the second, so two minutes of tolerance do. The long listing names
  // no time zone and is coarser, hence two days.
  EXPECT_NEAR(file.modified->unixTime(), Date::now().unixTime(), server.hasMLSD ? 120 : 86400 * 2);
  // The machine-readable form gives the octal mode, the long-listing form its first column.
  EXPECT_EQ(file.permissions, server.hasMLSD ? "0644" : "-rw-r--r--");

  // The root may hold other entries, so the test looks for its own folder and doesn't count.
  bool seenFromRoot = false;
  for (const auto& item : client->list("/"))
    seenFromRoot = seenFromRoot || (item.name == folder.name() && item.isDirectory && item.path == folder.path());
  EXPECT_TRUE(seenFromRoot);
}

TEST_P(FTPServerTest, ListsWithMLSDOnlyWhileTheServerTakesIt) {
  put("a", "1");
  // Three listings by one client, the second with a closing slash, which must make no difference
  // to the command chosen.
  client->list(folder.path());
  client->list(folder.path() + "/");
  client->list(folder.path());
  if (!server.logsSessions()) {
    // pure-ftpd's log has no session marks: its MLSD items carry octal modes, which LIST never gives.
    EXPECT_EQ(client->list(folder.path()).at(0).permissions, "0644");
    return;
  }
  auto commands = server.sessionCommands(folder.name());
  // A server without MLSD is asked for it once; the client remembers the refusal and uses LIST
  // from then on, which makes one MLSD and three LIST -a. With MLSD the counts are three and none.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "MLSD"), server.hasMLSD ? 3 : 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "LIST -a"), server.hasMLSD ? 0 : 3);
}

TEST_P(FTPServerTest, CreatesRenamesAndDeletes) {
  client->createDirectory(folder.path("made"));
  put("old.txt", "content");
  // A rename can also move: the file goes into another folder, and then that folder is renamed
  // with the file inside.
  client->rename(folder.path("old.txt"), folder.path("made/new.txt"));
  client->rename(folder.path("made"), folder.path("moved"));
  EXPECT_EQ(readFile(folder.disk() / "moved" / "new.txt"), "content");
  EXPECT_FALSE(std::filesystem::exists(folder.disk() / "old.txt"));

  // A folder that still holds entries is refused by the server; its refusal reaches the caller.
  auto refused = veltoErrorOf([&] { client->deleteItem(folder.path("moved"), true); });
  EXPECT_EQ(refused.kind(), VeltoError::Kind::server);
  // The text ends with the server's reply code; 550 is FTP's answer for a file action that was not
  // taken.
  EXPECT_TRUE(refused.text().ends_with("[550]")) << refused.text();
  EXPECT_TRUE(std::filesystem::exists(folder.disk() / "moved"));

  // Once its only file is gone the same folder can be deleted, so the refusal above was due to its
  // content.
  client->deleteItem(folder.path("moved/new.txt"), false);
  client->deleteItem(folder.path("moved"), true);
  EXPECT_TRUE(client->list(folder.path()).empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.disk()));

  // Parents are not created along the way, so a missing one makes the server refuse.
  auto missingParent = veltoErrorOf([&] { client->createDirectory(folder.path("none/child")); });
  EXPECT_EQ(missingParent.kind(), VeltoError::Kind::server);
  EXPECT_TRUE(missingParent.text().ends_with("[550]")) << missingParent.text();
}

TEST_P(FTPServerTest, ARenameNeverReplacesAnExistingItem) {
  put("a.txt", "first");
  put("b.txt", "second");
  client->createDirectory(folder.path("d"));
  // A file onto a file, a file onto a folder, a folder onto a file, and a target that turns out to
  // be b.txt only once "/d/.." is resolved, which a comparison of the names as written would miss.
  const struct {
    const char* from;
    const char* to;
  } cases[] = {{"a.txt", "b.txt"}, {"a.txt", "d"}, {"d", "b.txt"}, {"a.txt", "/d/../b.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    // Joined as plain text, so the last case keeps its doubled slash and its "..", and the error
    // message must repeat the target just as it was given.
    const std::string to = folder.path() + "/" + c.to;
    auto refused = veltoErrorOf([&] { client->rename(folder.path(c.from), to); });
    EXPECT_EQ(refused.kind(), VeltoError::Kind::server);
    EXPECT_EQ(refused.text(), "“" + to + "” already exists.");
    // Checking all three items after each refusal also makes sure that the next case starts from
    // the same state.
    EXPECT_EQ(readFile(folder.disk() / "a.txt"), "first");
    EXPECT_EQ(readFile(folder.disk() / "b.txt"), "second");
    EXPECT_TRUE(std::filesystem::is_directory(folder.disk() / "d"));
  }
  // A free name still renames, and the replaced file's name is free again afterwards.
  client->rename(folder.path("a.txt"), folder.path("c.txt"));
  client->rename(folder.path("b.txt"), folder.path("a.txt"));
  EXPECT_EQ(readFile(folder.disk() / "c.txt"), "first");
  EXPECT_EQ(readFile(folder.disk() / "a.txt"), "second");
  EXPECT_EQ(byName(client->list(folder.path())).size(), 3u);
}

// A link stays marked as a link and is listed with the size and date of the
// file it leads to (not the length of its own text); one that leads nowhere
// has no size and its own date, as on the local disk.
TEST_P(FTPServerTest, ListsLinksAsLinksWithWhatTheyLeadTo) {
  // 31 bytes, against the 10 of the link's own text "target.txt", so a size taken from the link
  // itself would show.
  const std::string text = "thirty-one bytes of the target.";
  put("target.txt", text);
  client->createDirectory(folder.path("dir"));
  const auto disk = folder.disk();
  // The target gets one date and the links another, 100000000 seconds earlier, so the listing
  // reveals whose date it gives.
  timespec targetTimes[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (disk / "target.txt").c_str(), targetTimes, 0), 0);
  std::filesystem::create_symlink("target.txt", disk / "file link");
  std::filesystem::create_symlink("dir", disk / "dir link");
  std::filesystem::create_symlink("missing.txt", disk / "dangling");
  timespec linkTimes[2] = {{1500000000, 0}, {1500000000, 0}};
  // AT_SYMLINK_NOFOLLOW dates the link itself. Without it the call would change the target's date
  // and fail for the link that leads nowhere.
  for (const char* link : {"file link", "dir link", "dangling"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (disk / link).c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
  auto items = byName(client->list(folder.path()));
  // ProFTPD leaves a link to nothing out of its listings.
  const bool listsDangling = server.dialect != FTPServer::Dialect::proftpd;
  // Two plain items and three links, or two links where the dangling one is left out. The size has
  // to be right before the lookups below, which would otherwise add empty items.
  ASSERT_EQ(items.size(), listsDangling ? 5u : 4u);
  for (const char* link : {"file link", "dir link"}) EXPECT_TRUE(items[link].isSymlink) << link;
  for (const char* plain : {"target.txt", "dir"}) EXPECT_FALSE(items[plain].isSymlink) << plain;

  const FileItem& file = items["file link"];
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.size, 31);
  EXPECT_EQ(file.modified, Date::fromUnix(1600000000));
  EXPECT_EQ(items["dir link"].size, 0);
  // Where MLST tells what a link leads to, a link to a folder is a folder.
  if (server.dialect == FTPServer::Dialect::proftpd) {
    EXPECT_TRUE(items["dir link"].isDirectory);
  }
  if (!listsDangling) return;
  const FileItem& dangling = items["dangling"];
  EXPECT_TRUE(dangling.isSymlink);
  EXPECT_FALSE(dangling.isDirectory);
  EXPECT_EQ(dangling.size, 0);
  // Must hold before the next check dereferences the date.
  ASSERT_TRUE(dangling.modified);
  // The long-listing form dates old entries by the day.
  EXPECT_NEAR(dangling.modified->unixTime(), 1500000000, server.hasMLSD ? 1 : 86400);
}

TEST_P(FTPServerTest, DownloadsWholeAndFromAnOffset) {
  const std::string bytes = randomBytes(300'001, 7);
  const std::string name = uniqueName("down") + ".bin";
  put(name, bytes);

  // Offset 0 replaces whatever the local file held.
  writeFile(local / "whole", std::string(500'000, 'x'));
  // Collects the progress values; the last one must equal the file's full size.
  ProgressLog whole;
  client->download(folder.path(name), local / "whole", whole.observer());
  EXPECT_TRUE(readFile(local / "whole") == bytes);
  ASSERT_FALSE(whole.values.empty());
  EXPECT_EQ(whole.values.back(), 300'001);

  // Whatever the destination was before (missing, empty, longer, shorter),
  // it ends up holding exactly the server's file, an empty one included.
  put("empty.bin", "");
  // Four earlier states for each of two remote files make eight downloads. The longer state,
  // 400000 bytes, catches a download that overwrites the start but leaves the old tail.
  const std::optional<std::string> before[] = {std::nullopt, "", std::string(400'000, 'y'), "short"};
  for (const std::string& remote : {name, std::string("empty.bin")}) {
    for (const auto& old : before) {
      SCOPED_TRACE(remote + " onto " + (old ? std::to_string(old->size()) + " bytes" : "no file"));
      // Removes the result of the pass before, so that the case without a value really starts with
      // no file.
      std::filesystem::remove(local / "again");
      if (old) writeFile(local / "again", *old);
      client->download(folder.path(remote), local / "again", nullptr);
      EXPECT_TRUE(readFile(local / "again") == (remote == name ? bytes : ""));
    }
  }

  // An offset of this run only, so that the log line is ours.
  const int64_t offset = 100'000 + static_cast<int64_t>(std::random_device{}() % 100'000);
  // The local part has to be exactly as long as the offset. That lies between 100000 and 199999,
  // so there is always something left of the 300001 bytes.
  writeFile(local / "part", bytes.substr(0, offset));
  ProgressLog resumed;
  client->download(folder.path(name), local / "part", offset, resumed.observer());
  EXPECT_TRUE(readFile(local / "part") == bytes);
  ASSERT_FALSE(resumed.values.empty());
  // Progress counts from the start of the file and not from the start of this run, so even the
  // first value has reached the offset.
  EXPECT_GE(resumed.values.front(), offset);
  EXPECT_EQ(resumed.values.back(), 300'001);
  EXPECT_TRUE(std::is_sorted(resumed.values.begin(), resumed.values.end()));
  // The finished bytes would look the same after a full download; REST followed by RETR in the log
  // shows that the transfer really began at the offset.
  EXPECT_TRUE(server.logHasPair({"REST", std::to_string(offset)}, {"RETR", name}));
}

TEST_P(FTPServerTest, UploadsWholeAndFromAnOffset) {
  const std::string bytes = randomBytes(250'003, 9);
  const std::string name = uniqueName("up") + ".bin";
  writeFile(local / "source", bytes);

  ProgressLog whole;
  client->upload(local / "source", folder.path(name), whole.observer());
  // Read straight from the server's disk, so a fault in the client's download can't hide one in
  // its upload.
  EXPECT_TRUE(readFile(folder.disk() / name) == bytes);
  EXPECT_EQ(whole.values.back(), 250'003);
  EXPECT_TRUE(server.logHas("STOR", name));

  // The server holds the first part; the rest is appended.
  const int64_t offset = 100'000;
  const std::string appended = uniqueName("append") + ".bin";
  // The remote part must hold exactly the first 100000 bytes. APPE adds to whatever is there, so
  // with a part of another length the joined file would have a gap or a repeat.
  put(appended, bytes.substr(0, offset));
  ProgressLog resumed;
  client->upload(local / "source", folder.path(appended), offset, resumed.observer());
  EXPECT_TRUE(readFile(folder.disk() / appended) == bytes);
  ASSERT_FALSE(resumed.values.empty());
  EXPECT_GE(resumed.values.front(), offset);
  EXPECT_EQ(resumed.values.back(), 250'003);
  // APPE in the log tells a real resume from a second full upload, which would leave the same
  // bytes.
  EXPECT_TRUE(server.logHas("APPE", appended));
}

TEST_P(FTPServerTest, NamesWithSpacesHashesAndNonASCIILettersRoundTrip) {
  const std::string dir = "dir #1 é";
  // A space, # and % have a meaning in URLs, and the "%20" here is three literal characters that
  // must not come back as a space.
  const std::string name = "a b#ü ñ%20.txt";
  client->createDirectory(folder.path(dir));
  put(dir + "/" + name, "odd names");
  EXPECT_EQ(readFile(folder.disk() / dir / name), "odd names");

  auto items = client->list(folder.path(dir));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, name);
  // The listed path has to be the plain one, not an escaped form, because the steps below hand it
  // straight back to the client.
  EXPECT_EQ(items[0].path, folder.path(dir + "/" + name));

  client->download(items[0].path, local / "got", nullptr);
  EXPECT_EQ(readFile(local / "got"), "odd names");

  const std::string renamed = "ß ø#2 日本.txt";
  client->rename(items[0].path, folder.path(dir + "/" + renamed));
  EXPECT_EQ(client->list(folder.path(dir)).at(0).name, renamed);
  client->deleteItem(folder.path(dir + "/" + renamed), false);
  client->deleteItem(folder.path(dir), true);
  EXPECT_TRUE(std::filesystem::is_empty(folder.disk()));
}

TEST_P(FTPServerTest, CancellingATransferGivesTheCancellationError) {
  // 8 MiB, while the stop is asked for once progress passes 1 MiB, so most of the file is still to
  // come when the cancel arrives.
  const std::string bytes = randomBytes(8 << 20, 3);
  put("big.bin", bytes);
  writeFile(local / "big", bytes);

  for (bool isDownload : {true, false}) {
    SCOPED_TRACE(isDownload ? "download" : "upload");
    std::stop_source stop;
    int64_t last = 0;
    // Asks for the stop from inside the transfer's own progress call. Later calls may ask again,
    // which has no effect on a stop source that has already fired.
    auto cancelMidway = [&](int64_t value) {
      last = value;
      if (value > (1 << 20)) stop.request_stop();
    };
    if (isDownload)
      EXPECT_THROW(client->download(folder.path("big.bin"), local / "cut", cancelMidway, stop.get_token()),
                   CancellationError);
    else
      EXPECT_THROW(client->upload(local / "big", folder.path("cut.bin"), cancelMidway, stop.get_token()),
                   CancellationError);
    // The last value reported stays below the full size only if the transfer was really cut short.
    EXPECT_LT(last, static_cast<int64_t>(bytes.size()));
  }
  // The part already written stays for the caller.
  EXPECT_LT(std::filesystem::file_size(local / "cut"), bytes.size());

  // A token that already fired stops the request before it starts; the client stays usable.
  std::stop_source fired;
  fired.request_stop();
  EXPECT_THROW(client->list(folder.path(), fired.get_token()), CancellationError);
  // The two items are big.bin and cut.bin: the cancelled upload leaves its part on the server as
  // well.
  EXPECT_EQ(client->list(folder.path()).size(), 2u);
}

TEST_P(FTPServerTest, MissingItemsAreNotFound) {
  auto missingFile = veltoErrorOf([&] { client->download(folder.path("no such.bin"), local / "x", nullptr); });
  EXPECT_EQ(missingFile.kind(), VeltoError::Kind::notFound);
  // The text of a notFound error is the bare remote path, without any wording around it.
  EXPECT_EQ(missingFile.text(), folder.path("no such.bin"));

  auto missingFolder = veltoErrorOf([&] { client->list(folder.path("gone")); });
  EXPECT_EQ(missingFolder.kind(), VeltoError::Kind::notFound);

  // That failure was no refusal of MLSD: the next listing still works in the server's best form.
  put("f", "1");
  EXPECT_EQ(client->list(folder.path()).at(0).permissions, server.hasMLSD ? "0644" : "-rw-r--r--");
}

// A download the server refuses leaves no local file where there was none
// and the bytes of one that was there; a file the server can't read is
// reported as refused, not as missing.
TEST_P(FTPServerTest, AFailedDownloadLeavesNoFileAndARefusedReadSaysSo) {
  put("secret", "hidden");
  // With mode 0 the file is there but can't be read, so the refusal differs from that of a missing
  // file. This needs a server that reads as an ordinary user, since root is not held back by the
  // mode.
  ASSERT_EQ(::chmod((folder.disk() / "secret").c_str(), 0), 0);
  struct Case {
    const char* name;
    VeltoError::Kind kind;
  } cases[] = {{"no such.bin", VeltoError::Kind::notFound}, {"secret", VeltoError::Kind::permissionDenied}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto onNothing = veltoErrorOf([&] { client->download(folder.path(c.name), local / "new", nullptr); });
    EXPECT_EQ(onNothing.kind(), c.kind);
    EXPECT_EQ(onNothing.text(), folder.path(c.name));
    EXPECT_FALSE(std::filesystem::exists(local / "new"));
    // Written anew in each pass, so the check below compares with known content.
    writeFile(local / "kept", "old bytes");
    auto onAFile = veltoErrorOf([&] { client->download(folder.path(c.name), local / "kept", nullptr); });
    EXPECT_EQ(onAFile.kind(), c.kind);
    // The old bytes survive only if the client leaves the local file alone until the server has
    // agreed to send.
    EXPECT_EQ(readFile(local / "kept"), "old bytes");
  }
  // An empty server file still arrives as an empty file.
  put("empty", "");
  // The counterpart to the refusals: no byte ever arrives here, so a client that created the file
  // only with the first byte would leave none.
  client->download(folder.path("empty"), local / "empty", nullptr);
  EXPECT_TRUE(std::filesystem::exists(local / "empty"));
  EXPECT_EQ(std::filesystem::file_size(local / "empty"), 0u);
}

TEST_P(FTPServerTest, DisconnectReleasesTheConnectionAndTheClientStaysUsable) {
  put("f", "1");
  client->disconnect();
  // A second disconnect has nothing left to release and must do no harm; the listing after it
  // connects again by itself.
  client->disconnect();
  EXPECT_EQ(client->list(folder.path()).size(), 1u);
  client->disconnect();
  client.reset();  // joins the worker
  // A client that has never connected must take a disconnect too.
  FTPClient idle(server.profile(), server.password);
  idle.disconnect();
}

TEST_P(FTPServerTest, AWrongPasswordIsRefused) {
  FTPClient wrong(server.profile(), "not-the-password");
  EXPECT_EQ(veltoErrorOf([&] { wrong.connect(); }).kind(), VeltoError::Kind::authenticationFailed);
}

// The labels are looked up by position, so serverLabels must keep the same order as the servers
// listed here.
INSTANTIATE_TEST_SUITE_P(Servers, FTPServerTest,
                         ::testing::Values(&FTPServer::mlsd, &FTPServer::list, &FTPServer::proftpd),
                         [](const auto& info) { return std::string(serverLabels[info.index]); });

TEST(FTPClientTest, LocalFileProblemsAreReportedWithTheLocalPath) {
  auto server = FTPServer::mlsd();
  ServerFolder folder(server);
  auto client = server.client();
  ScratchDir local;
  try {
    client->upload(local / "missing", folder.path("x"), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    // A missing upload source is reported as a FileError with the errno value and the local path,
    // not as a VeltoError.
    EXPECT_EQ(error.errnoValue(), ENOENT);
    EXPECT_EQ(error.path(), local / "missing");
  }
  // A destination that can't be created gives a VeltoError instead. Its text must be the local
  // path and not the remote one, which tells the caller which side failed.
  auto unopenable = veltoErrorOf([&] { client->download("/whatever", local / "no-folder" / "x", nullptr); });
  EXPECT_EQ(unopenable.kind(), VeltoError::Kind::permissionDenied);
  EXPECT_EQ(unopenable.text(), (local / "no-folder" / "x").string());
}

TEST(FTPClientTest, AnUnreachableHostFailsToConnect) {
  ConnectionProfile profile("closed", ProtocolType::ftp, "127.0.0.1", closedPort(), "u", false, "", "");
  FTPClient client(profile, "p");
  auto error = veltoErrorOf([&] { client.connect(); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed);
  EXPECT_EQ(error.text(), "Couldn't connect to server");
}

TEST(FTPClientTest, PortsOutsideTheValidRangeAreRefused) {
  // The check has to see the full 64-bit number: cut to 16 bits, 65536 would turn into 0, and 1LL
  // << 33 would become 0 even at 32 bits.
  for (int64_t port : {0LL, -21LL, 65536LL, 1LL << 33}) {
    ConnectionProfile profile("bad", ProtocolType::ftp, "127.0.0.1", port, "u", false, "", "");
    FTPClient client(profile, "p");
    auto error = veltoErrorOf([&] { client.connect(); });
    EXPECT_EQ(error.kind(), VeltoError::Kind::invalidConfiguration) << port;
  }
}

TEST(FTPClientTest, URLsStartAtTheServerRootAndEscapeEveryPiece) {
  // The client is built directly in the caller's variable, so FTPClient needs no copy or move for
  // this.
  auto make = [](ProtocolType type, const std::string& host, int64_t port) {
    return FTPClient(ConnectionProfile("u", type, host, port, "u", false, "", ""), "");
  };
  EXPECT_EQ(make(ProtocolType::ftps, "example.org", 990).baseURL(), "ftps://example.org:990");
  EXPECT_EQ(make(ProtocolType::ftps, "example.org", 21).baseURL(), "ftp://example.org:21");
  EXPECT_EQ(make(ProtocolType::ftp, "example.org", 990).baseURL(), "ftp://example.org:990");
  // An IPv6 address goes in brackets, as its colons would otherwise run into the one before the
  // port.
  EXPECT_EQ(make(ProtocolType::ftp, "::1", 21).baseURL(), "ftp://[::1]:21");

  auto client = make(ProtocolType::ftp, "h", 21);
  // The leading slash is written as %2F because a path in an FTP URL is otherwise taken from the
  // login folder. Doubled slashes collapse, so "//x//y" becomes "%2Fx/y". A folder gets a closing
  // slash, except for the root, and non-ASCII letters are escaped byte by byte: é gives %C3%A9.
  const struct {
    const char* path;
    bool isDirectory;
    const char* expected;
  } cases[] = {
      {"/", true, "ftp://h:21/%2F"},
      {"", false, "ftp://h:21/%2F"},
      {"/a b/c#d", true, "ftp://h:21/%2Fa%20b/c%23d/"},
      {"//x//y", false, "ftp://h:21/%2Fx/y"},
      {"/é/100%;?", false, "ftp://h:21/%2F%C3%A9/100%25%3B%3F"},
      {"/keep@!$&'()*+,-.:=_~", false, "ftp://h:21/%2Fkeep@!$&'()*+,-.:=_~"},
  };
  for (const auto& c : cases) EXPECT_EQ(client.url(c.path, c.isDirectory), c.expected) << c.path;
}

TEST(FTPClientTest, CapabilitiesOfTheFTPClient) {
  // The client is asked before any connection, so these answers must not depend on one.
  FTPClient client(FTPServer::mlsd().profile(), "");
  EXPECT_FALSE(client.supportsConcurrentOperations());
  EXPECT_TRUE(client.resumesDownloads());
  EXPECT_TRUE(client.resumesUploads());
  EXPECT_TRUE(client.uploadsAppendOnly());
}

// A cancel ends a connect that waits for a silent server's greeting at once,
// as a cancellation, not after the connect limit as a timeout.
TEST(FTPClientTest, ACancelEndsTheWaitForASilentServerAtOnce) {
  velto::test::SilentServer silent;
  ConnectionProfile profile("silent", ProtocolType::ftp, "127.0.0.1", silent.port(), "u", false, "", "");
  FTPClient client(profile, "p");
  std::stop_source stop;
  // Declared after the stop source it refers to, so the thread is joined before that source is
  // destroyed. The pause gives connect time to reach its wait for the greeting.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client.connect(stop.get_token()), CancellationError);
  // Five seconds lie far above the 300 ms pause, which leaves room for a slow machine, and far
  // below the connect limit, so the two ways of ending can't be confused.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
      << "the 20 s connect limit ran out instead";
}

}  // namespace
}  // namespace velto::test
