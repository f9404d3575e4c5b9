// One table of operations and faults run over every client against its real
// server: what each must do, and which error each gives where they differ.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SMBTurn.h"
#include "ServerSessions.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/UniqueFd.h"
#include "clients/factory/ClientFactory.h"
#include "clients/smb/SMBMount.h"
#include "model/ConnectionProfile.h"
#include "model/Errors.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// The words returned here are compared with the outcome tables below, so a word changed here must
// be changed there too. The switch has no default, which lets the compiler warn when a new kind is
// not handled.
std::string kindName(VeltoError::Kind kind) {
  switch (kind) {
    case VeltoError::Kind::connectionFailed:
      return "connectionFailed";
    case VeltoError::Kind::untrustedCertificate:
      return "untrustedCertificate";
    case VeltoError::Kind::unknownHostKey:
      return "unknownHostKey";
    case VeltoError::Kind::hostKeyChanged:
      return "hostKeyChanged";
    case VeltoError::Kind::notFound:
      return "notFound";
    case VeltoError::Kind::permissionDenied:
      return "permissionDenied";
    case VeltoError::Kind::invalidConfiguration:
      return "invalidConfiguration";
    case VeltoError::Kind::server:
      return "server";
    case VeltoError::Kind::authenticationFailed:
      return "authenticationFailed";
  }
  return "?";
}

// What an operation ended in, as one comparable word: "ok", a VeltoError
// kind, "cancelled", "transport", or "file:<errno name>" for a local disk error.
std::string outcomeOf(const std::function<void()>& operation, std::string* detail = nullptr) {
  // The detail is only for the failure message. It is left untouched when the operation succeeds
  // or is cancelled.
  auto note = [&](const std::string& text) {
    if (detail) *detail = text;
  };
  // Handlers are tried in order, so the one for std::exception stands last; placed earlier, it
  // would take every type derived from it and turn its outcome into "other".
  try {
    operation();
    return "ok";
  } catch (const VeltoError& e) {
    note(e.description());
    return kindName(e.kind());
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const FileError& e) {
    note(e.description());
    // The symbolic name does not depend on the locale, unlike the text of strerror. ENOENT gives
    // "file:ENOENT"; a number without a name is written as digits.
    const char* name = ::strerrorname_np(e.errnoValue());
    return std::string("file:") + (name ? name : std::to_string(e.errnoValue()).c_str());
  } catch (const TransportError& e) {
    note(e.what());
    return "transport";
  } catch (const std::exception& e) {
    note(e.what());
    return "other";
  }
}

// An empty owner, as the local backend has, means nothing to change. The ASSERT macros return from
// this function only, so the caller goes on after a failure, with the test already marked as
// failed.
void chownTree(const fs::path& path, const std::string& owner) {
  if (owner.empty()) return;
  // "web:www" splits into user "web" and group "www". Without a colon, find gives npos, and npos +
  // 1 wraps to 0, so the whole text serves as both user and group name.
  auto colon = owner.find(':');
  passwd* user = ::getpwnam(owner.substr(0, colon).c_str());
  group* grp = ::getgrnam(owner.substr(colon + 1).c_str());
  ASSERT_TRUE(user && grp) << owner;
  // lchown changes a symbolic link itself and not what it points to, so the change of owner cannot
  // reach files outside the tree.
  ASSERT_EQ(::lchown(path.c_str(), user->pw_uid, grp->gr_gid), 0) << path;
  if (fs::is_directory(path))
    for (auto& e : fs::recursive_directory_iterator(path)) ::lchown(e.path().c_str(), user->pw_uid, grp->gr_gid);
}

// A client's base folder may be "/" itself: "/" and "x" give "/x", not "//x", while "/data" and
// "x" give "/data/x".
std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// One client kind on its real server.
struct Backend {
  // The label is also the last part of the test name, so GoogleTest accepts just letters, digits
  // and underscores in it. The cut connection test also looks for "webdav" in it to decide whether
  // a relay is needed.
  std::string label;
  // Makes an unconnected client of the server listening on `port` (a relay may stand in front).
  std::function<std::shared_ptr<FileSystemClient>(int port)> make;
  // The port, folder and owner are functions so that the environment is read when a test runs, not
  // when the table is built.
  std::function<int()> port;                    // the server's port; 0: the local disk
  std::function<fs::path()> diskRoot;           // the folder that the client's connect() returns, on disk
  std::function<std::string()> owner;           // who the server works as, "user:group"
  bool takesSMBTurn = false;                    // the GVfs mount is one per desktop session
  std::map<std::string, std::string> expected;  // case -> outcome, where this client differs from the usual
};

// These outcomes apply wherever a backend has no entry of its own. The keys must match the texts
// given to expectOutcome letter for letter, and each case needs an entry here, or a backend
// without its own entry ends in an out_of_range exception from at().
const std::map<std::string, std::string> usual = {
    {"rename onto an existing file", "file:EEXIST"},
    {"list a missing folder", "notFound"},
    {"download a missing file", "notFound"},
    {"delete a missing file", "notFound"},
    {"rename a missing file", "notFound"},
    {"create a folder in a missing folder", "notFound"},
    {"upload into a folder it may not write", "permissionDenied"},
    {"upload over a file it may not write", "permissionDenied"},
    {"create a folder where it may not write", "permissionDenied"},
    {"rename into a folder it may not write", "permissionDenied"},
    {"delete a file in a folder it may not write", "permissionDenied"},
    {"download cut off by the server", "connectionFailed"},
    {"cancelled download", "cancelled"},
    {"cancelled upload", "cancelled"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Backend. Without it, a failing test would print the parameter as raw bytes.
void PrintTo(const Backend& backend, std::ostream* out) { *out << backend.label; }

ConnectionProfile serverProfile(ProtocolType type, int port, const std::string& user, const std::string& path = "") {
  return ConnectionProfile("contract", type, "127.0.0.1", port, user, false, path, "");
}

// Only the algorithm and the key itself are kept; a comment at the end of the line is dropped.
std::string hostKeyOf(const char* pubFileVariable) {
  std::ifstream in(requireEnv(pubFileVariable));
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

// The environment variables that describe one test server.
struct ServerVariables {
  // All five are names of variables, looked up later by the functions that serverBackend builds.
  const char* port;
  const char* user;
  const char* password;
  const char* root;
  const char* owner;
};

Backend serverBackend(std::string label, ProtocolType type, ServerVariables v,
                      std::function<void(ConnectionProfile&)> adjust, std::map<std::string, std::string> expected) {
  // The lambdas run long after this call has returned, so they capture by value. The copied
  // ServerVariables holds bare pointers, which stay valid because the callers pass string
  // literals.
  return {std::move(label),
          [type, v, adjust](int port) {
            auto profile = serverProfile(type, port, requireEnv(v.user));
            // The adjustment comes before the client is made, so that the client is built from a
            // profile that already has its path and host key. A null function, as the FTP entries
            // pass, leaves the profile as it is.
            if (adjust) adjust(profile);
            return ClientFactory::make(profile, requireEnv(v.password));
          },
          [v] { return requirePort(v.port); },
          [v] { return fs::path(requireEnv(v.root)); },
          [v] { return requireEnv(v.owner); },
          type == ProtocolType::smb,
          std::move(expected)};
}

// FTP servers answer a refused command with a reply the client passes on as the server's message.
const std::map<std::string, std::string> ftpExpected = {{"rename onto an existing file", "server"},
                                                        {"delete a missing file", "server"},
                                                        {"rename a missing file", "server"},
                                                        {"create a folder in a missing folder", "server"},
                                                        {"upload into a folder it may not write", "server"},
                                                        {"upload over a file it may not write", "server"},
                                                        {"create a folder where it may not write", "server"},
                                                        {"rename into a folder it may not write", "server"},
                                                        {"delete a file in a folder it may not write", "server"}};

// The SSH library's own failures (a dropped connection among them) are passed on as transport errors.
const std::map<std::string, std::string> sftpExpected = {{"rename onto an existing file", "server"},
                                                         {"download cut off by the server", "transport"}};

// WebDAV servers answer a missing parent with 409 and an unwritable folder with 500: both the server's message.
const std::map<std::string, std::string> davExpected = {{"rename onto an existing file", "server"},
                                                        {"create a folder in a missing folder", "server"},
                                                        {"upload into a folder it may not write", "server"},
                                                        {"upload over a file it may not write", "server"},
                                                        {"rename into a folder it may not write", "server"}};

std::vector<Backend> backends() {
  // The folder is static because the lambdas below use it after this function has returned. They
  // need no capture for it, and it is removed when the program ends.
  static ScratchDir localRoot("contract-local");
  auto sftpAt = [](const char* root, const char* hostKey) {
    return [root, hostKey](ConnectionProfile& p) {
      // With a null root the path stays empty and the base folder is whatever connect() returns.
      // The sshd entry names the root explicitly, with the same variable that gives its folder on
      // disk.
      if (root) p.path = requireEnv(root);
      p.trustedHostKey = hostKeyOf(hostKey);
    };
  };
  auto rootPath = [](ConnectionProfile& p) { p.path = "/"; };
  return {
      {"local",
       [](int) { return std::make_shared<LocalFileSystem>(localRoot.str()); },
       [] { return 0; },
       [] { return localRoot.path(); },
       [] { return std::string(); },
       false,
       {{"list a missing folder", "file:ENOENT"},
        {"download a missing file", "file:ENOENT"},
        {"delete a missing file", "file:ENOENT"},
        {"rename a missing file", "file:ENOENT"},
        {"create a folder in a missing folder", "file:ENOENT"}}},
      serverBackend("pure_ftpd", ProtocolType::ftp,
                    {"VELTO_FTP_MLSD_PORT", "VELTO_FTP_USER", "VELTO_FTP_PASSWORD", "VELTO_FTP_MLSD_ROOT",
                     "VELTO_FTP_MLSD_OWNER"},
                    nullptr, ftpExpected),
      serverBackend("vsftpd", ProtocolType::ftp,
                    {"VELTO_FTP_LIST_PORT", "VELTO_VSFTP_USER", "VELTO_VSFTP_PASSWORD", "VELTO_FTP_LIST_ROOT",
                     "VELTO_FTP_LIST_OWNER"},
                    nullptr, ftpExpected),
      serverBackend("proftpd", ProtocolType::ftp,
                    {"VELTO_PROFTPD_PORT", "VELTO_PROFTPD_USER", "VELTO_PROFTPD_PASSWORD", "VELTO_PROFTPD_ROOT",
                     "VELTO_PROFTPD_OWNER"},
                    nullptr, ftpExpected),
      serverBackend(
          "sshd", ProtocolType::sftp,
          {"VELTO_SFTP_PORT", "VELTO_SFTP_USER", "VELTO_SFTP_PASSWORD", "VELTO_SFTP_ROOT", "VELTO_SFTP_OWNER"},
          sftpAt("VELTO_SFTP_ROOT", "VELTO_SFTP_HOSTKEY_PUB"), sftpExpected),
      serverBackend("proftpd_sftp", ProtocolType::sftp,
                    {"VELTO_PROFTPD_SFTP_PORT", "VELTO_PROFTPD_USER", "VELTO_PROFTPD_PASSWORD", "VELTO_PROFTPD_ROOT",
                     "VELTO_PROFTPD_OWNER"},
                    sftpAt(nullptr, "VELTO_PROFTPD_SFTP_HOSTKEY_PUB"), sftpExpected),
      serverBackend("apache_webdav", ProtocolType::webdav,
                    {"VELTO_DAV_PORT", "VELTO_DAV_USER", "VELTO_DAV_PASSWORD", "VELTO_DAV_ROOT", "VELTO_DAV_OWNER"},
                    rootPath, davExpected),
      serverBackend("nginx_webdav", ProtocolType::webdav,
                    {"VELTO_NGINX_DAV_PORT", "VELTO_NGINX_DAV_USER", "VELTO_NGINX_DAV_PASSWORD", "VELTO_NGINX_DAV_ROOT",
                     "VELTO_NGINX_DAV_OWNER"},
                    rootPath, davExpected),
      serverBackend("samba", ProtocolType::smb,
                    {"VELTO_SMB_PORT", "VELTO_SMB_USER", "VELTO_SMB_PASSWORD", "VELTO_SMB_ROOT", "VELTO_SMB_OWNER"},
                    [](ConnectionProfile& p) { p.path = "/" + requireEnv("VELTO_SMB_SHARE"); }, {}),
  };
}

// Every test works in a new folder with a unique name, known in two ways: folder is its path as
// the client sees it, disk the same folder on the server's disk. Tests act through one and check
// through the other, so a client that misreports its own work is still caught. SetUp connects
// first, since the client path is built on the base that connect() returns.
class ClientContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const auto& b = GetParam();
    // The turn is taken before the client connects and held in a member, so it covers the whole
    // test, including the disconnect in TearDown.
    if (b.takesSMBTurn) smbTurn = takeSMBTurn();
    client = b.make(b.port());
    base = client->connect();
    name = uniqueName("contract");
    folder = join(base, name);
    disk = b.diskRoot() / name;
    fs::create_directory(disk);
    // The folder was made by the test's own user; without the change of owner the server might not
    // be allowed to write in it.
    chownTree(disk, b.owner());
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed, so there may be no client yet. The file
    // system calls below take an error code for the same reason: disk may be empty or missing, and
    // that must not throw.
    if (client) client->disconnect();
    std::error_code ec;
    // A test may have left folders read-only, which would stop a user other than root from
    // emptying them. Each folder gets its owner rights back before the iterator steps into it on
    // the next increment.
    for (auto it = fs::recursive_directory_iterator(disk, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(disk, ec);
  }

  // The outcome this client must give in `what`.
  std::string expected(const std::string& what) const {
    // A client's own entry wins over the usual one. For sshd, "rename onto an existing file" gives
    // "server" from its own table, while "delete a missing file" is not there and falls back to
    // "notFound".
    auto it = GetParam().expected.find(what);
    return it != GetParam().expected.end() ? it->second : usual.at(what);
  }

  // The check does not end the test, so the remaining cases of a table still run after one has
  // failed. The detail shows the client's own message beside the unexpected outcome.
  void expectOutcome(const std::string& what, const std::function<void()>& operation) {
    std::string detail;
    std::string outcome = outcomeOf(operation, &detail);
    EXPECT_EQ(outcome, expected(what)) << what << ": " << detail;
  }

  // A file put on the server's disk directly, owned by the server's user.
  std::string serverFile(const std::string& relative, const std::string& bytes) {
    fs::create_directories((disk / relative).parent_path());
    writeFile(disk / relative, bytes);
    // The whole test folder is handed over again, not just the new file, because
    // create_directories may have made parent folders that belong to the test's user.
    chownTree(disk, GetParam().owner());
    return join(folder, relative);
  }

  // Members are destroyed in reverse order, so the turn, declared first, is released last, after
  // the client is gone.
  UniqueFd smbTurn;
  std::shared_ptr<FileSystemClient> client;
  std::string base, name, folder;
  fs::path disk;
  ScratchDir local{"contract"};
};

// The result points into the given vector and is valid only as long as that vector is. With a
// temporary list it may be used only within the same expression, as a yes or no.
const FileItem* find(const std::vector<FileItem>& items, const std::string& name) {
  auto it = std::find_if(items.begin(), items.end(), [&](const FileItem& i) { return i.name == name; });
  return it == items.end() ? nullptr : &*it;
}

TEST_P(ClientContract, FilesAndFoldersMakeTheRoundTrip) {
  // The size, 307207 bytes, is not a multiple of a usual buffer size, so the last block is a
  // partial one and a lost or padded tail would show.
  const std::string bytes = randomBytes(300 * 1024 + 7, 3);
  writeFile(local / "a.bin", bytes);
  client->createDirectory(join(folder, "sub folder"));
  client->upload(local / "a.bin", join(folder, "sub folder/a.bin"), nullptr);

  auto top = client->list(folder);
  // This has to be an ASSERT, since the next line dereferences the result, which is null when the
  // name is not listed.
  ASSERT_TRUE(find(top, "sub folder"));
  EXPECT_TRUE(find(top, "sub folder")->isDirectory);
  auto inside = client->list(join(folder, "sub folder"));
  ASSERT_TRUE(find(inside, "a.bin"));
  EXPECT_FALSE(find(inside, "a.bin")->isDirectory);
  EXPECT_EQ(find(inside, "a.bin")->size, static_cast<int64_t>(bytes.size()));

  client->rename(join(folder, "sub folder/a.bin"), join(folder, "sub folder/b.bin"));
  client->download(join(folder, "sub folder/b.bin"), local / "b.bin", nullptr);
  EXPECT_EQ(readFile(local / "b.bin"), bytes);
  // The download alone could hide an error that upload and download both make and that cancels
  // out, so the bytes on the server's disk are compared as well.
  EXPECT_EQ(readFile(disk / "sub folder" / "b.bin"), bytes);

  // The flag tells the client whether the item is a folder. The file goes first, so that the
  // folder is empty when it is deleted.
  client->deleteItem(join(folder, "sub folder/b.bin"), false);
  client->deleteItem(join(folder, "sub folder"), true);
  EXPECT_FALSE(find(client->list(folder), "sub folder"));
  EXPECT_FALSE(fs::exists(disk / "sub folder"));
}

TEST_P(ClientContract, RenamingOntoAnExistingNameDestroysNothing) {
  // The two contents differ, so an overwritten file and a swapped pair would both show in the
  // checks below.
  std::string a = serverFile("a.txt", "first"), b = serverFile("b.txt", "second");
  expectOutcome("rename onto an existing file", [&] { client->rename(a, b); });
  EXPECT_EQ(readFile(disk / "a.txt"), "first");
  EXPECT_EQ(readFile(disk / "b.txt"), "second");
}

TEST_P(ClientContract, MissingItemsAreNotFound) {
  std::string missing = join(folder, "missing");
  writeFile(local / "mine.txt", "mine");
  struct Case {
    const char* what;
    std::function<void()> operation;
  } cases[] = {
      {"list a missing folder", [&] { client->list(missing); }},
      // onto a local file of the user's, which must stay as it was
      {"download a missing file", [&] { client->download(join(missing, "f.bin"), local / "mine.txt", nullptr); }},
      {"delete a missing file", [&] { client->deleteItem(join(folder, "missing.bin"), false); }},
      {"rename a missing file", [&] { client->rename(join(folder, "missing.bin"), join(folder, "other.bin")); }},
      {"create a folder in a missing folder", [&] { client->createDirectory(join(missing, "sub")); }},
  };
  for (const auto& c : cases) expectOutcome(c.what, c.operation);
  // None of the failed operations may leave anything behind, such as a parent folder made on the
  // way to "sub" or an empty target of the rename.
  EXPECT_TRUE(fs::is_empty(disk));
  EXPECT_EQ(readFile(local / "mine.txt"), "mine");
  // The client goes on working.
  EXPECT_TRUE(client->list(folder).empty());
}

TEST_P(ClientContract, AFolderTheServerMayNotWriteRefusesEveryChange) {
  if (GetParam().port() == 0) GTEST_SKIP() << "the tests run as root, whom the local disk lets write anywhere";
  // The files are made before the modes are set, while the folder can still be written. The
  // movable file lies outside the read-only folder, so its rename can be refused only because of
  // the target.
  serverFile("read-only/keep.txt", "keep");
  std::string movable = serverFile("movable.txt", "movable");
  fs::permissions(disk / "read-only" / "keep.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The folder can be listed and entered but not written, mode 0555, and the file in it is 0444.
  // The file's mode stops writing over it in place; the folder's mode stops new entries, renames
  // into it and deletion.
  fs::permissions(disk / "read-only", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  writeFile(local / "up.bin", randomBytes(200 * 1024, 9));
  std::string readOnly = join(folder, "read-only");
  struct Case {
    const char* what;
    std::function<void()> operation;
  } cases[] = {
      {"upload into a folder it may not write",
       [&] { client->upload(local / "up.bin", join(readOnly, "new.bin"), nullptr); }},
      {"upload over a file it may not write",
       [&] { client->upload(local / "up.bin", join(readOnly, "keep.txt"), nullptr); }},
      {"create a folder where it may not write", [&] { client->createDirectory(join(readOnly, "sub")); }},
      {"rename into a folder it may not write", [&] { client->rename(movable, join(readOnly, "movable.txt")); }},
      {"delete a file in a folder it may not write", [&] { client->deleteItem(join(readOnly, "keep.txt"), false); }},
  };
  // All cases share one connection, so a refusal that left the session in a bad state would show
  // in the cases after it.
  for (const auto& c : cases) expectOutcome(c.what, c.operation);

  // The listing is taken from the disk and must hold exactly one name, so a partial or temporary
  // file left by a refused upload would be found too.
  std::vector<std::string> inside;
  for (auto& e : fs::directory_iterator(disk / "read-only")) inside.push_back(e.path().filename());
  EXPECT_EQ(inside, std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(readFile(disk / "read-only" / "keep.txt"), "keep");
  EXPECT_EQ(readFile(disk / "movable.txt"), "movable");
  // The client goes on working on the rest of the server.
  client->upload(local / "up.bin", join(folder, "up.bin"), nullptr);
  EXPECT_EQ(readFile(disk / "up.bin"), readFile(local / "up.bin"));
}

TEST_P(ClientContract, ACancelledTransferEndsAndTheClientGoesOn) {
  // 24 << 20 is 25165824 bytes, 24 MiB, large enough that much of the transfer should still lie
  // ahead when the first progress call asks it to stop.
  const std::string bytes = randomBytes(24 << 20, 5);
  std::string remote = serverFile("big.bin", bytes);
  writeFile(local / "big.bin", bytes);
  for (bool isDownload : {true, false}) {
    // A stop request cannot be taken back, so each direction needs a new source; with a shared one
    // the upload would be cancelled before it began.
    std::stop_source stop;
    // A progress value of zero does not count, so the stop comes in the middle of a transfer and
    // not before it starts.
    auto cancelOnFirstBytes = [&](int64_t value) {
      if (value > 0) stop.request_stop();
    };
    auto started = std::chrono::steady_clock::now();
    if (isDownload)
      expectOutcome("cancelled download",
                    [&] { client->download(remote, local / "got.bin", cancelOnFirstBytes, stop.get_token()); });
    else
      expectOutcome("cancelled upload", [&] {
        client->upload(local / "big.bin", join(folder, "up.bin"), cancelOnFirstBytes, stop.get_token());
      });
    // The limit catches a client that reports the cancellation only after waiting for a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  // The cancelled download must not have changed its source. The full download that follows uses
  // the same client with no new connect() call, so leftovers of either cancelled transfer would
  // disturb it.
  EXPECT_EQ(readFile(disk / "big.bin"), bytes);
  client->download(remote, local / "whole.bin", nullptr);
  EXPECT_EQ(readFile(local / "whole.bin"), bytes);
}

TEST_P(ClientContract, ACutConnectionIsAnErrorAndTheNextOperationReconnects) {
  const auto& b = GetParam();
  if (b.port() == 0) GTEST_SKIP() << "the local disk has no connection";
  if (b.takesSMBTurn) GTEST_SKIP() << "GVfs owns the SMB connection and reconnects it on its own";
  const std::string bytes = randomBytes(24 << 20, 8);
  std::string remote = serverFile("big.bin", bytes);
  // WebDAV connections are short and pooled: a relay cuts them where killing a server process could not.
  std::unique_ptr<TcpRelay> relay;
  // Other backends cut the connection of the fixture's own client. For WebDAV a second client is
  // made that goes through the relay, while the first stays connected directly.
  std::shared_ptr<FileSystemClient> cut = client;
  if (b.label.find("webdav") != std::string::npos) {
    relay = std::make_unique<TcpRelay>(b.port());
    cut = b.make(relay->port());
    cut->connect();
  }
  bool cutDone = false;
  auto cutOnFirstBytes = [&](int64_t value) {
    // Progress is reported many times, but the connection is cut just once, after the first bytes
    // have arrived. A second cut would also hit a client that had already reconnected.
    if (cutDone || value <= 0) return;
    cutDone = true;
    if (relay)
      relay->cutNow();
    else
      EXPECT_GT(killOwnServerSessions(b.port()), 0u);
  };
  auto started = std::chrono::steady_clock::now();
  expectOutcome("download cut off by the server", [&] { cut->download(remote, local / "got.bin", cutOnFirstBytes); });
  // Without this check, a download that failed before any data arrived could pass as one that was
  // cut off.
  EXPECT_TRUE(cutDone);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The same client object is used with no connect() call in between, so it has to restore its
  // connection by itself. For WebDAV this goes through the same relay, which must accept new
  // connections after a cut.
  cut->download(remote, local / "again.bin", nullptr);
  EXPECT_EQ(readFile(local / "again.bin"), bytes);
}

// The table is built while tests are registered, before any of them runs. The label ends each
// test's name, as in EveryClient/ClientContract.MissingItemsAreNotFound/sshd, so a filter can pick
// out one server.
INSTANTIATE_TEST_SUITE_P(EveryClient, ClientContract, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace velto::test
