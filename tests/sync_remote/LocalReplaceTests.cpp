// Replacing a local file with a server's copy keeps the replaced file's
// permission bits, whichever client brings the file and whichever path
// replaces it: the client's own download, a batch step, or a transfer run
// (through its part file). A file that did not exist gets the usual mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <set>

#include "RemoteSyncSupport.h"
#include "SMBTurn.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/UniqueFd.h"
#include "clients/factory/ClientFactory.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/TransferEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const fs::path& file) {
  struct stat st {};
  // A file that cannot be examined reports 0, which matches none of the modes the tests expect, so
  // the comparison fails.
  if (::stat(file.c_str(), &st) != 0) return 0;
  // Drops the file type and keeps the permission bits together with set-user-ID, set-group-ID and
  // sticky.
  return st.st_mode & 07777;
}

// The mask can only be read by setting it, so it is cleared and put back at once. It belongs to
// the whole process: a file created by another thread in between would get no mask, so call this
// before any transfer starts.
unsigned umaskNow() {
  mode_t old = ::umask(0);
  ::umask(old);
  return old;
}

// One server (or the local disk): a connected client, the folder in its data
// root where a test puts files, and how the client names that folder.
struct Source {
  // Members are destroyed in reverse order of declaration, so this has to stay the first one. It
  // is null except for the SMB row.
  std::unique_ptr<UniqueFd> turn;  // released last, after the client
  std::shared_ptr<FileSystemClient> client;
  std::unique_ptr<ServerFolder> folder;
  std::string remoteFolder;
  Owner owner = nullptr;
};

ConnectionProfile profileFor(ProtocolType type, const char* portVar, const char* userVar) {
  return ConnectionProfile("replace test", type, requireEnv("VELTO_HOST"), requirePort(portVar), requireEnv(userVar),
                           false, "", "");
}

struct Row {
  const char* name;
  // A factory instead of a ready Source, so each server is connected only when its row is reached.
  std::function<Source()> make;
};

Source onServer(std::shared_ptr<FileSystemClient> client, const char* rootVar, Owner owner) {
  Source s;
  s.client = std::move(client);
  // Connecting comes first, so if it throws, no folder has been created on the server's disk.
  s.client->connect();
  s.folder = std::make_unique<ServerFolder>(requireEnv(rootVar), "replace", owner);
  // These clients see the server's data root as "/", so the folder's name alone is its path. The
  // tests still write into it through its real path on disk.
  s.remoteFolder = "/" + s.folder->name();
  s.owner = owner;
  return s;
}

const Row rows[] = {
    {"local",
     [] {
       Source s;
       // The local disk stands in for a server here; with the client rooted at "/", the folder's
       // real path is also its remote path.
       s.client = std::make_shared<LocalFileSystem>("/");
       s.folder = std::make_unique<ServerFolder>(scratchRoot().string(), "replace-src", nullptr);
       s.remoteFolder = s.folder->path();
       return s;
     }},
    {"ftp",
     [] {
       return onServer(ClientFactory::make(profileFor(ProtocolType::ftp, "VELTO_FTP_MLSD_PORT", "VELTO_FTP_USER"),
                                           requireEnv("VELTO_FTP_PASSWORD")),
                       "VELTO_FTP_MLSD_ROOT", ftpOwner);
     }},
    {"sftp",
     [] {
       auto server = SFTPServer::fromEnvironment();
       Source s;
       s.client = server.connectedClient();
       s.folder = std::make_unique<ServerFolder>(server.root, "replace", sftpOwner);
       // This client names files by their full path on the server, which is why the row does not
       // go through onServer().
       s.remoteFolder = s.folder->path();
       s.owner = sftpOwner;
       return s;
     }},
    {"webdav",
     [] {
       return onServer(ClientFactory::make(profileFor(ProtocolType::webdav, "VELTO_DAV_PORT", "VELTO_DAV_USER"),
                                           requireEnv("VELTO_DAV_PASSWORD")),
                       "VELTO_DAV_ROOT", "VELTO_DAV_OWNER");
     }},
    {"smb",
     [] {
       // The turn is taken before the client is made and handed to the Source at the end, so it
       // covers the whole use of the server. If a step in between throws, the local pointer gives
       // it up.
       auto turn = std::make_unique<UniqueFd>(takeSMBTurn());
       auto profile = profileFor(ProtocolType::smb, "VELTO_SMB_PORT", "VELTO_SMB_USER");
       // The share is part of the profile, so the paths given to the client start below it and do
       // not name it.
       profile.path = "/" + requireEnv("VELTO_SMB_SHARE");
       auto s = onServer(ClientFactory::make(profile, requireEnv("VELTO_SMB_PASSWORD")), "VELTO_SMB_ROOT",
                         "VELTO_SMB_OWNER");
       s.turn = std::move(turn);
       return s;
     }},
};

// The ways a server file replaces a local one.
struct Way {
  const char* name;
  std::function<void(FileSystemClient&, const std::string&, const fs::path&)> replace;
};

const Way ways[] = {
    {"client download", [](FileSystemClient& client, const std::string& remote,
                           const fs::path& local) { client.download(remote, local, ProgressObserver{}); }},
    {"batch step",
     [](FileSystemClient& client, const std::string& remote, const fs::path& local) {
       LocalFileSystem disk("/");
       // The 3 is the size of "new", the contents the test puts on the server.
       TransferStep step{remote, local.string(), false, 3, std::nullopt};
       BatchOperations::execute(step, client, disk, ProgressObserver{});
     }},
    {"transfer run",
     [](FileSystemClient& client, const std::string& remote, const fs::path& local) {
       auto disk = std::make_shared<LocalFileSystem>("/");
       TransferTracker tracker(TransferCheckpoint({{remote, local.string(), false, 3, std::nullopt}}));
       // The deleter does nothing because the Source still owns the client; this pointer only
       // satisfies the endpoint's type and must not outlive the call.
       std::shared_ptr<FileSystemClient> source(&client, [](FileSystemClient*) {});
       TransferEngine::run(tracker, {{source, disk}});
     }},
};

}  // namespace

TEST(LocalReplace, EveryClientAndPathKeepsTheReplacedFilesMode) {
  // The usual mode for a new file: 0666 without the masked bits, for example 0644 under a mask of
  // 022.
  const unsigned fresh = 0666 & ~umaskNow();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto source = row.make();
    putFile(*source.folder / "new.txt", "new", 60, source.owner);
    const std::string remote = source.remoteFolder + "/new.txt";
    for (const auto& way : ways) {
      SCOPED_TRACE(way.name);
      ScratchDir local{"replace-local"};
      // Under the common mask of 022 a new file would get 0644, which is none of these, so a
      // replacement that forgot the old mode is noticed.
      for (unsigned mode : {0600u, 0755u, 0640u}) {
        // The mode is printed in decimal, so 0600 gives the name "old-384".
        auto target = local / ("old-" + std::to_string(mode));
        writeFile(target, "old contents");
        // Set separately, because the mask would cut bits from a mode given at creation.
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        way.replace(*source.client, remote, target);
        EXPECT_EQ(readFile(target), "new");
        EXPECT_EQ(modeOf(target), mode) << std::oct << modeOf(target);
      }
      // A new file keeps the mode it always had.
      auto created = local / "created";
      way.replace(*source.client, remote, created);
      EXPECT_EQ(readFile(created), "new");
      EXPECT_EQ(modeOf(created), fresh) << std::oct << modeOf(created);
      EXPECT_TRUE(partialFiles(local.path()).empty());
    }
    // The turn, if there is one, is still held here and goes when source leaves scope at the end
    // of the pass.
    source.client->disconnect();
  }
}

TEST(LocalReplace, LocalCopyOverAFileKeepsItsMode) {
  ScratchDir dir{"replace-copy"};
  writeFile(dir / "from", "fresh bytes");
  writeFile(dir / "script.sh", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir / "script.sh").c_str(), 0755), 0);
  LocalFileSystem disk("/");
  // On the local file system an upload is a copy from disk to disk. The source never gets execute
  // bits, so 0755 afterwards can only come from the replaced file.
  disk.upload(dir / "from", (dir / "script.sh").string(), ProgressObserver{});
  EXPECT_EQ(readFile(dir / "script.sh"), "fresh bytes");
  EXPECT_EQ(modeOf(dir / "script.sh"), 0755u);
}

TEST(LocalReplace, ATransferRunWritesOnlyIntoItsOwnPartFile) {
  const std::string bytes = randomBytes(700 * 1024, 3);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto source = row.make();
    putFile(*source.folder / "big.bin", bytes, 60, source.owner);
    // Wraps the same connected client, so disconnecting source.client at the end also covers this
    // one.
    auto observed = std::make_shared<ObservedClient>(source.client);
    ScratchDir local{"own-part"};
    TransferStep step{source.remoteFolder + "/big.bin", (local / "big.bin").string(), false,
                      static_cast<int64_t>(bytes.size()), std::nullopt};
    // What the target folder holds whenever the download reports progress:
    // the run's own part file and nothing else (no part of the part).
    std::set<std::string> seen;
    observed->onDownloadProgress = [&](const std::string&, int64_t) {
      for (const auto& entry : fs::directory_iterator(local.path())) seen.insert(entry.path().filename().string());
    };
    TransferTracker tracker{TransferCheckpoint({step})};
    TransferEngine::run(tracker, {{observed, std::make_shared<LocalFileSystem>("/")}});
    // Beside the part, only the run's lock on it (".<hex>.lock.veltopart").
    std::string part = TransferEngine::partURL(step).filename().string();
    // Puts ".lock" before the ending: ".ab.veltopart" becomes ".ab.lock.veltopart".
    std::string lock = part.substr(0, part.size() - std::string(".veltopart").size()) + ".lock.veltopart";
    // Erasing a name that was never seen does nothing, so the lock is allowed but not demanded.
    seen.erase(lock);
    // An empty set fails too, so progress must have been reported at least once while the part
    // existed. The final name big.bin must not appear during the download either.
    EXPECT_EQ(seen, std::set<std::string>{part});
    EXPECT_EQ(readFile(local / "big.bin"), bytes);
    EXPECT_TRUE(partialFiles(local.path()).empty());
    source.client->disconnect();
  }
}
