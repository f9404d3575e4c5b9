// The SMB client against the real smbd, mounted through GVfs. These tests run
// inside the desktop session (D-Bus, GVfs); without it they fail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "SMBTurn.h"
#include "SmallDisk.h"
#include "TestSupport.h"
#include "clients/UniqueFd.h"
#include "clients/smb/SMBClient.h"
#include "clients/smb/SMBMount.h"

using namespace velto;
using velto::test::randomBytes;
using velto::test::readFile;
using velto::test::requireEnv;
using velto::test::ScratchDir;
using velto::test::writeFile;
namespace fs = std::filesystem;

namespace {

// The share seen from both sides: the address and login a client uses, and root, the folder on
// this machine where the server keeps the share's files. Tests prepare and check files through
// root, without going through the client. The owner is a "user:group" text.
struct Server {
  std::string host;
  int port;
  std::string user;
  std::string password;
  std::string share;
  fs::path root;
  std::string owner;
};

// The values fill the struct by position, so their order has to match the order of its fields.
Server server() {
  return {requireEnv("VELTO_HOST"),      velto::test::requirePort("VELTO_SMB_PORT"),
          requireEnv("VELTO_SMB_USER"),  requireEnv("VELTO_SMB_PASSWORD"),
          requireEnv("VELTO_SMB_SHARE"), requireEnv("VELTO_SMB_ROOT"),
          requireEnv("VELTO_SMB_OWNER")};
}

// The path starts with the share's name, and what follows it is the folder inside the share.
ConnectionProfile profile(const Server& s, const std::string& path) {
  return ConnectionProfile("share", ProtocolType::smb, s.host, s.port, s.user, false, path, "");
}

// The local folder GVfs gives a share mounted without a user in its URL.
fs::path fuseFolder(const Server& s) {
  return fs::path(requireEnv("XDG_RUNTIME_DIR")) / "gvfs" /
         ("smb-share:port=" + std::to_string(s.port) + ",server=" + s.host + ",share=" + s.share);
}

// Whether GVfs lists the share's folder. Only the listing is read: the folder
// itself may answer EIO for a moment after a remount.
bool isMounted(const Server& s) {
  // With an error code, a missing parent folder gives an empty listing, and so "not mounted",
  // where the other form would throw.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(fuseFolder(s).parent_path(), ec))
    if (e.path().filename() == fuseFolder(s).filename()) return true;
  return false;
}

// GVfs's FUSE daemon drops the folder a moment after the unmount returns.
bool goesAway(const Server& s) {
  // Looks up to 400 times at 25 ms apart, about ten seconds in all, and returns at once when
  // nothing is listed.
  for (int i = 0; i < 400 && isMounted(s); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return !isMounted(s);
}

// Still mounted, and the share still answers through the folder.
bool staysMounted(const Server& s) {
  std::error_code ec;
  fs::directory_iterator it(fuseFolder(s), ec);
  return isMounted(s) && !ec;
}

std::string shareURL(const Server& s) { return smb::mountURL(s.host, s.port, s.share).value(); }

// Gives a tree to the share's user, because files made by the test belong to whoever runs it.
// Links are changed themselves, not followed. A failed ASSERT in here leaves only this helper: the
// failure is recorded, but the calling test goes on.
void chownTree(const fs::path& path, const std::string& owner) {
  auto colon = owner.find(':');
  passwd* pw = ::getpwnam(owner.substr(0, colon).c_str());
  group* gr = ::getgrnam(owner.substr(colon + 1).c_str());
  ASSERT_TRUE(pw && gr) << owner;
  ASSERT_EQ(::lchown(path.c_str(), pw->pw_uid, gr->gr_gid), 0);
  if (fs::is_directory(path))
    for (auto& e : fs::recursive_directory_iterator(path)) ::lchown(e.path().c_str(), pw->pw_uid, gr->gr_gid);
}

// Returns the VeltoError an operation throws. Another exception, or none, is recorded as a failure
// and answered with a substitute error, so a loop over a table of cases still reaches the rest of
// them.
template <class Operation>
VeltoError veltoErrorOf(Operation&& operation) {
  try {
    operation();
  } catch (const VeltoError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected error: " << e.what();
    return VeltoError::server("unexpected");
  }
  ADD_FAILURE() << "no error";
  return VeltoError::server("none");
}

// Binding to port 0 lets the kernel choose a free port. The socket never listens and is closed on
// return, so a connection to that port is refused.
int freeLoopbackPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// Every test program of the session shares one GVfs daemon, and a mount is
// one per session: tests that mount the share take turns across processes.
class SMBClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = server();
    // The turn has to be taken before looking at the mounts, or another program's live mount would
    // pass for a leftover. The descriptor lives until the fixture is destroyed, which comes after
    // TearDown, so the clean-up still falls within the turn.
    lock_ = test::takeSMBTurn();
    // Holding the lock, any mount of the share is a leftover of a crashed run.
    if (isMounted(s)) {
      smb::unmount(shareURL(s));
      ASSERT_TRUE(goesAway(s));
    }
    // The unique name keeps each test's files apart from whatever else lies on the share.
    name = velto::test::uniqueName("smb");
    folder = s.root / name;
    fs::create_directory(folder);
    chownTree(folder, s.owner);
  }

  void TearDown() override {
    std::error_code ec;
    // The folder is still empty when SetUp stopped before choosing one.
    if (!folder.empty()) {
      // Tests take permissions away from folders, which could block their removal. The iterator
      // enters a folder only when it advances, so the owner's rights are back before it steps
      // inside. Errors go to the code and don't throw, since one bad entry must not stop the
      // clean-up.
      for (auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(folder, ec);
    }
  }

  // A server-side file or folder inside this test's folder, owned by the share's user.
  fs::path serverFile(const std::string& relative, const std::string& bytes) {
    // Missing parents are created too, so ownership is set anew on the whole test folder and not
    // just on the file.
    fs::path p = folder / relative;
    fs::create_directories(p.parent_path());
    writeFile(p, bytes);
    chownTree(folder, s.owner);
    return p;
  }

  Server s;
  // The test folder's name as it appears in remote paths. The field below is the same folder on
  // the server's disk.
  std::string name;
  fs::path folder;
  UniqueFd lock_;
};

}  // namespace

// Port 445, the default for SMB, is left out of the URL, and any other port is written. An IPv6
// address ends up in one pair of brackets whether or not it came with them, and characters with a
// meaning in URLs are escaped: "My Files #2" becomes "My%20Files%20%232". Ports stop at 65535, so
// 65536 is the first one too high.
TEST(SMBMountURL, IsBuiltFromHostPortAndShareOrRefused) {
  struct Case {
    std::string host;
    int64_t port;
    std::string share;
    std::optional<std::string> url;
  } cases[] = {
      {"nas", 445, "Documents", "smb://nas/Documents"},
      {"127.0.0.1", 4445, "share", "smb://127.0.0.1:4445/share"},
      {"nas.local", 139, "My Files #2", "smb://nas.local:139/My%20Files%20%232"},
      {"::1", 4445, "share", "smb://[::1]:4445/share"},
      {"[::1]", 445, "share", "smb://[::1]/share"},
      // Host texts that would put a user, a path, a port or a query into the URL.
      {"guest@nas", 445, "share", std::nullopt},
      {"nas/other", 445, "share", std::nullopt},
      {"nas:99", 445, "share", std::nullopt},
      {"nas?x", 445, "share", std::nullopt},
      {"nas host", 445, "share", std::nullopt},
      {"", 445, "share", std::nullopt},
      {"nas", 0, "share", std::nullopt},
      {"nas", 65536, "share", std::nullopt},
      {"nas", 445, "..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(smb::mountURL(c.host, c.port, c.share), c.url) << c.host << " " << c.share;
}

TEST(SMBMountMatch, OnlyExactlyTheSameServerPortAndShare) {
  struct Case {
    std::string rootURI;
    bool matches;
  } cases[] = {
      {"smb://127.0.0.1:4445/share/", true},
      {"smb://127.0.0.1:4445/SHARE/", true},
      {"SMB://127.0.0.1:4445/share", true},
      {"smb://127.0.0.1/share/", false},          // the default port is another server
      {"smb://127.0.0.11:4445/share/", false},    // contains the host text, is not the host
      {"smb://10.127.0.0.1:4445/share/", false},  // ends with the host text
      {"smb://127.0.0.1:4445/oldshare/", false},  // ends with the share name
      {"smb://127.0.0.1:4445/share/sub/", false},
      {"ftp://127.0.0.1:4445/share/", false},
  };
  // The share is given as "Share" while the table has "share" and "SHARE", so a match has to
  // ignore letter case. A slash at the end makes no difference.
  for (const auto& c : cases) EXPECT_EQ(smb::isMountOf(c.rootURI, "127.0.0.1", 4445, "Share"), c.matches) << c.rootURI;
  // A URL without a port stands for 445, so it matches when that port is asked for.
  EXPECT_TRUE(smb::isMountOf("smb://nas/Documents/", "NAS", 445, "documents"));
}

TEST_F(SMBClientTest, PathWithoutShareOrValidAddressIsRefusedBeforeMounting) {
  struct Case {
    std::string host;
    std::string path;
    std::string text;
  } cases[] = {
      {s.host, "", "Enter the share name in Path, for example /Documents."},
      {s.host, "/", "Enter the share name in Path, for example /Documents."},
      {s.host, "//", "Enter the share name in Path, for example /Documents."},
      {"guest@" + s.host, "/" + s.share, "That server address isn't valid."},
  };
  // The expected texts are complete sentences because they are what the user reads. The host is
  // replaced after the profile is built, so one case can carry a bad address while the others fail
  // on their path alone.
  for (const auto& c : cases) {
    auto p = profile(s, c.path);
    p.host = c.host;
    SMBClient client(p, s.password);
    auto e = veltoErrorOf([&] { client.connect(); });
    EXPECT_EQ(e.kind(), VeltoError::Kind::invalidConfiguration) << c.path;
    EXPECT_EQ(e.description(), c.text);
    // The refusal has to come before any mount is attempted, so no folder may remain listed.
    EXPECT_TRUE(goesAway(s));
  }
}

TEST_F(SMBClientTest, ConnectReturnsTheFolderInsideTheShareAndListsIt) {
  serverFile("Work/2024/report.txt", "12345");
  fs::create_directory(folder / "Work" / "2024" / "Drafts");
  // The folder above was made directly and not through serverFile, so it still has to be given to
  // the share's user.
  chownTree(folder, s.owner);

  SMBClient client(profile(s, "/" + s.share + "/" + name + "/Work/2024"), s.password);
  EXPECT_TRUE(client.supportsConcurrentOperations());
  EXPECT_TRUE(client.resumesDownloads());
  EXPECT_FALSE(client.resumesUploads());
  EXPECT_FALSE(client.uploadsAppendOnly());

  // The share's name is cut off the profile's path, and the rest becomes the start folder. All
  // later paths count from the share's root: "/share/x/Work/2024" starts in "/x/Work/2024".
  std::string start = client.connect();
  EXPECT_EQ(start, "/" + name + "/Work/2024");
  EXPECT_TRUE(client.didMount());
  EXPECT_EQ(client.mountPoint(), fuseFolder(s).string());

  std::map<std::string, FileItem> byName;
  // Keyed by name, because the order of a listing is not part of what is tested.
  for (auto& item : client.list(start)) byName[item.name] = item;
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["report.txt"].path, start + "/report.txt");
  EXPECT_EQ(byName["report.txt"].size, 5);
  EXPECT_FALSE(byName["report.txt"].isDirectory);
  EXPECT_EQ(byName["Drafts"].path, start + "/Drafts");
  EXPECT_TRUE(byName["Drafts"].isDirectory);

  // The root of the share lists with paths directly under "/"; ".." never climbs out of it.
  bool seen = false;
  // The share can hold other things besides this test's folder, so the listing is searched for
  // that one entry and not compared as a whole.
  for (auto& item : client.list("/../..")) seen |= item.path == "/" + name && item.isDirectory;
  EXPECT_TRUE(seen);

  client.disconnect();
  EXPECT_FALSE(client.didMount());
  EXPECT_TRUE(goesAway(s)) << "own mount left mounted";

  struct Case {
    std::string path;
    // The second path lacks the leading slash, doubles one and ends in another: empty parts are
    // dropped, and the start folder comes out in the same form as from a tidy path.
    std::string start;
  } starts[] = {{"/" + s.share, "/"}, {s.share + "//" + name + "/", "/" + name}};
  for (const auto& c : starts) {
    // No disconnect here: the client's destructor has to give the mount back. Each round expects
    // didMount, which holds only if the client before it left nothing to adopt.
    SMBClient other(profile(s, c.path), s.password);
    EXPECT_EQ(other.connect(), c.start) << c.path;
    EXPECT_TRUE(other.didMount()) << c.path;
  }
  EXPECT_TRUE(goesAway(s)) << "destroyed clients left their mount behind";
}

TEST_F(SMBClientTest, MountFailuresMapToTheirCases) {
  // A port with no listener, for the case where the server can't be reached at all.
  int closedPort = freeLoopbackPort();
  struct Case {
    std::string what;
    int port;
    std::string share;
    std::string password;
    VeltoError::Kind kind;
    std::string text;
  } cases[] = {
      {"wrong password", s.port, s.share, "not-" + s.password, VeltoError::Kind::authenticationFailed, ""},
      {"unknown share", s.port, "no-such-share", s.password, VeltoError::Kind::notFound, "no-such-share"},
      {"nobody listening", closedPort, s.share, s.password, VeltoError::Kind::connectionFailed,
       "Connection refused (111)"},
  };
  // Each kind carries its own text: a missing share is named, a failed connection gives the
  // system's message with its number (111 is ECONNREFUSED on Linux), and a refused login adds
  // nothing.
  for (const auto& c : cases) {
    auto p = profile(s, "/" + c.share);
    p.port = c.port;
    SMBClient client(p, c.password);
    auto e = veltoErrorOf([&] { client.connect(); });
    EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.description();
    EXPECT_EQ(e.text(), c.text) << c.what;
    // A failed connect leaves the client unconnected, so operations have to throw and not run on a
    // local path.
    EXPECT_THROW(client.list("/"), VeltoError) << c.what;
  }
  // Anonymous logs in as guest with an empty password, never with the stored
  // user's credentials, which this server would accept.
  auto anonymous = profile(s, "/" + s.share);
  anonymous.anonymous = true;
  // The correct password is passed on purpose: if it were used, the login would succeed and the
  // next line would fail.
  SMBClient guest(anonymous, s.password);
  EXPECT_THROW(guest.connect(), VeltoError);
  EXPECT_FALSE(guest.didMount());
  EXPECT_TRUE(goesAway(s));
}

TEST_F(SMBClientTest, MountStaysWhileAnyClientOfTheProgramUsesIt) {
  serverFile("f.txt", "x");
  auto p = profile(s, "/" + s.share + "/" + name);
  SMBClient first(p, s.password);
  first.connect();
  ASSERT_TRUE(first.didMount());

  // Adopted whatever the letter case of the share and whatever the password.
  auto upper = p;
  upper.path = "/SHARE/" + name;
  // The wrong password does no harm, because adopting an existing mount involves no new login.
  SMBClient second(upper, "wrong");
  EXPECT_EQ(second.connect(), "/" + name);
  // didMount tells who made the mount, not whether the client is connected: this one is connected
  // and still answers false.
  EXPECT_FALSE(second.didMount());
  EXPECT_EQ(second.mountPoint(), first.mountPoint());

  second.disconnect();
  EXPECT_TRUE(staysMounted(s)) << "the adopting client unmounted";
  EXPECT_EQ(first.list("/" + name).size(), 1u);

  // The client that mounted leaves first: the share stays for the one still using it...
  second.connect();
  // Having made the mount gives no right to end it while others use it. The second client never
  // mounted anything, yet its disconnect is the one that unmounts, because it is the last user of
  // a mount made by a client.
  first.disconnect();
  EXPECT_EQ(second.list("/" + name).size(), 1u);
  // ...and goes with the last user.
  second.disconnect();
  EXPECT_TRUE(goesAway(s));
}

TEST_F(SMBClientTest, MountMadeOutsideTheClientsIsAdoptedAndLeftMounted) {
  // Mounted below the level of the client class, so no client counts as its maker.
  auto outside = smb::mount(shareURL(s), s.user, s.password);
  ASSERT_EQ(outside.kind, smb::MountOutcome::Kind::mounted);
  {
    // The inner scope makes sure that both the disconnect and the destructor have run before the
    // mount is looked at.
    SMBClient client(profile(s, "/" + s.share), s.password);
    EXPECT_EQ(client.connect(), "/");
    EXPECT_FALSE(client.didMount());
    EXPECT_EQ(client.mountPoint(), outside.mountPoint);
    client.disconnect();
  }
  EXPECT_TRUE(staysMounted(s));
  // No client will remove this mount, so the test has to do it for the next one.
  smb::unmount(shareURL(s));
  EXPECT_TRUE(goesAway(s));
}

TEST_F(SMBClientTest, FileOperationsWorkOnTheShare) {
  ScratchDir local;
  // The size is 1,572,871 bytes, one full block of 1,048,576 and a shorter rest. Progress reports
  // running totals, so the upload has to report exactly 1,048,576 and then 1,572,871.
  auto data = randomBytes(1536 * 1024 + 7, 3);
  writeFile(local / "up.bin", data);
  SMBClient client(profile(s, "/" + s.share + "/" + name), s.password);
  std::string base = client.connect();

  client.createDirectory(base + "/new");
  EXPECT_TRUE(fs::is_directory(folder / "new"));
  std::vector<int64_t> seen;
  client.upload(local / "up.bin", base + "/new/up.bin", [&](int64_t n) { seen.push_back(n); });
  EXPECT_EQ(readFile(folder / "new" / "up.bin"), data);
  EXPECT_EQ(seen, (std::vector<int64_t>{1048576, static_cast<int64_t>(data.size())}));

  // Rename never replaces what is already there.
  serverFile("other.txt", "other");
  // Only the refusal counts here, not its type. The next check shows that the file in the way kept
  // its contents.
  EXPECT_THROW(client.rename(base + "/other.txt", base + "/new/up.bin"), std::exception);
  EXPECT_EQ(readFile(folder / "new" / "up.bin"), data);
  client.rename(base + "/other.txt", base + "/new/moved.txt");
  EXPECT_EQ(readFile(folder / "new" / "moved.txt"), "other");
  EXPECT_FALSE(fs::exists(folder / "other.txt"));

  client.download(base + "/new/up.bin", local / "down.bin", nullptr);
  EXPECT_EQ(readFile(local / "down.bin"), data);

  // A folder goes at once with everything inside it, whatever isDirectory says.
  serverFile("new/deep/er/f.txt", "f");
  // Passing false claims that the item is a file, though it is a folder with nested contents.
  client.deleteItem(base + "/new", false);
  EXPECT_FALSE(fs::exists(folder / "new"));
  EXPECT_TRUE(fs::is_empty(folder));
  // Deleting through a desktop service could move items into the user's trash. The trash folder
  // may be absent or empty, but nothing deleted on the share may turn up in it.
  std::string trash = fs::path(requireEnv("XDG_DATA_HOME")) / "Trash" / "files";
  EXPECT_FALSE(fs::exists(trash) && !fs::is_empty(trash));

  // The share's root is not an item to delete.
  EXPECT_EQ(veltoErrorOf([&] { client.deleteItem("/", true); }).kind(), VeltoError::Kind::permissionDenied);
  // The refused deletion must not have begun with the contents either.
  EXPECT_TRUE(fs::exists(folder));
}

TEST_F(SMBClientTest, ResumedDownloadAppendsTheRestAndUploadSendsTheWholeFile) {
  ScratchDir local;
  auto data = randomBytes(5000, 9);
  serverFile("f.bin", data);
  SMBClient client(profile(s, "/" + s.share), s.password);
  client.connect();

  // The local part holds the first 1000 bytes, and the offset passed below has to equal that
  // length for the pieces to join.
  writeFile(local / "part", data.substr(0, 1000));
  std::vector<int64_t> seen;
  client.download("/" + name + "/f.bin", local / "part", 1000, [&](int64_t n) { seen.push_back(n); });
  EXPECT_EQ(readFile(local / "part"), data);
  ASSERT_FALSE(seen.empty());
  // Progress includes what was already there: the first report lies above 1000, and the last one
  // is the full 5000, not the 4000 transferred.
  EXPECT_GT(seen.front(), 1000);
  EXPECT_EQ(seen.back(), 5000);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // Offset 0 is a whole-file copy that replaces the local file.
  writeFile(local / "part", "stale");
  client.download("/" + name + "/f.bin", local / "part", 0, nullptr);
  EXPECT_EQ(readFile(local / "part"), data);

  // Uploads don't resume: any offset sends the whole file.
  auto upload = randomBytes(3000, 4);
  writeFile(local / "up", upload);
  serverFile("up", "old");
  // If the offset were honoured, the first 1000 bytes would be missing or left over from the old
  // file. The whole file has to replace it.
  client.upload(local / "up", "/" + name + "/up", 1000, nullptr);
  EXPECT_EQ(readFile(folder / "up"), upload);
}

TEST_F(SMBClientTest, CancelledUploadLeavesTargetAndNoPartialFileOnTheShare) {
  ScratchDir local;
  // Three blocks of 1 MiB, so there is still data to send when the first progress report asks for
  // the stop.
  writeFile(local / "big", randomBytes(3 * 1048576, 5));
  serverFile("target", "old contents");
  SMBClient client(profile(s, "/" + s.share), s.password);
  client.connect();
  std::stop_source stop;
  EXPECT_THROW(client.upload(
                   local / "big", "/" + name + "/target", [&](int64_t) { stop.request_stop(); }, stop.get_token()),
               CancellationError);
  // Writing straight into the target would have destroyed the old contents by the time of the
  // stop. They survive only if the target is replaced after the data is complete.
  EXPECT_EQ(readFile(folder / "target"), "old contents");
  for (auto& e : fs::directory_iterator(folder)) EXPECT_FALSE(e.path().string().ends_with(".veltopart")) << e.path();
}

TEST_F(SMBClientTest, MissingAndUnreadableItemsGiveTheirCases) {
  fs::create_directory(folder / "locked");
  serverFile("locked/inside.txt", "x");
  // The permissions go last, since the file inside has to be created and given its owner first.
  fs::permissions(folder / "locked", fs::perms::none);
  SMBClient client(profile(s, "/" + s.share), s.password);
  client.connect();

  const std::string missing = "That item doesn't exist on the server.";
  const std::string denied = "You don't have permission to access that item.";
  ScratchDir local;
  // The operations capture the client and the local folder by reference, so both are declared
  // before the table and outlive it.
  struct Case {
    std::string what;
    std::function<void()> operation;
    VeltoError::Kind kind;
    std::string description;
  } cases[] = {
      {"list missing", [&] { client.list("/" + name + "/missing"); }, VeltoError::Kind::notFound, missing},
      {"list unreadable", [&] { client.list("/" + name + "/locked"); }, VeltoError::Kind::permissionDenied, denied},
      {"create without parent", [&] { client.createDirectory("/" + name + "/no/parent"); }, VeltoError::Kind::notFound,
       missing},
      {"delete missing", [&] { client.deleteItem("/" + name + "/missing", true); }, VeltoError::Kind::notFound,
       missing},
      {"download missing", [&] { client.download("/" + name + "/missing", local / "x", nullptr); },
       VeltoError::Kind::notFound, missing},
  };
  // The kind is what code decides on and the description is what the user reads, so both are
  // checked. Creating a folder under a missing parent counts as not found too.
  for (const auto& c : cases) {
    auto e = veltoErrorOf(c.operation);
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    EXPECT_EQ(e.description(), c.description) << c.what;
  }
}

TEST_F(SMBClientTest, OperationsOutsideAConnectionTouchNoLocalFolder) {
  ScratchDir local;
  writeFile(local / "f", "local");
  SMBClient client(profile(s, "/" + s.share), s.password);
  // Unconnected, the mapped path of local / "f" would be that very file.
  std::string path = (local / "f").string();
  EXPECT_EQ(veltoErrorOf([&] { client.deleteItem(path, false); }).kind(), VeltoError::Kind::connectionFailed);
  EXPECT_EQ(readFile(local / "f"), "local");

  // A client that was connected once has to refuse just like one that never was, so no mount point
  // may linger after the disconnect.
  client.connect();
  client.disconnect();
  EXPECT_EQ(veltoErrorOf([&] { client.list("/"); }).kind(), VeltoError::Kind::connectionFailed);
  EXPECT_EQ(veltoErrorOf([&] { client.upload(local / "f", "/" + name + "/f", nullptr); }).kind(),
            VeltoError::Kind::connectionFailed);
  // The refused upload must not have reached the server by some other way.
  EXPECT_FALSE(fs::exists(folder / "f"));
}

TEST_F(SMBClientTest, ParallelDownloadsThroughOneClient) {
  std::vector<std::string> contents;
  // Each file gets its own seed, so data mixed up between parallel transfers would show in the
  // comparison.
  for (int i = 0; i < 4; ++i)
    contents.push_back(serverFile("f" + std::to_string(i), randomBytes(300000, i + 20)).string());
  SMBClient client(profile(s, "/" + s.share + "/" + name), s.password);
  std::string base = client.connect();
  ScratchDir local;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::vector<std::string> failures;
  // The index is captured by value, because the loop goes on changing it while the threads run.
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      // An exception that leaves a thread's function ends the whole program, so failures are
      // gathered under the lock and judged by the main thread.
      try {
        client.download(base + "/f" + std::to_string(i), local / ("f" + std::to_string(i)), nullptr);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        failures.push_back(e.what());
      }
    });
  // After the joins no thread writes any more, so the list can be read without the lock.
  for (auto& w : workers) w.join();
  // The message after the check is built only when the check fails, and then the list has a first
  // element.
  EXPECT_TRUE(failures.empty()) << failures.front();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(readFile(local / ("f" + std::to_string(i))), readFile(contents[i])) << i;
}

TEST_F(SMBClientTest, ReadOnlyFolderOfTheShareRefusesChangesAndNothingIsMade) {
  serverFile("read-only/keep.txt", "keep");
  serverFile("movable.txt", "movable");
  // Both the file and its folder lose write permission, so neither overwriting the file nor adding
  // an entry beside it can succeed. The folder keeps read and execute, so it can still be listed
  // and entered.
  fs::permissions(folder / "read-only" / "keep.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder / "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  ScratchDir local;
  writeFile(local / "up.bin", randomBytes(1048576 + 3, 61));
  SMBClient client(profile(s, "/" + s.share + "/" + name), s.password);
  std::string base = client.connect();

  const std::string denied = "You don't have permission to access that item.";
  struct Case {
    std::string what;
    std::function<void()> operation;
  } cases[] = {
      {"upload a new file", [&] { client.upload(local / "up.bin", base + "/read-only/new.bin", nullptr); }},
      {"upload over a read-only file", [&] { client.upload(local / "up.bin", base + "/read-only/keep.txt", nullptr); }},
      {"create a folder", [&] { client.createDirectory(base + "/read-only/sub"); }},
      {"rename into it", [&] { client.rename(base + "/movable.txt", base + "/read-only/movable.txt"); }},
  };
  // Four different operations have to end in the same kind and text, whichever step of each the
  // server refuses.
  for (const auto& c : cases) {
    auto e = veltoErrorOf(c.operation);
    EXPECT_EQ(e.kind(), VeltoError::Kind::permissionDenied) << c.what << ": " << e.description();
    EXPECT_EQ(e.description(), denied) << c.what;
  }
  std::vector<std::string> inside;
  for (auto& e : fs::directory_iterator(folder / "read-only")) inside.push_back(e.path().filename());
  // An exact listing also rules out a partial file left by the refused uploads.
  EXPECT_EQ(inside, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(readFile(folder / "read-only" / "keep.txt"), "keep");
  // The refused rename must leave its source in place.
  EXPECT_EQ(readFile(folder / "movable.txt"), "movable");

  // The client goes on working on the rest of the share.
  client.upload(local / "up.bin", base + "/up.bin", nullptr);
  EXPECT_EQ(readFile(folder / "up.bin"), readFile(local / "up.bin"));
}

TEST_F(SMBClientTest, DownloadOntoAFullLocalDiskGivesTheDiskErrorAndLeavesNoPart) {
  // The disk has to be small enough that 3 MiB don't fit, yet large enough for the 1 MiB beginning
  // written further down.
  velto::test::SmallDisk disk("smb-full");
  auto data = randomBytes(3 * 1048576, 62);
  auto small = randomBytes(100000, 63);
  serverFile("big.bin", data);
  serverFile("small.bin", small);
  SMBClient client(profile(s, "/" + s.share + "/" + name), s.password);
  std::string base = client.connect();

  // Passes only for a FileError with ENOSPC that names the target the caller asked for, not some
  // temporary file beside it. Success and any other error are recorded as failures.
  auto expectNoSpace = [&](const std::function<void()>& call, const fs::path& target) {
    try {
      call();
      ADD_FAILURE() << "the download onto the full disk succeeded";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errnoValue(), ENOSPC) << e.what();
      EXPECT_EQ(e.path(), target);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the local disk's error: " << e.what();
    }
  };
  // A whole download keeps the file it would have replaced and leaves no part.
  writeFile(disk / "big.bin", "old contents");
  expectNoSpace([&] { client.download(base + "/big.bin", disk / "big.bin", nullptr); }, disk / "big.bin");
  EXPECT_EQ(readFile(disk / "big.bin"), "old contents");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(disk.path())) left.push_back(e.path().filename());
  // Only the old file may be left, since an abandoned part would go on filling the disk.
  EXPECT_EQ(left, std::vector<std::string>{"big.bin"});

  // A resumed download appends in place: what it holds is still the file's beginning.
  writeFile(disk / "big.bin", data.substr(0, 1048576));
  // The local file already holds the first 1,048,576 bytes, and the offset says so. The remaining
  // 2 MiB don't fit.
  expectNoSpace([&] { client.download(base + "/big.bin", disk / "big.bin", 1048576, nullptr); }, disk / "big.bin");
  auto held = readFile(disk / "big.bin");
  // How much fits before the disk is full isn't fixed, so the check asks for at least the old
  // beginning and for every byte held to match the source, which is what a later resume needs.
  EXPECT_GE(held.size(), 1048576u);
  EXPECT_TRUE(data.starts_with(held));
  // Makes room for the small download that follows.
  fs::remove(disk / "big.bin");

  // The mount still serves the client.
  EXPECT_EQ(client.list(base).size(), 2u);
  client.download(base + "/small.bin", disk / "small.bin", nullptr);
  EXPECT_EQ(readFile(disk / "small.bin"), small);
}

// A download's target and an upload's source are on this machine: their
// errors are the local disk's, never taken for a missing or locked server item.
TEST_F(SMBClientTest, LocalSideErrorsOfTransfersStayLocalDiskErrors) {
  serverFile("f.bin", "contents");
  SMBClient client(profile(s, "/" + s.share + "/" + name), s.password);
  std::string base = client.connect();
  ScratchDir local;
  struct Case {
    std::string what;
    std::function<void()> operation;
    // The local path that the error has to name.
    fs::path path;
  } cases[] = {
      {"download into a missing folder", [&] { client.download(base + "/f.bin", local / "no/f.bin", nullptr); },
       local / "no/f.bin"},
      {"resume onto a missing part", [&] { client.download(base + "/f.bin", local / "part", 3, nullptr); },
       local / "part"},
      {"upload a missing file", [&] { client.upload(local / "absent", base + "/absent", nullptr); }, local / "absent"},
  };
  // A resume onto a missing part has to fail with ENOENT as well: creating the file and writing
  // from offset 3 would give a file without its beginning.
  for (const auto& c : cases) {
    try {
      c.operation();
      ADD_FAILURE() << c.what << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errnoValue(), ENOENT) << c.what;
      EXPECT_EQ(e.path(), c.path) << c.what;
    } catch (const std::exception& e) {
      // Reached when the error comes back as something other than a FileError, for instance as the
      // client's own kind for a missing server item.
      ADD_FAILURE() << c.what << ": " << describeError(e);
    }
  }
  // The failed upload must not have created an empty file on the share.
  EXPECT_FALSE(fs::exists(folder / "absent"));
  // The server's own missing item is still the client's notFound.
  EXPECT_EQ(veltoErrorOf([&] { client.download(base + "/missing", local / "m", nullptr); }).kind(),
            VeltoError::Kind::notFound);
}
