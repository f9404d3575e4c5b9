// What a sync pass leaves behind when things go wrong on the real servers: an
// upload cut off, a local file saved while the pass runs, two runs writing
// the same file, and what the pass fetches again to compare.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "RemoteSyncSupport.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/ftp/FTPClient.h"
#include "clients/sftp/SFTPFileClient.h"
#include "clients/webdav/WebDAVClient.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/SyncEngine.h"
#include "engines/transfer/TransferEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// One of the real servers, as the servers script's environment names it.
struct Server {
  const char* label;
  ProtocolType type;
  const char* port;
  const char* user;
  const char* password;
  const char* root;
  Owner owner;
};

const Server sshd{
    "sshd",   ProtocolType::sftp, "VELTO_SFTP_PORT", "VELTO_SFTP_USER", "VELTO_SFTP_PASSWORD", "VELTO_SFTP_ROOT",
    sftpOwner};
const Server pureFtpd{"pure-ftpd",      ProtocolType::ftp,    "VELTO_FTP_MLSD_PORT",
                      "VELTO_FTP_USER", "VELTO_FTP_PASSWORD", "VELTO_FTP_MLSD_ROOT",
                      ftpOwner};
const Server vsftpd{"vsftpd",
                    ProtocolType::ftp,
                    "VELTO_FTP_LIST_PORT",
                    "VELTO_VSFTP_USER",
                    "VELTO_VSFTP_PASSWORD",
                    "VELTO_FTP_LIST_ROOT",
                    "VELTO_FTP_LIST_OWNER"};
const Server apache{"Apache",         ProtocolType::webdav, "VELTO_DAV_PORT", "VELTO_DAV_USER", "VELTO_DAV_PASSWORD",
                    "VELTO_DAV_ROOT", "VELTO_DAV_OWNER"};

// A connected client; `port` (when not 0) is where a relay stands in for the server.
std::shared_ptr<FileSystemClient> connect(const Server& server, int port = 0) {
  ConnectionProfile profile(server.label, server.type, requireEnv("VELTO_HOST"), port ? port : requirePort(server.port),
                            requireEnv(server.user), false, "", "");
  std::string password = requireEnv(server.password);
  std::shared_ptr<FileSystemClient> client;
  switch (server.type) {
    case ProtocolType::sftp:
      profile.trustedHostKey = SFTPServer::fromEnvironment().hostKey;
      client = std::make_shared<SFTPFileClient>(profile, password);
      break;
    case ProtocolType::webdav:
      client = std::make_shared<WebDAVClient>(profile, password);
      break;
    default:
      client = std::make_shared<FTPClient>(profile, password);
  }
  client->connect();
  return client;
}

// The folder's path as the server's client names it: sshd serves the disk as
// it is, the others serve their data root as "/".
std::string remotePathOf(const Server& server, const ServerFolder& folder) {
  return server.type == ProtocolType::sftp ? folder.path() : "/" + folder.name();
}

std::optional<std::string> contentOf(const fs::path& file) {
  if (!fs::is_regular_file(file)) return std::nullopt;
  return readFile(file);
}

// A file's content as a failure message shows it: short texts as they are,
// anything longer by its size only.
std::string shown(const fs::path& file) {
  auto content = contentOf(file);
  if (!content) return "(no file)";
  return content->size() <= 64 ? *content : "<" + std::to_string(content->size()) + " bytes>";
}

// The names below a folder that a user would see (no hidden ones).
std::vector<std::string> visibleFiles(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
      names.push_back(fs::relative(entry.path(), root).string());
  return names;
}

// A local tree, one server folder and the state a sync manager keeps.
struct SyncSetup {
  const Server& server;
  ScratchDir localDir{"sync-safety-local"};
  ServerFolder serverDir;
  std::shared_ptr<LocalFileSystem> local = std::make_shared<LocalFileSystem>(localDir.str());
  HashCache cache;
  SyncBaseline baseline;

  explicit SyncSetup(const Server& s) : server(s), serverDir(requireEnv(s.root), "sync-safety", s.owner) {}

  void putLocal(const std::string& rel, const std::string& bytes, int age = 600) {
    putFile(localDir / rel, bytes, age);
  }
  void putServer(const std::string& rel, const std::string& bytes, int age = 600) {
    putFile(serverDir / rel, bytes, age, server.owner);
  }
  // One pass; the baseline is replaced only when the pass succeeds.
  SyncOutcome pass(SyncDirection direction, const std::shared_ptr<FileSystemClient>& remote) {
    auto outcome = SyncEngine::run(localDir.str(), remotePathOf(server, serverDir), direction, "", local, {remote},
                                   baseline, &cache, nullptr);
    baseline = outcome.baseline;
    return outcome;
  }
};

// Saves a new version the way editors do (a new file renamed over the old
// one), dated `age` seconds back: a client that has the old file open goes
// on reading the old version.
void saveLocally(const fs::path& file, const std::string& bytes, int age) {
  fs::path saved = file.parent_path() / "editor-save.tmp";
  putFile(saved, bytes, age);
  fs::rename(saved, file);
}

}  // namespace

// A replacing upload goes through a hidden part file renamed over the target:
// every server must end with the new file and no part file, whether it
// replaces on rename (FTP) or refuses to (sshd, WebDAV with "Overwrite: F").
TEST(SyncSafety, UploadsReplaceServerFilesWholeOnEveryServer) {
  for (const Server* server : {&sshd, &pureFtpd, &vsftpd, &apache}) {
    SCOPED_TRACE(server->label);
    SyncSetup setup(*server);
    auto remote = connect(*server);
    setup.putLocal("a.txt", "version 1");
    setup.putLocal("sub/b.bin", randomBytes(300000, 1));
    auto first = setup.pass(SyncDirection::upload, remote);
    EXPECT_EQ(first.uploaded, 2);

    setup.putLocal("a.txt", "version 2, longer", 0);
    setup.putLocal("sub/b.bin", randomBytes(200000, 2), 0);
    auto second = setup.pass(SyncDirection::both, remote);
    EXPECT_EQ(second.uploaded, 2);
    EXPECT_EQ(second.downloaded, 0);
    EXPECT_THAT(second.skipped, IsEmpty());
    EXPECT_EQ(shown(setup.serverDir / "a.txt"), "version 2, longer");
    EXPECT_TRUE(contentOf(setup.serverDir / "sub/b.bin") == randomBytes(200000, 2));
    EXPECT_THAT(partialFiles(setup.serverDir.path()), IsEmpty());
    EXPECT_THAT(visibleFiles(setup.serverDir.path()), UnorderedElementsAre("a.txt", "sub/b.bin"));

    auto third = setup.pass(SyncDirection::both, remote);
    EXPECT_EQ(third.uploaded + third.downloaded, 0);
  }
}

// The connection drops in the middle of an upload (a relay cuts it, or the
// FTP server's session process is killed). The target keeps what it held
// (nothing, or the older version), so the next pass, two-way or upload only,
// uploads the local file again instead of taking a short server file for the
// newer version.
TEST(SyncSafety, AnUploadCutOffLeavesTheTargetAsItWas) {
  struct Case {
    SyncDirection repair;
    bool olderOnServer;
  };
  const Case cases[] = {{SyncDirection::both, false},
                        {SyncDirection::both, true},
                        {SyncDirection::upload, false},
                        {SyncDirection::upload, true}};
  const std::string mine = randomBytes(4 * 1024 * 1024, 7);
  for (const Server* server : {&sshd, &pureFtpd, &vsftpd, &apache}) {
    const bool relayed = server->type != ProtocolType::ftp;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(server->label) + ", repaired by a " + rawValue(c.repair) + " pass" +
                   (c.olderOnServer ? ", older version on the server" : ", new file"));
      SyncSetup setup(*server);
      setup.putLocal("doc.bin", mine, 600);
      if (c.olderOnServer) setup.putServer("doc.bin", "the older version", 1200);

      TcpRelay relay(requirePort(server->port));
      auto observed = std::make_shared<ObservedClient>(connect(*server, relayed ? relay.port() : 0));
      bool cut = false;
      observed->onUploadProgress = [&](const std::string&, int64_t bytes) {
        if (bytes < 1024 * 1024 || std::exchange(cut, true)) return;
        if (relayed)
          relay.cutNow();
        else
          cut = killOwnServerSessions(requirePort(server->port)) > 0;
      };
      EXPECT_ANY_THROW(setup.pass(c.repair, observed));
      ASSERT_TRUE(cut);
      EXPECT_EQ(shown(setup.serverDir / "doc.bin"), c.olderOnServer ? "the older version" : "(no file)");

      auto repaired = setup.pass(c.repair, connect(*server));
      EXPECT_EQ(repaired.uploaded, 1);
      EXPECT_EQ(repaired.downloaded, 0);
      EXPECT_THAT(repaired.skipped, IsEmpty());
      EXPECT_TRUE(contentOf(setup.localDir / "doc.bin") == mine) << shown(setup.localDir / "doc.bin");
      EXPECT_TRUE(contentOf(setup.serverDir / "doc.bin") == mine) << shown(setup.serverDir / "doc.bin");
    }
  }
}

// The user saves a file while its older version uploads. The server then
// holds the older version with a newer date; the baseline records the date
// of the version that went up, so the next two-way pass uploads the save
// instead of bringing the older version back.
TEST(SyncSafety, ALocalSaveDuringItsUploadIsTheNextPassChange) {
  struct Case {
    const char* label;
    bool syncedBefore;
  };
  for (const Case c : {Case{"new file", false}, Case{"changed file", true}}) {
    SCOPED_TRACE(c.label);
    SyncSetup setup(sshd);
    auto observed = std::make_shared<ObservedClient>(connect(sshd));
    const std::string uploading = randomBytes(2 * 1024 * 1024, 3), saved = "the user's save";
    if (c.syncedBefore) {
      setup.putLocal("doc.bin", "version 0");
      setup.putServer("doc.bin", "version 0");
      setup.pass(SyncDirection::both, observed);
      ASSERT_TRUE(setup.baseline.count("doc.bin"));
    }
    setup.putLocal("doc.bin", uploading, 120);

    bool savedOnce = false;
    observed->onUploadProgress = [&](const std::string&, int64_t bytes) {
      if (bytes > 0 && !std::exchange(savedOnce, true)) saveLocally(setup.localDir / "doc.bin", saved, 60);
    };
    auto during = setup.pass(SyncDirection::both, observed);
    ASSERT_TRUE(savedOnce);
    EXPECT_EQ(during.uploaded, 1);
    EXPECT_TRUE(contentOf(setup.serverDir / "doc.bin") == uploading) << shown(setup.serverDir / "doc.bin");
    observed->onUploadProgress = nullptr;

    auto next = setup.pass(SyncDirection::both, observed);
    EXPECT_EQ(next.uploaded, 1);
    EXPECT_EQ(next.downloaded, 0);
    EXPECT_EQ(shown(setup.localDir / "doc.bin"), saved);
    EXPECT_EQ(shown(setup.serverDir / "doc.bin"), saved);
  }
}

// Local files change after the first comparison: during the upload batch, or
// while their own download runs. A planned download never replaces them; the
// path is reported as skipped and keeps its old stamp.
TEST(SyncSafety, ADownloadNeverReplacesALocalFileChangedSinceTheComparison) {
  SyncSetup setup(sshd);
  auto observed = std::make_shared<ObservedClient>(connect(sshd));
  for (const char* name : {"edited-meanwhile.txt", "edited-while-downloading.bin", "untouched.txt"}) {
    setup.putLocal(name, "version 0");
    setup.putServer(name, "version 0");
  }
  setup.pass(SyncDirection::both, observed);
  const SyncBaseline synced = setup.baseline;

  setup.putServer("edited-meanwhile.txt", "server version 1", 0);
  setup.putServer("edited-while-downloading.bin", randomBytes(2 * 1024 * 1024, 4), 0);
  setup.putServer("untouched.txt", "server version 1", 0);
  setup.putServer("new-on-server.txt", "from the server", 0);
  setup.putLocal("to-upload.txt", "goes up first");

  // The edits happen between the batches (while the upload batch runs) and
  // in the middle of a download.
  observed->onUploadProgress = [&](const std::string&, int64_t) {
    if (!fs::exists(setup.localDir / "new-on-server.txt")) {
      setup.putLocal("edited-meanwhile.txt", "my edit", 30);
      setup.putLocal("new-on-server.txt", "made here meanwhile", 30);
    }
  };
  bool editedDuringDownload = false;
  observed->onDownloadProgress = [&](const std::string& path, int64_t bytes) {
    if (path.ends_with("/edited-while-downloading.bin") && bytes > 0 && !std::exchange(editedDuringDownload, true))
      setup.putLocal("edited-while-downloading.bin", "my other edit", 30);
  };
  auto outcome = setup.pass(SyncDirection::both, observed);
  EXPECT_TRUE(editedDuringDownload);
  EXPECT_THAT(outcome.skipped,
              UnorderedElementsAre("edited-meanwhile.txt", "edited-while-downloading.bin", "new-on-server.txt"));
  EXPECT_EQ(outcome.uploaded, 1);
  EXPECT_EQ(outcome.downloaded, 1);
  EXPECT_EQ(shown(setup.localDir / "edited-meanwhile.txt"), "my edit");
  EXPECT_EQ(shown(setup.localDir / "edited-while-downloading.bin"), "my other edit");
  EXPECT_EQ(shown(setup.localDir / "new-on-server.txt"), "made here meanwhile");
  EXPECT_EQ(shown(setup.localDir / "untouched.txt"), "server version 1");
  EXPECT_EQ(shown(setup.serverDir / "edited-meanwhile.txt"), "server version 1");
  EXPECT_EQ(setup.baseline.at("edited-meanwhile.txt"), synced.at("edited-meanwhile.txt"));
  EXPECT_EQ(setup.baseline.at("edited-while-downloading.bin"), synced.at("edited-while-downloading.bin"));
  EXPECT_FALSE(setup.baseline.count("new-on-server.txt"));
  EXPECT_THAT(partialFiles(setup.localDir.path()), IsEmpty());

  // Both sides changed now: the next pass leaves them to the user too.
  observed->onUploadProgress = nullptr;
  observed->onDownloadProgress = nullptr;
  auto next = setup.pass(SyncDirection::both, observed);
  EXPECT_THAT(next.skipped, Contains("edited-meanwhile.txt"));
  EXPECT_EQ(shown(setup.localDir / "edited-meanwhile.txt"), "my edit");
}

// A local file link (notes.txt in the synced folder, leading to a file
// elsewhere) is dated and sized by the file it leads to: an edit of that file
// is the local change and goes up, whether an earlier pass left a stamp or
// not, while the link's own date is older than the server's copy. A newer
// server copy still comes down through the link into its target.
TEST(SyncSafety, AFileLinkIsSyncedByTheFileItLeadsTo) {
  struct Case {
    const char* label;
    bool syncedBefore;
    // Run after the earlier pass (if any): what changes where.
    std::function<void(SyncSetup&, const fs::path& target)> change;
    int uploaded, downloaded;
    std::string expected;  // on both sides at the end
  };
  const Case cases[] = {
      {"the target edited since the last pass", true,
       [](SyncSetup&, const fs::path& target) { putFile(target, "my newest edit", 0); }, 1, 0, "my newest edit"},
      {"the target edited, no earlier pass", false,
       [](SyncSetup& setup, const fs::path& target) {
         setup.putServer("notes.txt", "an older server copy", 600);
         putFile(target, "my newest edit", 60);
       },
       1, 0, "my newest edit"},
      {"the server's copy newer", true,
       [](SyncSetup& setup, const fs::path&) { setup.putServer("notes.txt", "the server's newer copy", 0); }, 0, 1,
       "the server's newer copy"},
  };
  for (const Server* server : {&sshd, &pureFtpd}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(server->label) + ", " + c.label);
      SyncSetup setup(*server);
      ScratchDir elsewhere("link-target");
      const fs::path target = elsewhere / "notes.txt", link = setup.localDir / "notes.txt";
      putFile(target, "version 0", 1200);
      fs::create_symlink(target, link);
      // The link itself was made long before the file it leads to last changed.
      const timespec linkMade{::time(nullptr) - 3 * 3600, 0};
      const timespec times[2] = {linkMade, linkMade};
      ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      auto remote = connect(*server);
      if (c.syncedBefore) {
        setup.putServer("notes.txt", "version 0", 1200);
        auto first = setup.pass(SyncDirection::both, remote);
        ASSERT_EQ(first.uploaded + first.downloaded, 0);
        ASSERT_TRUE(setup.baseline.count("notes.txt"));
      }
      c.change(setup, target);

      auto outcome = setup.pass(SyncDirection::both, remote);
      EXPECT_EQ(outcome.uploaded, c.uploaded);
      EXPECT_EQ(outcome.downloaded, c.downloaded);
      EXPECT_THAT(outcome.skipped, IsEmpty());
      EXPECT_EQ(shown(target), c.expected);
      EXPECT_EQ(shown(setup.serverDir / "notes.txt"), c.expected);
      EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
      EXPECT_EQ(fs::read_symlink(link), target);
      EXPECT_THAT(partialFiles(setup.localDir.path()), IsEmpty());
      EXPECT_THAT(partialFiles(elsewhere.path()), IsEmpty());

      auto again = setup.pass(SyncDirection::both, remote);
      EXPECT_EQ(again.uploaded + again.downloaded, 0) << "nothing left to copy";
      EXPECT_EQ(shown(target), c.expected);
    }
  }
}

// Two runs download the same server file to the same place at once. The
// second finds the partial file taken and stops without touching it; the
// first ends with the whole file. Never does a run report a short target.
// WebDAV is in the table because its client puts a finished download in
// place of the partial file by renaming.
TEST(SyncSafety, TwoRunsNeverShareOnePartialFile) {
  const std::string whole = randomBytes(3 * 1024 * 1024, 8);
  for (const Server* server : {&sshd, &apache}) {
    SCOPED_TRACE(server->label);
    ServerFolder serverDir{requireEnv(server->root), "two-runs", server->owner};
    ScratchDir localDir{"two-runs-local"};
    putFile(serverDir / "big.bin", whole, 600, server->owner);
    auto local = std::make_shared<LocalFileSystem>(localDir.str());
    TransferStep step{remotePathOf(*server, serverDir) + "/big.bin", (localDir / "big.bin").string(), false,
                      static_cast<int64_t>(whole.size()), std::nullopt};

    auto first = std::make_shared<ObservedClient>(connect(*server));
    auto second = std::make_shared<ObservedClient>(connect(*server));
    std::mutex mutex;
    std::condition_variable changed;
    bool secondMidway = false, secondEnded = false, firstEnded = false;
    std::exception_ptr secondFailure;
    std::optional<std::string> afterFirst;
    std::jthread secondRun;

    // Half-way through the first run, the second starts; it then waits
    // half-way (if it ever gets there) until the first run has ended.
    second->onDownloadProgress = [&](const std::string&, int64_t bytes) {
      if (bytes < 512 * 1024) return;
      std::unique_lock lock(mutex);
      secondMidway = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return firstEnded; });
    };
    first->onDownloadProgress = [&](const std::string&, int64_t bytes) {
      if (bytes < 512 * 1024 || secondRun.joinable()) return;
      secondRun = std::jthread([&] {
        TransferTracker tracker{TransferCheckpoint({step})};
        try {
          TransferEngine::run(tracker, {{second, local}});
        } catch (...) {
          secondFailure = std::current_exception();
        }
        std::lock_guard lock(mutex);
        secondEnded = true;
        changed.notify_all();
      });
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return secondMidway || secondEnded; });
    };

    TransferTracker tracker{TransferCheckpoint({step})};
    EXPECT_NO_THROW(TransferEngine::run(tracker, {{first, local}}));
    afterFirst = contentOf(localDir / "big.bin");
    {
      std::lock_guard lock(mutex);
      firstEnded = true;
      changed.notify_all();
    }
    ASSERT_TRUE(secondRun.joinable());
    secondRun.join();

    EXPECT_TRUE(afterFirst == whole) << "the first run reported success with " << (afterFirst ? afterFirst->size() : 0)
                                     << " bytes";
    ASSERT_TRUE(secondFailure);
    try {
      std::rethrow_exception(secondFailure);
    } catch (const FileError& error) {
      EXPECT_EQ(error.errnoValue(), EBUSY);
      EXPECT_EQ(error.path(), localDir / "big.bin");
    } catch (...) {
      ADD_FAILURE() << "the second run failed with something else than a FileError";
    }
    EXPECT_TRUE(contentOf(localDir / "big.bin") == whole);
    EXPECT_THAT(partialFiles(localDir.path()), IsEmpty());

    // Once the first run is over, the same download runs again as usual.
    second->onDownloadProgress = nullptr;
    TransferTracker again{TransferCheckpoint({step})};
    fs::remove(localDir / "big.bin");
    TransferEngine::run(again, {{second, local}});
    EXPECT_TRUE(contentOf(localDir / "big.bin") == whole);
  }
}

// A run that creates many folders lists each parent once, not once per
// folder (each listing is a round trip, and a large folder's listing grows
// with every folder made in it).
TEST(SyncSafety, CreatingFoldersListsEachParentOnce) {
  SFTPServer server = SFTPServer::fromEnvironment();
  ServerFolder serverDir{server.root, "folders", sftpOwner};
  ScratchDir localDir{"folders-local"};
  makeFolder(serverDir / "f0", sftpOwner);  // already there: not made again
  std::vector<TransferStep> steps;
  for (int i = 0; i < 150; ++i) {
    std::string name = "f" + std::to_string(i);
    steps.push_back({(localDir / name).string(), serverDir.path() + "/" + name, true, 0, std::nullopt});
    steps.push_back({(localDir / name).string(), serverDir.path() + "/" + name + "/inner", true, 0, std::nullopt});
  }
  auto observed = std::make_shared<ObservedClient>(server.connectedClient());
  auto local = std::make_shared<LocalFileSystem>(localDir.str());
  TransferTracker tracker{TransferCheckpoint(steps)};
  TransferEngine::run(tracker, {{local, observed}});
  EXPECT_EQ(observed->lists, 2);  // the parent, and f0 that was there before
  for (int i = 0; i < 150; ++i) EXPECT_TRUE(fs::is_directory(serverDir / ("f" + std::to_string(i) + "/inner"))) << i;

  // The same on the local disk, and a repeated run makes nothing twice.
  std::vector<TransferStep> down;
  for (const auto& step : steps)
    down.push_back(
        {step.destination, localDir.str() + step.destination.substr(serverDir.path().size()), true, 0, std::nullopt});
  for (int run = 0; run < 2; ++run) {
    TransferTracker downTracker{TransferCheckpoint(down)};
    EXPECT_NO_THROW(TransferEngine::run(downTracker, {{observed, local}}));
  }
  for (int i = 0; i < 150; ++i) EXPECT_TRUE(fs::is_directory(localDir / ("f" + std::to_string(i) + "/inner"))) << i;
}

// A pass knows what it copied: its second comparison fetches none of those
// files again, and neither does the next pass.
TEST(SyncSafety, NothingAPassCopiedIsFetchedAgainToCompare) {
  for (bool withCache : {true, false}) {
    SCOPED_TRACE(withCache ? "with the manager's hash cache" : "without a hash cache");
    SyncSetup setup(sshd);
    auto observed = std::make_shared<ObservedClient>(connect(sshd));
    for (int i = 0; i < 8; ++i) {
      setup.putLocal("up/l" + std::to_string(i), randomBytes(5000 + static_cast<size_t>(i), i), 600);
      setup.putServer("down/s" + std::to_string(i), randomBytes(7000 + static_cast<size_t>(i), 50 + i), 600);
    }
    SyncBaseline stamps;
    auto run = [&] {
      auto outcome = SyncEngine::run(setup.localDir.str(), setup.serverDir.path(), SyncDirection::both, "", setup.local,
                                     {observed}, stamps, withCache ? &setup.cache : nullptr, nullptr);
      stamps = outcome.baseline;
      return outcome;
    };
    auto first = run();
    EXPECT_EQ(first.uploaded, 8);
    EXPECT_EQ(first.downloaded, 8);
    EXPECT_EQ(observed->downloads, 8);  // the downloads themselves, nothing to compare
    EXPECT_EQ(stamps.size(), 16u);

    observed->downloads = 0;
    auto unchanged = run();
    EXPECT_EQ(unchanged.uploaded + unchanged.downloaded, 0);
    if (withCache) {
      EXPECT_EQ(observed->downloads, 0);
    }
  }
}

// Server files that only their contents can tell apart (same size, dates
// apart) are fetched to be hashed over every connection of the pass at once.
TEST(SyncSafety, ServerFilesToHashAreFetchedOverEveryConnection) {
  SyncSetup setup(sshd);
  for (int i = 0; i < 9; ++i) {
    std::string name = "same" + std::to_string(i) + ".bin";
    std::string bytes = randomBytes(50000, 20 + static_cast<uint32_t>(i));
    setup.putLocal(name, bytes, 600);
    setup.putServer(name, bytes, 0);
  }
  std::vector<std::shared_ptr<ObservedClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_shared<ObservedClient>(connect(sshd)));
  // Each connection holds its first download until all three have one, so
  // hashing over fewer connections would show fewer of them fetching.
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  for (auto& client : clients) {
    auto first = std::make_shared<bool>(true);
    client->onDownloadStart = [&, first](const std::string&) {
      std::unique_lock lock(mutex);
      if (!std::exchange(*first, false)) return;
      ++started;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 3; });
    };
  }
  auto outcome = SyncEngine::run(setup.localDir.str(), setup.serverDir.path(), SyncDirection::both, "", setup.local,
                                 {clients[0], clients[1], clients[2]}, setup.baseline, &setup.cache, nullptr);
  EXPECT_EQ(outcome.uploaded + outcome.downloaded, 0);
  EXPECT_THAT(outcome.skipped, IsEmpty());
  EXPECT_EQ(outcome.baseline.size(), 9u);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(clients[0]->downloads + clients[1]->downloads + clients[2]->downloads, 9);
  EXPECT_EQ(clients[1]->lists + clients[2]->lists, 0);
}
