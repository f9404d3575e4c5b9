// Replacing a server file through a hidden part file, as sync uploads, Copy
// Newer, the editor's save and the external editor's write-back do, over
// every real server: the file keeps its mode, a link stays a link, a server
// that refuses renames still gets the save or keeps the file as it was, a
// connection cut at any step leaves the file in its folder, and a cancel
// leaves no part behind. What the servers hold is read on their disks.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SMBTurn.h"
#include "SmallDisk.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/UniqueFd.h"
#include "clients/factory/ClientFactory.h"
#include "engines/sync/SyncEngine.h"
#include "engines/transfer/ServerReplace.h"
#include "model/ConnectionProfile.h"
#include "model/Errors.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// One real server and what its protocol can keep of a replaced file.
struct Server {
  std::string label;
  ProtocolType type;
  const char* port;
  const char* user;
  const char* password;
  const char* root;   // the data root on this machine
  const char* owner;  // who the server writes as, "user:group"
  std::function<void(ConnectionProfile&)> adjust;
  // The listing carries permission bits (else the server alone decides the
  // mode, as it does for a plain upload).
  bool keepsModes = true;
  // The listing shows links (else a link fares as in a plain upload).
  bool keepsLinks = true;
  bool ftp = false;  // a relay in front must carry passive data connections
  bool smb = false;  // GVfs mounts the share: no relay, one mount per session

  friend void PrintTo(const Server& server, std::ostream* out) { *out << server.label; }
};

std::string hostKeyOf(const char* pubFileVariable) {
  std::ifstream in(requireEnv(pubFileVariable));
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

std::function<void(ConnectionProfile&)> sftpAt(const char* root, const char* hostKey) {
  return [root, hostKey](ConnectionProfile& p) {
    if (root) p.path = requireEnv(root);
    p.trustedHostKey = hostKeyOf(hostKey);
  };
}

std::vector<Server> servers() {
  auto rootPath = [](ConnectionProfile& p) { p.path = "/"; };
  auto sshd = sftpAt("VELTO_SFTP_ROOT", "VELTO_SFTP_HOSTKEY_PUB");
  return {
      {"sshd", ProtocolType::sftp, "VELTO_SFTP_PORT", "VELTO_SFTP_USER", "VELTO_SFTP_PASSWORD", "VELTO_SFTP_ROOT",
       "VELTO_SFTP_OWNER", sshd},
      {"proftpd_sftp", ProtocolType::sftp, "VELTO_PROFTPD_SFTP_PORT", "VELTO_PROFTPD_USER", "VELTO_PROFTPD_PASSWORD",
       "VELTO_PROFTPD_ROOT", "VELTO_PROFTPD_OWNER", sftpAt(nullptr, "VELTO_PROFTPD_SFTP_HOSTKEY_PUB")},
      {"pure_ftpd", ProtocolType::ftp, "VELTO_FTP_MLSD_PORT", "VELTO_FTP_USER", "VELTO_FTP_PASSWORD",
       "VELTO_FTP_MLSD_ROOT", "VELTO_FTP_MLSD_OWNER", nullptr, true, true, true},
      {"vsftpd", ProtocolType::ftp, "VELTO_FTP_LIST_PORT", "VELTO_VSFTP_USER", "VELTO_VSFTP_PASSWORD",
       "VELTO_FTP_LIST_ROOT", "VELTO_FTP_LIST_OWNER", nullptr, true, true, true},
      {"proftpd", ProtocolType::ftp, "VELTO_PROFTPD_PORT", "VELTO_PROFTPD_USER", "VELTO_PROFTPD_PASSWORD",
       "VELTO_PROFTPD_ROOT", "VELTO_PROFTPD_OWNER", nullptr, true, true, true},
      {"apache_webdav", ProtocolType::webdav, "VELTO_DAV_PORT", "VELTO_DAV_USER", "VELTO_DAV_PASSWORD",
       "VELTO_DAV_ROOT", "VELTO_DAV_OWNER", rootPath, false, false},
      {"nginx_webdav", ProtocolType::webdav, "VELTO_NGINX_DAV_PORT", "VELTO_NGINX_DAV_USER", "VELTO_NGINX_DAV_PASSWORD",
       "VELTO_NGINX_DAV_ROOT", "VELTO_NGINX_DAV_OWNER", rootPath, false, false},
      {"samba", ProtocolType::smb, "VELTO_SMB_PORT", "VELTO_SMB_USER", "VELTO_SMB_PASSWORD", "VELTO_SMB_ROOT",
       "VELTO_SMB_OWNER", [](ConnectionProfile& p) { p.path = "/" + requireEnv("VELTO_SMB_SHARE"); }, false, false,
       false, true},
      // Servers that refuse every rename: the save goes through the direct write.
      {"sshd_without_renames", ProtocolType::sftp, "VELTO_SFTP_NORENAME_PORT", "VELTO_SFTP_USER", "VELTO_SFTP_PASSWORD",
       "VELTO_SFTP_ROOT", "VELTO_SFTP_OWNER", sshd},
      {"pure_ftpd_without_renames", ProtocolType::ftp, "VELTO_FTP_NORENAME_PORT", "VELTO_FTP_USER",
       "VELTO_FTP_PASSWORD", "VELTO_FTP_MLSD_ROOT", "VELTO_FTP_MLSD_OWNER", nullptr, true, true, true},
  };
}

// Servers whose own checks answer a write in place differently: one that
// forbids overwriting (a plain upload is refused), one without SITE CHMOD
// whose new files are wider than a private file, one whose machine listing
// shows a link as the file it leads to, and an sshd that offers
// posix-rename and refuses it when used.
std::vector<Server> refusingServers() {
  auto sshd = sftpAt("VELTO_SFTP_ROOT", "VELTO_SFTP_HOSTKEY_PUB");
  return {
      {"proftpd_without_overwriting", ProtocolType::ftp, "VELTO_PROFTPD_NOOVERWRITE_PORT",
       "VELTO_PROFTPD_NOOVERWRITE_USER", "VELTO_PROFTPD_NOOVERWRITE_PASSWORD", "VELTO_PROFTPD_NOOVERWRITE_ROOT",
       "VELTO_PROFTPD_NOOVERWRITE_OWNER", nullptr, true, true, true},
      {"vsftpd_anonymous_without_chmod", ProtocolType::ftp, "VELTO_FTP_ANON_PORT", "VELTO_FTP_ANON_USER",
       "VELTO_FTP_ANON_PASSWORD", "VELTO_FTP_ANON_ROOT", "VELTO_FTP_ANON_OWNER",
       [](ConnectionProfile& p) { p.path = requireEnv("VELTO_FTP_ANON_PATH"); }, true, true, true},
      {"pyftpdlib", ProtocolType::ftp, "VELTO_PYFTPD_PORT", "VELTO_PYFTPD_USER", "VELTO_PYFTPD_PASSWORD",
       "VELTO_PYFTPD_ROOT", "VELTO_PYFTPD_OWNER", nullptr, true, true, true},
      {"sshd_refusing_posix_rename", ProtocolType::sftp, "VELTO_SFTP_POSIX_RENAME_REFUSED_PORT", "VELTO_SFTP_USER",
       "VELTO_SFTP_PASSWORD", "VELTO_SFTP_ROOT", "VELTO_SFTP_OWNER", sshd},
  };
}

std::vector<Server> everyServer() {
  auto all = servers();
  for (auto& more : refusingServers()) all.push_back(std::move(more));
  return all;
}

void chownPath(const fs::path& path, const std::string& owner) {
  auto colon = owner.find(':');
  passwd* user = ::getpwnam(owner.substr(0, colon).c_str());
  group* grp = ::getgrnam(owner.substr(colon + 1).c_str());
  ASSERT_TRUE(user && grp) << owner;
  ASSERT_EQ(::lchown(path.c_str(), user->pw_uid, grp->gr_gid), 0) << path;
}

// A connected client of the server.
std::shared_ptr<FileSystemClient> connectedClient(const Server& s) {
  ConnectionProfile profile("replace", s.type, "127.0.0.1", requirePort(s.port), requireEnv(s.user), false, "", "");
  if (s.adjust) s.adjust(profile);
  std::shared_ptr<FileSystemClient> client = ClientFactory::make(profile, requireEnv(s.password));
  client->connect();
  return client;
}

// A new folder of the server's user on the server's disk.
fs::path ownFolder(const Server& s, const std::string& name) {
  fs::path disk = fs::path(requireEnv(s.root)) / name;
  fs::create_directory(disk);
  chownPath(disk, requireEnv(s.owner));
  return disk;
}

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool isLink(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The names in a folder on disk that are not the test's own files: hidden parts and aside copies.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(".veltopart")) names.push_back(entry.path().filename());
  return names;
}

// Passes every call to the real client; at call number `cutAt` it cuts the
// connection through the relay, before the call goes out or after its reply
// came (the reply then counts as lost).
class CuttingClient final : public FileSystemClient {
 public:
  CuttingClient(std::shared_ptr<FileSystemClient> inner, TcpRelay& relay) : inner_(std::move(inner)), relay_(relay) {}

  int cutAt = 0;
  bool afterReply = false;
  int calls = 0;

  bool supportsConcurrentOperations() const override { return inner_->supportsConcurrentOperations(); }
  std::string connect(std::stop_token stop = {}) override { return inner_->connect(stop); }
  void disconnect() noexcept override { inner_->disconnect(); }
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override {
    return step([&] { return inner_->list(path, stop); });
  }
  void createDirectory(const std::string& path, std::stop_token stop = {}) override {
    step([&] { return inner_->createDirectory(path, stop), 0; });
  }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override {
    step([&] { return inner_->deleteItem(path, isDirectory, stop), 0; });
  }
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override {
    step([&] { return inner_->rename(from, to, stop), 0; });
  }
  void download(const std::string& path, const fs::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override {
    step([&] { return inner_->download(path, destination, progress, stop), 0; });
  }
  void upload(const fs::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override {
    step([&] { return inner_->upload(source, path, progress, stop), 0; });
  }
  bool replace(const std::string& from, const std::string& to, std::stop_token stop = {}) override {
    return step([&] { return inner_->replace(from, to, stop); });
  }
  bool setPermissions(const std::string& path, uint32_t mode, std::stop_token stop = {}) override {
    return step([&] { return inner_->setPermissions(path, mode, stop); });
  }
  std::optional<std::string> linkTarget(const std::string& path, std::stop_token stop = {}) override {
    return step([&] { return inner_->linkTarget(path, stop); });
  }
  bool renamesOverFiles(std::stop_token stop = {}) override { return inner_->renamesOverFiles(stop); }
  std::optional<ItemFacts> facts(const std::string& path, std::stop_token stop = {}) override {
    return step([&] { return inner_->facts(path, stop); });
  }
  std::optional<FileItem> item(const std::string& path, std::stop_token stop = {}) override {
    return step([&] { return inner_->item(path, stop); });
  }
  bool setModified(const std::string& path, int64_t unixSeconds, std::stop_token stop = {}) override {
    return step([&] { return inner_->setModified(path, unixSeconds, stop); });
  }
  bool setOwnership(const std::string& path, const ItemFacts& like, std::stop_token stop = {}) override {
    return step([&] { return inner_->setOwnership(path, like, stop); });
  }

 private:
  template <typename F>
  auto step(F&& call) -> decltype(call()) {
    bool cut = ++calls == cutAt;
    if (cut && !afterReply) relay_.refuse(true);
    auto result = call();
    if (cut) {
      relay_.refuse(true);
      throw TransportError(104, "the connection was cut");
    }
    return result;
  }

  std::shared_ptr<FileSystemClient> inner_;
  TcpRelay& relay_;
};

class ServerReplace : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    const auto& s = GetParam();
    if (s.smb) smbTurn = takeSMBTurn();
    name = uniqueName("replace");
    disk = fs::path(requireEnv(s.root)) / name;
    fs::create_directory(disk);
    chownPath(disk, requireEnv(s.owner));
  }

  void TearDown() override {
    if (client) client->disconnect();
    std::error_code ec;
    fs::remove_all(disk, ec);
  }

  std::shared_ptr<FileSystemClient> connect(int port) {
    const auto& s = GetParam();
    ConnectionProfile profile("replace", s.type, "127.0.0.1", port, requireEnv(s.user), false, "", "");
    if (s.adjust) s.adjust(profile);
    auto made = ClientFactory::make(profile, requireEnv(s.password));
    std::string base = made->connect();
    folder = base.ends_with('/') ? base + name : base + "/" + name;
    return made;
  }
  void connect() { client = connect(requirePort(GetParam().port)); }

  std::string remote(const std::string& file) const { return folder + "/" + file; }

  // A file on the server's disk, owned by the server's user.
  void serverFile(const std::string& file, const std::string& bytes, unsigned mode) {
    writeFile(disk / file, bytes);
    ASSERT_EQ(::chmod((disk / file).c_str(), mode), 0);
    chownPath(disk / file, requireEnv(GetParam().owner));
  }
  void serverLink(const std::string& link, const std::string& to) {
    fs::create_symlink(to, disk / link);
    chownPath(disk / link, requireEnv(GetParam().owner));
  }

  UniqueFd smbTurn;
  std::shared_ptr<FileSystemClient> client;
  std::string name, folder;
  fs::path disk;
  ScratchDir local{"replace"};
};

TEST_P(ServerReplace, TheFileKeepsItsModeAndANewFileIsMade) {
  connect();
  writeFile(local / "new.txt", "new bytes\n");
  for (unsigned mode : {0600u, 0755u}) {
    SCOPED_TRACE(mode);
    serverFile("f.txt", "old bytes, a little longer\n", mode);
    serverFile("plain.txt", "old bytes, a little longer\n", mode);
    velto::ServerReplace::upload(local / "new.txt", remote("f.txt"), *client);
    EXPECT_EQ(readFile(disk / "f.txt"), "new bytes\n");
    if (GetParam().keepsModes) {
      EXPECT_EQ(modeOf(disk / "f.txt"), mode) << std::oct << modeOf(disk / "f.txt");
    } else {
      // The server alone decides: as it does for a plain upload.
      client->upload(local / "new.txt", remote("plain.txt"), nullptr);
      EXPECT_EQ(modeOf(disk / "f.txt"), modeOf(disk / "plain.txt")) << std::oct << modeOf(disk / "f.txt");
    }
    fs::remove(disk / "f.txt");
    fs::remove(disk / "plain.txt");
  }
  velto::ServerReplace::upload(local / "new.txt", remote("made.txt"), *client);
  EXPECT_EQ(readFile(disk / "made.txt"), "new bytes\n");
  EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
}

TEST_P(ServerReplace, ALinkStaysALinkAndItsTargetGetsTheBytes) {
  connect();
  writeFile(local / "new.txt", "new bytes\n");
  serverFile("real.txt", "old bytes\n", 0640);
  serverLink("cfg.txt", "real.txt");
  velto::ServerReplace::upload(local / "new.txt", remote("cfg.txt"), *client);
  if (GetParam().keepsLinks) {
    EXPECT_TRUE(isLink(disk / "cfg.txt"));
    EXPECT_EQ(readFile(disk / "real.txt"), "new bytes\n");
    EXPECT_EQ(modeOf(disk / "real.txt"), 0640u) << std::oct << modeOf(disk / "real.txt");
  } else {
    // The listing doesn't show the link: it fares as in a plain upload.
    serverFile("real2.txt", "old bytes\n", 0640);
    serverLink("cfg2.txt", "real2.txt");
    client->upload(local / "new.txt", remote("cfg2.txt"), nullptr);
    EXPECT_EQ(isLink(disk / "cfg.txt"), isLink(disk / "cfg2.txt"));
    EXPECT_EQ(readFile(disk / "real.txt"), readFile(disk / "real2.txt"));
    EXPECT_EQ(readFile(disk / "cfg.txt"), "new bytes\n");
  }
  EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
}

TEST_P(ServerReplace, ACancelledReplaceLeavesTheFileAndNoPart) {
  connect();
  writeFile(local / "big.bin", randomBytes(6 * 1024 * 1024, 5));
  serverFile("f.txt", "old bytes\n", 0600);
  std::stop_source cancel;
  ProgressObserver cancelOnFirstBytes = [&](int64_t bytes) {
    if (bytes > 0) cancel.request_stop();
  };
  // Written in place, the file is as a cancelled plain upload leaves it.
  bool throughPart = velto::ServerReplace::routeFor(client->facts(remote("f.txt")), client->renamesOverFiles()) ==
                     velto::ServerReplace::Route::partFile;
  EXPECT_THROW(
      velto::ServerReplace::upload(local / "big.bin", remote("f.txt"), *client, cancelOnFirstBytes, cancel.get_token()),
      CancellationError);
  if (throughPart) EXPECT_TRUE(readFile(disk / "f.txt") == "old bytes\n");
  // The removal is asked for before the call returns; a server may finish the
  // aborted transfer's file a moment later.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!leftovers(disk).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
}

TEST_P(ServerReplace, ACutAtAnyStepLeavesTheFileInItsFolder) {
  const auto& s = GetParam();
  if (s.smb) GTEST_SKIP() << "GVfs owns the SMB connection and reconnects it on its own";
  TcpRelay relay(requirePort(s.port), s.ftp ? TcpRelay::markedFtp() : TcpRelay::Options{});
  auto cutting = std::make_shared<CuttingClient>(connect(relay.port()), relay);
  client = cutting;
  writeFile(local / "new.txt", "new bytes\n");
  const std::string old = "old bytes, a little longer\n";
  // Every call of the replace, cut before it went out and after its reply,
  // until a run makes fewer calls than the cut waits for.
  for (int cutAt = 1;; ++cutAt) {
    int made = 0;
    for (bool afterReply : {false, true}) {
      SCOPED_TRACE("cut at call " + std::to_string(cutAt) + (afterReply ? " after its reply" : " before it"));
      serverFile("f.txt", old, 0600);
      cutting->cutAt = cutAt;
      cutting->afterReply = afterReply;
      cutting->calls = 0;
      std::string failure;
      try {
        velto::ServerReplace::upload(local / "new.txt", remote("f.txt"), *cutting);
      } catch (const std::exception& error) {
        failure = describeError(error);
      }
      made = cutting->calls;
      relay.refuse(false);
      ASSERT_TRUE(fs::exists(disk / "f.txt"));
      auto now = readFile(disk / "f.txt");
      if (now != old && now != "new bytes\n") {
        // Only a write in place may leave the file short, and then it says so;
        // trying again finishes it.
        EXPECT_NE(failure.find("was left incomplete"), std::string::npos) << failure;
        velto::ServerReplace::upload(local / "new.txt", remote("f.txt"), *cutting);
        EXPECT_EQ(readFile(disk / "f.txt"), "new bytes\n");
      }
      if (s.keepsModes) {
        EXPECT_EQ(modeOf(disk / "f.txt"), 0600u) << std::oct << modeOf(disk / "f.txt");
      }
      for (const auto& part : leftovers(disk)) fs::remove(disk / part);
    }
    if (made < cutAt) break;
  }
}

// What a save keeps, row by row, next to a plain upload of a twin of the same
// file in a folder of its own: the server's answer (a refusal too), the bytes
// under every name, the mode, owner, group and link count, and a link stays a
// link. The part never shows new bytes with more permission bits than the
// file had, at any moment of its upload, and no hidden name is left behind.
// Every server, those that refuse more than a plain upload's path too.
class ServerReplaceKeeps : public ServerReplace {};

TEST_P(ServerReplaceKeeps, KeepsAllThatAPlainUploadKeeps) {
  const auto& s = GetParam();
  connect();
  const std::string old = "old bytes\n";
  writeFile(local / "new.bin", randomBytes(3 * 1024 * 1024, 11));
  const std::string fresh = readFile(local / "new.bin");
  struct Row {
    const char* what;
    unsigned mode;
    const char* group = nullptr;  // else the server user's own
    bool hardLink = false;        // "twin.txt" is a second name of the file
    bool sticky = false;          // in a root-owned folder everyone may write to
    bool link = false;            // the save goes to "cfg.txt" -> "f.txt"
  } rows[] = {
      {"a private file", 0600},
      {"a read-only file", 0444},
      {"a file of the web server's group", 0640, "www-data"},
      {"a file with a second hard link", 0644, nullptr, true},
      {"a file in a sticky shared folder", 0644, nullptr, false, true},
      {"a link to a private file", 0600, nullptr, false, false, true},
  };
  auto owner = requireEnv(s.owner);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    struct Side {
      fs::path folder;
      std::string failure;
      bool failed = false;
    } ours{disk / "ours"}, plain{disk / "plain"};
    for (auto* side : {&ours, &plain}) {
      fs::create_directory(side->folder);
      if (row.sticky) {
        ASSERT_EQ(::chmod(side->folder.c_str(), 01777), 0);
      } else {
        chownPath(side->folder, owner);
      }
      writeFile(side->folder / "f.txt", old);
      chownPath(side->folder / "f.txt", row.group ? owner.substr(0, owner.find(':')) + ":" + row.group : owner);
      ASSERT_EQ(::chmod((side->folder / "f.txt").c_str(), row.mode), 0);
      if (row.hardLink) fs::create_hard_link(side->folder / "f.txt", side->folder / "twin.txt");
      if (row.link) {
        fs::create_symlink("f.txt", side->folder / "cfg.txt");
        chownPath(side->folder / "cfg.txt", owner);
      }
    }
    const std::string saved = row.link ? "cfg.txt" : "f.txt";

    // Watches the part while the save runs: any new byte it holds must be
    // no more readable than the file was.
    std::atomic<bool> saving{true};
    std::vector<std::string> widerParts;
    std::thread watcher([&] {
      while (saving) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(ours.folder, ec)) {
          if (!entry.path().filename().string().ends_with(".veltopart")) continue;
          struct stat st {};
          if (::lstat(entry.path().c_str(), &st) != 0 || st.st_size == 0) continue;
          if ((st.st_mode & 07777 & ~row.mode) != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%o with %lld bytes", st.st_mode & 07777,
                          static_cast<long long>(st.st_size));
            widerParts.push_back(text);
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    try {
      velto::ServerReplace::upload(local / "new.bin", folder + "/ours/" + saved, *client);
    } catch (const std::exception& error) {
      ours.failed = true;
      ours.failure = describeError(error);
    }
    saving = false;
    watcher.join();
    try {
      client->upload(local / "new.bin", folder + "/plain/" + saved, nullptr);
    } catch (const std::exception& error) {
      plain.failed = true;
      plain.failure = describeError(error);
    }

    if (row.link && plain.failed && !ours.failed) {
      // Some servers refuse to write through a link at all (pure-ftpd); the
      // save still reaches the file at its end, and the link stays.
      EXPECT_TRUE(isLink(ours.folder / "cfg.txt"));
      EXPECT_TRUE(readFile(ours.folder / "f.txt") == fresh);
      EXPECT_EQ(modeOf(ours.folder / "f.txt"), row.mode) << std::oct << modeOf(ours.folder / "f.txt");
      EXPECT_EQ(leftovers(ours.folder), std::vector<std::string>{});
      fs::remove_all(ours.folder);
      fs::remove_all(plain.folder);
      continue;
    }
    EXPECT_EQ(ours.failed, plain.failed) << "ours: " << ours.failure << "; a plain upload: " << plain.failure;
    // Through GVfs the share's own create mask gives every new file its mode,
    // a plain upload's too: nothing a client sends can narrow it.
    if (!s.smb) EXPECT_EQ(widerParts, std::vector<std::string>{});
    EXPECT_EQ(leftovers(ours.folder), std::vector<std::string>{});
    for (const char* name : {"f.txt", "twin.txt", "cfg.txt"}) {
      SCOPED_TRACE(name);
      auto a = ours.folder / name, b = plain.folder / name;
      ASSERT_EQ(fs::exists(fs::symlink_status(a)), fs::exists(fs::symlink_status(b)));
      if (!fs::exists(fs::symlink_status(a))) continue;
      bool whole = readFile(a) == readFile(b);
      EXPECT_TRUE(whole) << "the bytes differ from a plain upload's";
      if (whole) EXPECT_TRUE(readFile(a) == fresh || readFile(a) == old);
      expectKeptAlike(a, b);
    }
    fs::remove_all(ours.folder);
    fs::remove_all(plain.folder);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryServer, ServerReplace, ::testing::ValuesIn(servers()),
                         [](const ::testing::TestParamInfo<Server>& info) { return info.param.label; });
INSTANTIATE_TEST_SUITE_P(EveryServer, ServerReplaceKeeps, ::testing::ValuesIn(everyServer()),
                         [](const ::testing::TestParamInfo<Server>& info) { return info.param.label; });

// Without SITE CHMOD a private file's new bytes can't go into a part of the
// server's default mode: they go once, straight into the file, as the
// server's log of uploads shows.
TEST(ServerReplaceWithoutChmod, TheBytesAreSentOnce) {
  auto s = refusingServers()[1];
  auto client = connectedClient(s);
  auto name = uniqueName("no-chmod");
  fs::path disk = ownFolder(s, name);
  writeFile(disk / "f.txt", "old\n");
  chownPath(disk / "f.txt", requireEnv(s.owner));
  ASSERT_EQ(::chmod((disk / "f.txt").c_str(), 0600), 0);
  ScratchDir local{"no-chmod"};
  const std::string bytes = randomBytes(1 << 20, 3);
  writeFile(local / "new.bin", bytes);
  auto logged = [&] { return readFile(requireEnv("VELTO_FTP_ANON_LOG")); };
  auto before = logged().size();
  velto::ServerReplace::upload(local / "new.bin", requireEnv("VELTO_FTP_ANON_PATH") + "/" + name + "/f.txt", *client);
  EXPECT_TRUE(readFile(disk / "f.txt") == bytes);
  EXPECT_EQ(modeOf(disk / "f.txt"), 0600u);
  // vsftpd writes a line per finished upload, with its size.
  auto log = logged().substr(before);
  size_t whole = 0;
  for (size_t at = log.find("OK UPLOAD"); at != std::string::npos; at = log.find("OK UPLOAD", at + 1))
    if (log.substr(at, log.find('\n', at) - at).find(std::to_string(bytes.size()) + " bytes") != std::string::npos)
      ++whole;
  EXPECT_EQ(whole, 1u) << log;
  EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
  client->disconnect();
  fs::remove_all(disk);
}

// The sync's uploads replace server files the same way.
TEST(ServerReplaceCallers, ASyncUploadKeepsTheModeAndTheLink) {
  auto s = servers().front();
  auto remote = connectedClient(s);
  auto name = uniqueName("sync-replace");
  fs::path disk = ownFolder(s, name);
  ScratchDir localDir{"sync-replace"};
  for (const char* file : {".env", "real.txt"}) {
    writeFile(disk / file, "old\n");
    ::chmod((disk / file).c_str(), 0600);
    chownPath(disk / file, requireEnv(s.owner));
  }
  fs::create_symlink("real.txt", disk / "cfg.txt");
  chownPath(disk / "cfg.txt", requireEnv(s.owner));
  // An hour older than the local edits, which the upload sends.
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const char* file : {".env", "real.txt", "cfg.txt"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (disk / file).c_str(), hourAgo, AT_SYMLINK_NOFOLLOW), 0);
  writeFile(localDir / ".env", "SECRET=new\n");
  writeFile(localDir / "cfg.txt", "edited\n");
  SyncEngine::run(localDir.str(), requireEnv(s.root) + "/" + name, SyncDirection::upload, "",
                  std::make_shared<LocalFileSystem>("/"), {remote}, {}, nullptr, nullptr);
  EXPECT_EQ(readFile(disk / ".env"), "SECRET=new\n");
  EXPECT_EQ(modeOf(disk / ".env"), 0600u) << std::oct << modeOf(disk / ".env");
  EXPECT_TRUE(isLink(disk / "cfg.txt"));
  EXPECT_EQ(readFile(disk / "real.txt"), "edited\n");
  remote->disconnect();
  fs::remove_all(disk);
}

// A read-only server file refuses the sync's upload as it refuses a plain
// upload: the run fails and the file stays as it was.
TEST(ServerReplaceCallers, ASyncUploadMeetsAReadOnlyFilesRefusal) {
  auto s = servers().front();
  auto remote = connectedClient(s);
  auto name = uniqueName("sync-read-only");
  fs::path disk = ownFolder(s, name);
  for (const char* file : {"locked.txt", "open.txt"}) {
    writeFile(disk / file, "old\n");
    chownPath(disk / file, requireEnv(s.owner));
  }
  ASSERT_EQ(::chmod((disk / "locked.txt").c_str(), 0444), 0);
  const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const char* file : {"locked.txt", "open.txt"})
    ASSERT_EQ(::utimensat(AT_FDCWD, (disk / file).c_str(), hourAgo, 0), 0);
  ScratchDir localDir{"sync-read-only"};
  writeFile(localDir / "locked.txt", "edited\n");
  writeFile(localDir / "open.txt", "edited\n");
  EXPECT_ANY_THROW(SyncEngine::run(localDir.str(), requireEnv(s.root) + "/" + name, SyncDirection::upload, "",
                                   std::make_shared<LocalFileSystem>("/"), {remote}, {}, nullptr, nullptr));
  EXPECT_EQ(readFile(disk / "locked.txt"), "old\n");
  EXPECT_EQ(modeOf(disk / "locked.txt"), 0444u);
  EXPECT_EQ(leftovers(disk), std::vector<std::string>{});
  remote->disconnect();
  fs::remove_all(disk);
}

// A disk too full for even the part's first bytes: the file is not written
// directly either, which would cut it short.
TEST(ServerReplaceCallers, AFullDiskLeavesTheFileWhole) {
  auto s = servers().front();
  auto remote = connectedClient(s);
  SmallDisk disk("replace-full");
  writeFile(disk / "f.txt", "the saved bytes\n");
  chownPath(disk.path(), requireEnv(s.owner));
  chownPath(disk / "f.txt", requireEnv(s.owner));
  writeFile(disk / "filler", std::string(static_cast<size_t>(disk.freeBytes()), 'x'));
  ScratchDir local{"replace-full"};
  writeFile(local / "new.txt", randomBytes(256 * 1024, 9));
  EXPECT_THROW(velto::ServerReplace::upload(local / "new.txt", (disk / "f.txt").string(), *remote), std::exception);
  EXPECT_TRUE(readFile(disk / "f.txt") == "the saved bytes\n") << "the file is not cut short";
  EXPECT_EQ(leftovers(disk.path()), std::vector<std::string>{});
  remote->disconnect();
}

}  // namespace
}  // namespace velto::test
