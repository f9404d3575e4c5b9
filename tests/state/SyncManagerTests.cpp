#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QObject>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "SilentServer.h"
#include "TcpRelay.h"
#include "TestSupport.h"
#include "clients/UniqueFd.h"
#include "engines/compare/FolderComparer.h"
#include "model/ConnectionProfile.h"
#include "model/Json.h"
#include "state/app/SyncManager.h"
#include "state/stores/AppFolders.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

extern char** environ;

using namespace velto;
using velto::test::readFile;
using velto::test::requireEnv;
using velto::test::requirePort;
using velto::test::runUntil;
using velto::test::runUntilDone;
using velto::test::ScratchDir;
using velto::test::SilentServer;

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  test::writeFile(path, bytes);
}

template <typename Maker>
void await(Maker maker) {
  auto task = tasks::spawn(std::move(maker));
  runUntilDone(task);
  task.result();
}

std::set<std::string> socketInodes() {
  std::set<std::string> inodes;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// This process's established TCP connections to `port` on loopback: the
// server logins of the clients it holds, whoever else uses the same server.
int ownConnectionsTo(int port) {
  const auto mine = socketInodes();
  int count = 0;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state != "01" || !mine.count(inode)) continue;  // 01: established
    if (std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) == static_cast<unsigned>(port)) ++count;
  }
  return count;
}

SyncProfile profileFor(const Uuid& connection, const std::string& local, const std::string& remote = "/",
                       SyncDirection direction = SyncDirection::upload) {
  return SyncProfile("sync", connection, local, remote, direction, "", 0, false);
}

const std::string missingConnection = "Failed: This sync's connection no longer exists.";

// Turns the event loop for `span`: long enough for a watcher's window to end
// and its report to arrive.
void turnFor(std::chrono::milliseconds span) {
  bool over = false;
  QTimer::singleShot(span, [&] { over = true; });
  runUntil([&] { return over; });
}

// A file `relative` below `base` (which exists) on the SFTP server's disk,
// the folders on the way made; all owned by the server's user.
void putOnServer(const std::filesystem::path& base, const std::filesystem::path& relative, const std::string& bytes) {
  std::filesystem::path at = base;
  for (const auto& piece : relative.parent_path()) {
    at /= piece;
    std::filesystem::create_directory(at);
    test::giveTo(requireEnv("VELTO_SFTP_OWNER"), at);
  }
  test::writeFile(base / relative, bytes);
  test::giveTo(requireEnv("VELTO_SFTP_OWNER"), base / relative);
}

class SyncManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "the sync manager tests run inside tests/servers/desktop-session.sh";
    std::filesystem::remove_all(AppFolders::data());
    setTiming(std::chrono::milliseconds(200));
    preferences_.emplace(test::scratchRoot() / ("preferences-" + newUuidText() + ".json"));
    library_.emplace();
  }
  void TearDown() override {
    manager_.reset();
    library_.reset();
  }

  // Before the manager is made: its watchers read the latency when made.
  void setTiming(std::chrono::milliseconds latency,
                 std::chrono::milliseconds schedulerPeriod = tasks::Timing().schedulerPeriod) {
    tasks::Timing delays;
    delays.folderWatchLatency = latency;
    delays.schedulerPeriod = schedulerPeriod;
    timing_.reset();
    timing_.emplace(delays);
  }

  SyncManager& manager() {
    if (!manager_) {
      manager_.emplace(*library_, *preferences_);
      QObject::connect(&*manager_, &SyncManager::runningIDChanged, [this] {
        if (manager_->runningID()) {
          started_.push_back(*manager_->runningID());
        } else if (!started_.empty()) {
          for (const SyncProfile& p : manager_->profiles())
            if (p.id == started_.back()) results_.push_back(p.lastResult.value_or(""));
        }
      });
      QObject::connect(&*manager_, &SyncManager::progressChanged,
                       [this] { progressSeen_.push_back(manager_->progress()); });
    }
    return *manager_;
  }

  void addConnection(const ConnectionProfile& connection, std::optional<std::string> password) {
    await([&]() { return library_->save(connection, password); });
  }

  bool idle() { return !manager().runningID() && manager().queue().empty(); }
  void runUntilIdle() {
    runUntil([&] { return idle(); });
  }

  SyncProfile stored(const Uuid& id) {
    for (const SyncProfile& p : manager().profiles())
      if (p.id == id) return p;
    // A missing profile fails the test here rather than crashing it on an empty list.
    throw std::runtime_error("no stored profile " + id.text());
  }

  void waitForWatcher(const Uuid& id) {
    runUntil([&] { return manager().watchers().count(id) && manager().watchers().at(id)->isReady(); });
  }

  std::optional<tasks::TimingOverride> timing_;
  std::optional<Preferences> preferences_;
  std::optional<ConnectionLibrary> library_;
  std::optional<SyncManager> manager_;
  std::vector<Uuid> started_;
  // The result line of each run as it ended.
  std::vector<std::string> results_;
  std::vector<std::string> progressSeen_;
};

// A local folder and a remote folder on the SFTP server, with the saved
// connection and its password in the keyring.
struct SftpSide {
  ScratchDir local{"sync-local"};
  std::filesystem::path remote;
  ConnectionProfile connection;

  SftpSide()
      : remote(std::filesystem::path(requireEnv("VELTO_SFTP_ROOT")) / test::uniqueName("sync")),
        connection("sftp sync", ProtocolType::sftp, requireEnv("VELTO_HOST"), requirePort("VELTO_SFTP_PORT"),
                   requireEnv("VELTO_SFTP_USER"), false, "/", "") {
    connection.trustedHostKey = test::hostKeyText(requireEnv("VELTO_SFTP_HOSTKEY_PUB"));
    std::filesystem::create_directory(remote);
    test::giveTo(requireEnv("VELTO_SFTP_OWNER"), remote);
  }
  ~SftpSide() {
    std::error_code ec;
    std::filesystem::remove_all(remote, ec);
  }
};

}  // namespace

TEST_F(SyncManagerTest, NewProfileNeedsAConnectionAndLooksItUp) {
  SyncProfile templateProfile = profileFor(Uuid(), "/home/user/site", "/var/www");
  manager().beginNewProfile();
  EXPECT_EQ(manager().progress(), "Add a connection first.");
  EXPECT_FALSE(manager().editing());
  manager().beginNewProfile(templateProfile);
  EXPECT_FALSE(manager().editing());

  ConnectionProfile first("first", ProtocolType::ftp, "127.0.0.1", 21, "user", false, "/", "");
  ConnectionProfile second("second", ProtocolType::ftp, "127.0.0.1", 21, "user", false, "/", "");
  addConnection(first, std::nullopt);
  addConnection(second, std::nullopt);

  manager().beginNewProfile();
  ASSERT_TRUE(manager().editing());
  const SyncEditRequest fresh = *manager().editing();
  EXPECT_TRUE(fresh.isNew);
  EXPECT_EQ(fresh.profile.connectionID, first.id);
  EXPECT_EQ(fresh.profile.name, "");
  EXPECT_EQ(fresh.profile.localFolder, "");
  EXPECT_EQ(fresh.profile.remoteFolder, "");
  EXPECT_EQ(fresh.profile.direction, SyncDirection::upload);
  EXPECT_EQ(fresh.profile.ignoreRules, "");
  EXPECT_EQ(fresh.profile.intervalMinutes, 0);
  EXPECT_FALSE(fresh.profile.watchesLocalFolder);
  EXPECT_FALSE(fresh.profile.lastRun);
  EXPECT_TRUE(manager().profiles().empty());  // nothing stored before the editor saves

  manager().beginNewProfile(templateProfile);
  ASSERT_TRUE(manager().editing());
  EXPECT_EQ(manager().editing()->profile, templateProfile);
  EXPECT_NE(manager().editing()->id, fresh.id);

  SyncProfile onSecond = profileFor(second.id, "/l");
  EXPECT_EQ(manager().connection(onSecond), second);
  await([&]() { return library_->remove(second); });
  EXPECT_FALSE(manager().connection(onSecond));
}

// One run at a time, first in first out; a running or waiting profile is not
// queued twice, a deleted one leaves the queue, and an id whose profile has
// vanished is dropped without a trace.
TEST_F(SyncManagerTest, QueueRunsInOrderAndDropsVanishedProfiles) {
  std::vector<SyncProfile> p;
  for (int i = 0; i < 5; ++i) p.push_back(profileFor(Uuid(), "/nowhere"));  // no connection: each run fails at once
  for (const auto& profile : p) manager().save(profile);

  manager().enqueue(p[0].id);
  EXPECT_EQ(manager().runningID(), p[0].id);
  EXPECT_EQ(manager().progress(), "Starting…");
  for (int i : {0, 1, 2, 3, 1, 2, 4}) manager().enqueue(p[i].id);
  EXPECT_EQ(manager().queue(), (std::vector<Uuid>{p[1].id, p[2].id, p[3].id, p[4].id}));
  manager().remove(p[4]);
  EXPECT_EQ(manager().queue(), (std::vector<Uuid>{p[1].id, p[2].id, p[3].id}));

  std::vector<SyncProfile> withoutC = manager().profiles();
  std::erase_if(withoutC, [&](const auto& x) { return x.id == p[2].id; });
  manager().setProfiles(withoutC);

  runUntilIdle();
  EXPECT_EQ(started_, (std::vector<Uuid>{p[0].id, p[1].id, p[3].id}));
  EXPECT_EQ(manager().progress(), "");
  for (int i : {0, 1, 3}) {
    const SyncProfile s = stored(p[i].id);
    EXPECT_EQ(s.lastResult, missingConnection);
    EXPECT_TRUE(s.lastRun);
  }
  // The results are in the file too.
  const Json file = Json::parse(readFile(AppFolders::syncFolder() / "profiles.json"));
  ASSERT_EQ(file.size(), 3u);
  EXPECT_EQ(file[0]["lastResult"], missingConnection);
}

TEST_F(SyncManagerTest, RunsThatCannotStartRecordWhy) {
  ConnectionProfile named("Staging", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "/", "");
  ConnectionProfile unnamed("", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "/", "");
  addConnection(named, std::nullopt);
  addConnection(unnamed, std::nullopt);
  struct Case {
    Uuid connection;
    std::string result;
  };
  const Case cases[] = {
      {Uuid(), missingConnection},
      {named.id, "Failed: No saved password for Staging."},
      {unnamed.id, "Failed: No saved password for 127.0.0.1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    SyncProfile profile = profileFor(c.connection, "/nowhere");
    profile.skipped = {"left/over.txt"};
    manager().save(profile);
    manager().enqueue(profile.id);
    runUntilIdle();
    EXPECT_EQ(stored(profile.id).lastResult, c.result);
    EXPECT_TRUE(stored(profile.id).skipped.empty());
    EXPECT_FALSE(std::filesystem::exists(manager().store().stateFile(profile.id)));
  }
}

// A real run over SFTP: the result line, the baseline, one login for the
// whole pool (the client runs operations concurrently); then a refused
// password: the failure is recorded and the last good state stays as it was.
TEST_F(SyncManagerTest, SftpRunRecordsSuccessThenFailureKeepsState) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "a.txt", "alpha");
  writeFile(side.local / "sub/b.txt", "beta");
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  manager().save(profile);

  int logins = -1;
  QObject::connect(&manager(), &SyncManager::progressChanged, [&] {
    if (manager().progress().rfind("Copying ", 0) == 0) logins = ownConnectionsTo(requirePort("VELTO_SFTP_PORT"));
  });
  manager().enqueue(profile.id);
  runUntilIdle();

  SyncProfile after = stored(profile.id);
  EXPECT_EQ(after.lastResult, "2 uploaded · 0 downloaded");
  EXPECT_TRUE(after.skipped.empty());
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(progressSeen_.front(), "Starting…");
  EXPECT_EQ(progressSeen_.back(), "");
  EXPECT_EQ(readFile(side.remote / "sub/b.txt"), "beta");
  const std::filesystem::path stateFile = manager().store().stateFile(profile.id);
  const Json state = Json::parse(readFile(stateFile));
  std::set<std::string> keys;
  for (const auto& [key, value] : state.at("baseline").items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"a.txt", "sub/b.txt"}));

  after.skipped = {"some/path"};
  manager().save(after);  // same folders: the state stays
  const std::string goodState = readFile(stateFile);
  writeFile(side.local / "c.txt", "gamma");
  await([&]() { return ConnectionLibrary::setPassword("not the password", side.connection.id); });
  manager().enqueue(profile.id);
  runUntilIdle();

  const SyncProfile failed = stored(profile.id);
  ASSERT_TRUE(failed.lastResult);
  EXPECT_EQ(failed.lastResult->rfind("Failed: ", 0), 0u) << *failed.lastResult;
  EXPECT_GT(failed.lastResult->size(), std::string("Failed: ").size());
  EXPECT_TRUE(failed.skipped.empty());
  EXPECT_GE(*failed.lastRun, *after.lastRun);
  EXPECT_EQ(readFile(stateFile), goodState);
  EXPECT_FALSE(std::filesystem::exists(side.remote / "c.txt"));
}

// A path the run leaves to the user (a file here, a folder of that name on
// the server) is counted in the result line and listed on the profile.
TEST_F(SyncManagerTest, TheResultLineCountsWhatTheRunSkipped) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "a.txt", "alpha");
  writeFile(side.local / "both", "a file here");
  putOnServer(side.remote, "both/inside.txt", "a folder there");
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  manager().save(profile);
  manager().enqueue(profile.id);
  runUntilIdle();

  const SyncProfile after = stored(profile.id);
  EXPECT_EQ(after.lastResult, "1 uploaded · 0 downloaded · 1 skipped");
  EXPECT_EQ(after.skipped, std::vector<std::string>{"both"});
  EXPECT_EQ(readFile(side.remote / "a.txt"), "alpha");
  EXPECT_EQ(readFile(side.remote / "both/inside.txt"), "a folder there");
}

// Local links that can't be followed (one to nothing, two that lead to each
// other, one to itself) can't be read: a run skips them with the reason on
// the profile, copies the rest and ends as it would without them. A link to
// a file is copied as that file.
TEST_F(SyncManagerTest, LinksThatLeadNowhereAreSkippedWithTheirReason) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "a.txt", "alpha");
  writeFile(side.local / "sub/b.txt", "beta");
  std::filesystem::create_symlink("missing.txt", side.local / "dangling.txt");
  std::filesystem::create_symlink("loop-b", side.local / "sub/loop-a");
  std::filesystem::create_symlink("loop-a", side.local / "sub/loop-b");
  std::filesystem::create_symlink("self", side.local / "self");
  std::filesystem::create_symlink("a.txt", side.local / "to-a.txt");
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  profile.direction = SyncDirection::both;
  manager().save(profile);
  manager().enqueue(profile.id);
  runUntilIdle();

  const SyncProfile after = stored(profile.id);
  EXPECT_EQ(after.lastResult, "3 uploaded · 0 downloaded · 4 skipped");
  EXPECT_EQ(after.skipped, (std::vector<std::string>{"dangling.txt", "self", "sub/loop-a", "sub/loop-b"}));
  const std::map<std::string, std::string> reasons{{"dangling.txt", FolderComparer::danglingLinkReason},
                                                   {"self", FolderComparer::loopedLinkReason},
                                                   {"sub/loop-a", FolderComparer::loopedLinkReason},
                                                   {"sub/loop-b", FolderComparer::loopedLinkReason}};
  EXPECT_EQ(after.skippedReasons, reasons);
  EXPECT_EQ(readFile(side.remote / "a.txt"), "alpha");
  EXPECT_EQ(readFile(side.remote / "to-a.txt"), "alpha");
  EXPECT_EQ(readFile(side.remote / "sub/b.txt"), "beta");
  for (const char* name : {"dangling.txt", "self", "sub/loop-a", "sub/loop-b"})
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(side.remote / name))) << name;
  // The reasons are kept with the profile.
  const Json file = Json::parse(readFile(AppFolders::syncFolder() / "profiles.json"));
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(SyncProfile::fromJson(file[0]).skippedReasons, reasons);
}

// The pool over a server whose client runs one operation at a time: as many
// logins as "parallelTransfers" asks, within 2 to 8.
TEST_F(SyncManagerTest, FtpPoolFollowsParallelTransfers) {
  const int port = requirePort("VELTO_FTP_MLSD_PORT");
  const std::string name = test::uniqueName("syncpool");
  const std::filesystem::path remote = std::filesystem::path(requireEnv("VELTO_FTP_MLSD_ROOT")) / name;
  std::filesystem::create_directory(remote);
  test::giveTo(requireEnv("VELTO_FTP_MLSD_OWNER"), remote);
  ConnectionProfile connection("ftp sync", ProtocolType::ftp, requireEnv("VELTO_HOST"), port,
                               requireEnv("VELTO_FTP_USER"), false, "/", "");
  addConnection(connection, requireEnv("VELTO_FTP_PASSWORD"));
  ScratchDir local("pool-local");
  SyncProfile profile = profileFor(connection.id, local.str(), "/" + name);
  manager().save(profile);

  int logins = -1;
  QObject::connect(&manager(), &SyncManager::progressChanged, [&] {
    if (manager().progress().rfind("Copying ", 0) == 0) logins = ownConnectionsTo(port);
  });
  struct Case {
    const char* name;
    std::function<void()> set;
    int logins;
  };
  const Case cases[] = {
      {"absent", [] {}, 4},
      {"1", [&] { preferences_->setInteger(PreferenceKey::parallelTransfers, 1); }, 2},
      {"3", [&] { preferences_->setInteger(PreferenceKey::parallelTransfers, 3); }, 3},
      {"20", [&] { preferences_->setInteger(PreferenceKey::parallelTransfers, 20); }, 8},
      {"a text", [&] { preferences_->setString(PreferenceKey::parallelTransfers, "6"); }, 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    runUntil([&] { return ownConnectionsTo(port) == 0; });  // the last run's pool is gone
    writeFile(local / ("file" + std::to_string(n++) + ".txt"), "x");
    logins = -1;
    manager().enqueue(profile.id);
    runUntilIdle();
    EXPECT_EQ(stored(profile.id).lastResult, "1 uploaded · 0 downloaded");
    EXPECT_EQ(logins, c.logins);
  }
  runUntil([&] { return ownConnectionsTo(port) == 0; });  // every pool disconnects
  std::error_code ec;
  std::filesystem::remove_all(remote, ec);
}

// An edit saved while the profile's run goes on: the run keeps the values it
// started with, records only its own fields, and writes its baseline only
// when the edit left the connection and the folders alone.
TEST_F(SyncManagerTest, EditDuringRunKeepsTheEditAndDropsAStaleBaseline) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  ScratchDir otherLocal("other-local");
  struct Case {
    const char* name;
    std::function<void(SyncProfile&)> edit;
    bool writesState;
  };
  const Case cases[] = {
      {"name and rules", [](SyncProfile& p) { p.name = "renamed", p.ignoreRules = "*.tmp"; }, true},
      {"local folder", [&](SyncProfile& p) { p.localFolder = otherLocal.str(); }, false},
      {"remote folder", [&](SyncProfile& p) { p.remoteFolder += "/elsewhere"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir local("edit-local");
    writeFile(local / "one.txt", c.name);
    const std::filesystem::path remote = side.remote / test::uniqueName("case");
    std::filesystem::create_directory(remote);
    test::giveTo(requireEnv("VELTO_SFTP_OWNER"), remote);
    SyncProfile profile = profileFor(side.connection.id, local.str(), remote.string());
    manager().save(profile);
    manager().enqueue(profile.id);  // started; the run begins on the next turn
    SyncProfile edited = profile;
    c.edit(edited);
    manager().save(edited);
    runUntilIdle();

    SyncProfile after = stored(profile.id);
    EXPECT_EQ(after.lastResult, "1 uploaded · 0 downloaded");
    after.lastRun.reset();
    after.lastResult.reset();
    EXPECT_EQ(after, edited);
    EXPECT_EQ(std::filesystem::exists(manager().store().stateFile(profile.id)), c.writesState);
    EXPECT_EQ(readFile(remote / "one.txt"), c.name);  // the run used the folders it started with
  }
}

// A profile deleted while its run goes on: the run completes, records
// nothing and leaves no state file behind for an id nothing reads again.
TEST_F(SyncManagerTest, DeleteDuringRunLeavesNoTrace) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "gone.txt", "still copied");
  SyncProfile keep = profileFor(Uuid(), "/nowhere");
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  manager().save(keep);
  manager().save(profile);
  manager().enqueue(profile.id);
  manager().remove(profile);
  runUntilIdle();

  EXPECT_EQ(readFile(side.remote / "gone.txt"), "still copied");
  EXPECT_FALSE(std::filesystem::exists(manager().store().stateFile(profile.id)));
  ASSERT_EQ(manager().profiles().size(), 1u);
  EXPECT_EQ(manager().profiles()[0], keep);
  EXPECT_EQ(SyncProfileStore().profiles(), std::vector<SyncProfile>{keep});
}

TEST_F(SyncManagerTest, DeepChangeQueuesTheProfileAndNewFoldersAreWatched) {
  ScratchDir local("watched");
  std::filesystem::create_directories(local / "a/b");
  SyncProfile profile = profileFor(Uuid(), local.str());
  profile.watchesLocalFolder = true;
  manager().save(profile);
  waitForWatcher(profile.id);

  writeFile(local / "a/b/new.txt", "1");
  runUntil([&] { return started_.size() == 1 && idle(); });
  EXPECT_EQ(stored(profile.id).lastResult, missingConnection);

  for (int i = 0; i < 100; ++i) writeFile(local / "a" / ("burst" + std::to_string(i)), "x");
  runUntil([&] { return started_.size() == 2 && idle(); });

  std::filesystem::create_directories(local / "later/deeper");
  runUntil([&] { return started_.size() == 3 && idle(); });
  writeFile(local / "later/deeper/file.txt", "2");
  runUntil([&] { return started_.size() == 4 && idle(); });
  EXPECT_EQ(started_, std::vector<Uuid>(4, profile.id));
}

// A change is reported, and the profile's run starts before the report has
// been judged (its paths are looked at off the main thread). A run that got
// past its comparison saw the change, so the report queues no further run; a
// run that failed before it compared (its server refused it) leaves the change
// to the next run, which follows at once and copies it. A report judged
// before any run of the profile starts queues one.
TEST_F(SyncManagerTest, AReportOvertakenByARunThatNeverComparedQueuesTheNextRun) {
  SftpSide side;
  test::TcpRelay relay(requirePort("VELTO_SFTP_PORT"));
  side.connection.host = "127.0.0.1";
  side.connection.port = relay.port();
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "saved.txt", "1");
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  manager().save(profile);
  const FolderChanges saved{{(side.local / "saved.txt").string()}};
  const auto overtaken = [&] {
    // The run is posted before the verdict can be.
    manager().folderChanged(profile.id, saved);
    manager().enqueue(profile.id);
  };

  overtaken();
  ASSERT_TRUE(runUntil([&] { return results_.size() == 1 && idle(); }));
  turnFor(std::chrono::milliseconds(300));  // the verdict arrives meanwhile
  EXPECT_EQ(started_.size(), 1u) << "a change the run saw queued another run";
  EXPECT_EQ(results_[0], "1 uploaded · 0 downloaded");

  // A later date than the first run's stamp, so that the change is plainly the local side's.
  const auto changeTo = [&](const std::string& bytes, int seconds) {
    writeFile(side.local / "saved.txt", bytes);
    std::filesystem::last_write_time(side.local / "saved.txt",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::seconds(seconds));
  };
  changeTo("22", 10);
  relay.refuse(true);
  // The server is back once the refused run has ended.
  QObject scope;  // goes before the relay
  QObject::connect(&manager(), &SyncManager::runningIDChanged, &scope, [&] {
    if (!manager().runningID()) relay.refuse(false);
  });
  overtaken();
  ASSERT_TRUE(runUntil([&] { return results_.size() == 3 && idle(); })) << "the change waits for another change";
  EXPECT_EQ(results_[1].rfind("Failed: ", 0), 0u) << results_[1];
  EXPECT_EQ(results_[2], "1 uploaded · 0 downloaded");
  EXPECT_EQ(readFile(side.remote / "saved.txt"), "22");
  turnFor(std::chrono::milliseconds(300));
  EXPECT_EQ(started_.size(), 3u);

  changeTo("333", 20);
  manager().folderChanged(profile.id, saved);
  ASSERT_TRUE(runUntil([&] { return results_.size() == 4 && idle(); }));
  EXPECT_EQ(started_, std::vector<Uuid>(4, profile.id));
  EXPECT_EQ(readFile(side.remote / "saved.txt"), "333");
}

// Which profiles have a watcher, brought in line at each save; a changed
// local folder moves the watcher at once.
TEST_F(SyncManagerTest, WatchersFollowDirectionSwitchAndFolder) {
  ScratchDir first("first"), second("second");
  SyncProfile profile = profileFor(Uuid(), first.str(), "/", SyncDirection::download);
  profile.watchesLocalFolder = true;
  struct Step {
    const char* name;
    std::function<void(SyncProfile&)> edit;
    std::optional<std::string> watched;
  };
  const Step steps[] = {
      {"download only", [](SyncProfile&) {}, std::nullopt},
      {"upload", [](SyncProfile& p) { p.direction = SyncDirection::upload; }, first.str()},
      {"both", [](SyncProfile& p) { p.direction = SyncDirection::both; }, first.str()},
      {"watch off", [](SyncProfile& p) { p.watchesLocalFolder = false; }, std::nullopt},
      {"on, other folder", [&](SyncProfile& p) { p.watchesLocalFolder = true, p.localFolder = second.str(); },
       second.str()},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.edit(profile);
    manager().save(profile);
    ASSERT_EQ(manager().watchers().count(profile.id), s.watched ? 1u : 0u);
    if (s.watched) {
      EXPECT_EQ(manager().watchers().at(profile.id)->path(), *s.watched);
    }
  }

  // A second profile on the same folder has a watcher of its own.
  SyncProfile twin = profileFor(Uuid(), second.str());
  twin.watchesLocalFolder = true;
  manager().save(twin);
  EXPECT_EQ(manager().watchers().size(), 2u);
  waitForWatcher(profile.id);
  waitForWatcher(twin.id);

  // The old folder's change comes first and would queue the profile first.
  writeFile(first / "old.txt", "1");
  writeFile(second / "new.txt", "1");
  runUntil([&] { return started_.size() == 2 && idle(); });
  EXPECT_EQ(std::set<Uuid>(started_.begin(), started_.end()), (std::set<Uuid>{profile.id, twin.id}));

  manager().remove(twin);
  EXPECT_EQ(manager().watchers().size(), 1u);
}

// A change made while the profile's own run goes on queues it once more
// after the run (the run may have compared the folder before the change);
// another profile on the same folder is queued at once.
TEST_F(SyncManagerTest, ChangesDuringTheOwnRunQueueOneFollowUp) {
  SilentServer silent;
  ConnectionProfile hanging("hanging", ProtocolType::ftp, "127.0.0.1", silent.port(), "user", false, "/", "");
  addConnection(hanging, "secret");
  ScratchDir local("shared");
  SyncProfile running = profileFor(hanging.id, local.str());
  running.watchesLocalFolder = true;
  SyncProfile other = profileFor(Uuid(), local.str());
  other.watchesLocalFolder = true;
  manager().save(running);
  manager().save(other);
  waitForWatcher(running.id);
  waitForWatcher(other.id);

  manager().enqueue(running.id);
  writeFile(local / "during.txt", "1");
  runUntil([&] { return manager().queue() == std::vector<Uuid>{other.id}; });
  // The running profile's own watcher reports the change too, while it runs,
  // and twice: still one follow-up. The waiting profile's watcher reports the
  // second change as well before the run ends (its first window is over, as
  // it was queued); a report that came after its run would be a new change.
  runUntil([&] { return manager().watchers().at(running.id)->deliveries() >= 1; });
  writeFile(local / "during-2.txt", "2");
  runUntil([&] {
    return manager().watchers().at(running.id)->deliveries() >= 2 &&
           manager().watchers().at(other.id)->deliveries() >= 2;
  });
  EXPECT_EQ(manager().runningID(), running.id);
  EXPECT_EQ(manager().queue(), std::vector<Uuid>{other.id});

  silent.close();
  // At least: one run too many shows as such, not as a wait that never ends.
  runUntil([&] { return started_.size() >= 3 && idle(); });
  EXPECT_EQ(started_, (std::vector<Uuid>{running.id, other.id, running.id}));
  ASSERT_TRUE(stored(running.id).lastResult);
  EXPECT_EQ(stored(running.id).lastResult->rfind("Failed: ", 0), 0u);
  turnFor(std::chrono::milliseconds(600));
  EXPECT_EQ(started_.size(), 3u);
}

// What a run writes in its own watched folder (downloaded files, made
// folders, the hidden part and lock files of a download that fails) never
// queues the profile again, though the watcher reports it after the run
// has ended.
TEST_F(SyncManagerTest, TheRunsOwnWritesQueueNoFurtherRun) {
  // Longer than what is left of a run after its downloads: the report comes after the run.
  const auto latency = std::chrono::milliseconds(1500);
  setTiming(latency);
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  struct Case {
    const char* name;
    bool unreadable;
    std::string result;
  };
  const Case cases[] = {
      {"downloads", false, "0 uploaded · 2 downloaded"},
      {"a server file that cannot be read", true, "Failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir local("own-writes");
    const std::filesystem::path remote = side.remote / test::uniqueName("case");
    std::filesystem::create_directory(remote);
    test::giveTo(requireEnv("VELTO_SFTP_OWNER"), remote);
    putOnServer(remote, "top.txt", "top");
    putOnServer(remote, "deeper/inner.txt", "inner");
    if (c.unreadable) ASSERT_EQ(::chmod((remote / "deeper/inner.txt").c_str(), 0), 0);
    SyncProfile profile = profileFor(side.connection.id, local.str(), remote.string(), SyncDirection::both);
    profile.watchesLocalFolder = true;
    manager().save(profile);
    waitForWatcher(profile.id);
    started_.clear();
    results_.clear();

    manager().enqueue(profile.id);
    runUntil([&] { return results_.size() == 1; });
    EXPECT_EQ(results_[0].rfind(c.result, 0), 0u) << results_[0];
    // The watcher has reported the run's writes, and a window more has passed.
    runUntil([&] { return manager().watchers().at(profile.id)->deliveries() >= 1; });
    turnFor(latency * 2);
    EXPECT_EQ(started_.size(), 1u);
    EXPECT_TRUE(idle());
    if (!c.unreadable) {
      EXPECT_EQ(readFile(local / "deeper/inner.txt"), "inner");
      // A user's change to a downloaded file is a change all the same.
      writeFile(local / "deeper/inner.txt", "edited");
      runUntil([&] { return results_.size() == 2 && idle(); });
      EXPECT_EQ(results_[1], "1 uploaded · 0 downloaded");
      EXPECT_EQ(readFile(remote / "deeper/inner.txt"), "edited");
    }
    runUntilIdle();
    manager().remove(profile);
  }
}

// A user's edit of a file the run downloaded that keeps its size and puts its
// date back (touch -r, cp -p, rsync -t --inplace; or an edit within the same
// tick of a coarse clock) is not the run's own write: it queues a run, which
// uploads it.
TEST_F(SyncManagerTest, AnEditThatKeepsSizeAndDateOfADownloadIsStillAChange) {
  const auto latency = std::chrono::milliseconds(300);
  setTiming(latency);
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  putOnServer(side.remote, "page.txt", "the server's text");
  // Long ago, so the download's own date tells the two copies apart.
  const timespec longAgo{::time(nullptr) - 3600, 0};
  const timespec serverTimes[2] = {longAgo, longAgo};
  ASSERT_EQ(::utimensat(AT_FDCWD, (side.remote / "page.txt").c_str(), serverTimes, 0), 0);
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string(), SyncDirection::both);
  profile.watchesLocalFolder = true;
  manager().save(profile);
  waitForWatcher(profile.id);

  manager().enqueue(profile.id);
  runUntil([&] { return results_.size() == 1 && idle(); });
  ASSERT_EQ(results_[0], "0 uploaded · 1 downloaded");
  runUntil([&] { return manager().watchers().at(profile.id)->deliveries() >= 1; });
  turnFor(latency * 3);
  ASSERT_EQ(results_.size(), 1u) << "the run's own download queues nothing";

  const std::filesystem::path page = side.local / "page.txt";
  const auto reported = manager().watchers().at(profile.id)->deliveries();
  struct stat before {};
  ASSERT_EQ(::stat(page.c_str(), &before), 0);
  test::writeFile(page, "THE SERVER'S TEXT");  // in place, the same size
  const timespec kept[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), kept, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(page.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);

  runUntil([&] { return manager().watchers().at(profile.id)->deliveries() > reported; });
  turnFor(latency);
  ASSERT_TRUE(results_.size() == 2 || !idle()) << "the edit was taken for the run's own write";
  runUntil([&] { return results_.size() == 2 && idle(); });
  EXPECT_EQ(results_[1], "1 uploaded · 0 downloaded");
  EXPECT_EQ(readFile(side.remote / "page.txt"), "THE SERVER'S TEXT");
  manager().remove(profile);
}

// A save made while the profile's own run uploads something else, after the
// run compared the folders: it reaches the server by the one follow-up run,
// with no further change. The run is slowed by a relay.
TEST_F(SyncManagerTest, ASaveDuringTheRunReachesTheServer) {
  SftpSide side;
  test::TcpRelay relay(requirePort("VELTO_SFTP_PORT"));
  side.connection.host = "127.0.0.1";
  side.connection.port = relay.port();
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "b.txt", "old");
  // Older than the sync's two-second tolerance for dates, as a file saved a while ago is.
  std::filesystem::last_write_time(side.local / "b.txt",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10));
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  manager().save(profile);
  manager().enqueue(profile.id);
  runUntil([&] { return results_.size() == 1 && idle(); });
  ASSERT_EQ(results_[0], "1 uploaded · 0 downloaded");

  writeFile(side.local / "a.bin", test::randomBytes(1024 * 1024, 3));  // before the watch: no report
  profile.watchesLocalFolder = true;
  manager().save(profile);
  waitForWatcher(profile.id);
  relay.limitRate(400 * 1024);
  bool saved = false;
  QObject::connect(&manager(), &SyncManager::progressChanged, [&] {
    if (!saved && manager().progress().rfind("Copying ", 0) == 0) {
      saved = true;
      writeFile(side.local / "b.txt", "new, longer");
    }
  });
  manager().enqueue(profile.id);
  runUntil([&] { return manager().watchers().at(profile.id)->deliveries() >= 1; });
  writeFile(side.local / "c.txt", "also new");
  runUntil([&] { return manager().watchers().at(profile.id)->deliveries() >= 2; });
  ASSERT_EQ(manager().runningID(), profile.id) << "the saves were meant to be reported while the run goes on";
  relay.limitRate(0);

  runUntil([&] { return results_.size() == 3 && idle(); });
  EXPECT_EQ(results_, (std::vector<std::string>{"1 uploaded · 0 downloaded", "1 uploaded · 0 downloaded",
                                                "2 uploaded · 0 downloaded"}));
  EXPECT_EQ(readFile(side.remote / "b.txt"), "new, longer");
  EXPECT_EQ(readFile(side.remote / "c.txt"), "also new");
  turnFor(std::chrono::milliseconds(600));
  EXPECT_EQ(results_.size(), 3u);
}

// A local folder that is a link to a folder is watched; links below it are
// not followed.
TEST_F(SyncManagerTest, ALinkedLocalFolderIsWatched) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  ScratchDir links("links"), outside("outside");
  std::filesystem::create_directory_symlink(side.local.path(), links / "site");
  std::filesystem::create_directory_symlink(outside.path(), side.local / "elsewhere");
  SyncProfile profile = profileFor(side.connection.id, (links / "site").string(), side.remote.string());
  profile.watchesLocalFolder = true;
  manager().save(profile);
  waitForWatcher(profile.id);

  writeFile(side.local / "new.txt", "through the link");
  runUntil([&] { return results_.size() == 1 && idle(); });
  EXPECT_EQ(readFile(side.remote / "new.txt"), "through the link");

  writeFile(outside / "not-watched.txt", "x");
  turnFor(std::chrono::milliseconds(600));
  EXPECT_EQ(results_.size(), 1u);
}

// A watched local folder missing when its watcher was made, or deleted and
// made again, is watched from the next scheduler pass on.
TEST_F(SyncManagerTest, AFolderThatAppearsLaterIsWatchedFromTheNextPass) {
  setTiming(std::chrono::milliseconds(200), std::chrono::milliseconds(300));
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  const std::filesystem::path folder = side.local / "mounted-later";
  SyncProfile profile = profileFor(side.connection.id, folder.string(), side.remote.string());
  profile.watchesLocalFolder = true;
  manager().save(profile);
  waitForWatcher(profile.id);
  EXPECT_FALSE(manager().watchers().at(profile.id)->isWatching());

  struct Step {
    const char* name;
    std::function<void()> before;
  };
  const Step steps[] = {
      {"made after the watcher", [] {}},
      {"deleted and made again",
       [&] {
         std::filesystem::remove_all(folder);
         runUntil([&] { return !manager().watchers().at(profile.id)->isWatching(); });
       }},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    runUntilIdle();  // a deleted folder is a change too
    std::filesystem::create_directory(folder);
    runUntil([&] { return manager().watchers().at(profile.id)->isWatching(); });
    const std::string name = "file" + std::to_string(n++) + ".txt";
    writeFile(folder / name, step.name);
    runUntil([&] { return std::filesystem::exists(side.remote / name) && idle(); });
    EXPECT_EQ(readFile(side.remote / name), step.name);
  }
}

// A profile that backs up the home folder: the application's own stores in
// it (which every run writes, and which the watcher reports after the run)
// and the paths that the global, connection and profile rules leave out
// never queue a run; a change of the user's still does.
TEST_F(SyncManagerTest, TheApplicationsOwnFilesAndIgnoredPathsQueueNoRun) {
  const auto latency = std::chrono::milliseconds(1000);
  setTiming(latency);
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  const std::filesystem::path home = requireEnv("HOME");
  writeFile(home / "notes.txt", "first");
  writeFile(home / "old.tmp", "to be deleted");
  preferences_->setGlobalIgnoreRules("*.log");
  preferences_->setIgnoreRules(side.connection.id, "scratch/");
  SyncProfile profile = profileFor(side.connection.id, home.string(), side.remote.string());
  profile.ignoreRules = "build/\n*.tmp";
  profile.watchesLocalFolder = true;
  manager().save(profile);
  waitForWatcher(profile.id);
  const auto deliveries = [&] { return manager().watchers().at(profile.id)->deliveries(); };

  manager().enqueue(profile.id);
  runUntil([&] { return results_.size() == 1 && idle(); });
  EXPECT_EQ(results_[0].find("Failed"), std::string::npos) << results_[0];
  EXPECT_EQ(readFile(side.remote / "notes.txt"), "first");
  EXPECT_FALSE(std::filesystem::exists(side.remote / "old.tmp"));
  // The run's state file and profile list, reported after it ended.
  runUntil([&] { return deliveries() >= 1; });
  turnFor(latency * 3);
  EXPECT_EQ(started_.size(), 1u) << "the run's own writes queued it again";

  const size_t before = deliveries();
  writeFile(AppFolders::transfersFolder() / "journal.json", "[]");
  writeFile(AppFolders::config() / "preferences.json", "{}");
  writeFile(AppFolders::cache() / "tmp/scratch-copy.txt", "scratch");
  writeFile(home / "build/out/app.o", "object");
  writeFile(home / "draft.tmp", "draft");
  writeFile(home / "debug.log", "log");
  writeFile(home / "scratch/idea.txt", "idea");
  std::filesystem::remove(home / "old.tmp");
  runUntil([&] { return deliveries() > before; });
  turnFor(latency * 2);
  EXPECT_EQ(started_.size(), 1u) << "a path left out queued a run";

  writeFile(home / "notes.txt", "second");
  runUntil([&] { return results_.size() == 2 && idle(); });
  EXPECT_EQ(readFile(side.remote / "notes.txt"), "second");
  for (const char* leftOut : {"build", "draft.tmp", "debug.log", "scratch"})
    EXPECT_FALSE(std::filesystem::exists(side.remote / leftOut)) << leftOut;
  turnFor(latency * 3);
  EXPECT_EQ(started_.size(), 2u);
}

// Which profiles the schedule finds due, against a fixed clock.
TEST_F(SyncManagerTest, DueTable) {
  const Date now = Date::fromUnix(1.8e9);
  tasks::Timing fixed;
  fixed.now = [now] { return now; };
  tasks::TimingOverride clock(fixed);
  auto minutesAgo = [&](double m) { return Date::fromUnix(now.unixTime() - m * 60.0); };
  struct Case {
    const char* name;
    int64_t interval;
    std::optional<Date> lastRun;
    bool due;
  };
  const Case cases[] = {
      {"no schedule, never ran", 0, std::nullopt, false},
      {"negative interval", -5, std::nullopt, false},
      {"never ran", 5, std::nullopt, true},
      {"10 min ago, interval 10", 10, minutesAgo(10), true},
      {"10 min ago, interval 11", 11, minutesAgo(10), false},
      {"9.99 min ago, interval 10", 10, minutesAgo(9.99), false},
      {"failed long ago", 1, minutesAgo(60), true},
      {"in the future", 1, minutesAgo(-60), false},
  };
  std::vector<SyncProfile> profiles;
  for (const Case& c : cases) {
    SyncProfile p = profileFor(Uuid(), "/nowhere");
    p.name = c.name;
    p.intervalMinutes = c.interval;
    p.lastRun = c.lastRun;
    profiles.push_back(p);
  }
  manager().setProfiles(profiles);
  manager().checkSchedules();
  std::set<std::string> due;
  if (manager().runningID()) due.insert(stored(*manager().runningID()).name);
  for (const Uuid& id : manager().queue()) due.insert(stored(id).name);
  for (const Case& c : cases) EXPECT_EQ(due.count(c.name), c.due ? 1u : 0u) << c.name;
  runUntilIdle();
}

// The scheduler's first pass comes at once after start-up.
TEST_F(SyncManagerTest, FirstSchedulerPassRunsAtOnce) {
  SyncProfile never = profileFor(Uuid(), "/nowhere");
  never.intervalMinutes = 30;
  writeFile(AppFolders::syncFolder() / "profiles.json", Json::array({never.toJson()}).dump());
  runUntil([&] { return stored(never.id).lastResult.has_value(); });
  EXPECT_EQ(stored(never.id).lastResult, missingConnection);
  runUntilIdle();
}

// Quitting stops a run that waits on a silent server at once, records no
// result for it, and starts nothing afterwards: not the queue, not an enqueue.
TEST_F(SyncManagerTest, AQuitStopsTheRunAndStartsNothing) {
  SilentServer silent;
  ConnectionProfile hanging("hanging", ProtocolType::ftp, "127.0.0.1", silent.port(), "user", false, "/", "");
  addConnection(hanging, "secret");
  ScratchDir local("quit");
  SyncProfile running = profileFor(hanging.id, local.str());
  SyncProfile waiting = profileFor(hanging.id, local.str());
  manager().save(running);
  manager().save(waiting);
  manager().enqueue(running.id);
  manager().enqueue(waiting.id);
  runUntil([&] { return manager().runningID() == running.id; });
  EXPECT_EQ(manager().queue(), std::vector<Uuid>{waiting.id});

  const auto quit = std::chrono::steady_clock::now();
  manager().stopForQuit();
  EXPECT_TRUE(manager().queue().empty());
  ASSERT_TRUE(runUntil([&] { return !manager().runningID(); }));
  // The connect would wait 20 s for the silent server; the stop does not.
  EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(10));
  manager().enqueue(waiting.id);
  EXPECT_FALSE(manager().runningID());
  EXPECT_TRUE(manager().queue().empty());
  EXPECT_FALSE(stored(running.id).lastResult);
  EXPECT_FALSE(stored(waiting.id).lastResult);
}

// A process killed while it writes a profile's state file leaves the old
// state or the new one, never a torn file: the next run reads a baseline
// (nothing is set aside as unreadable) and syncs.
TEST_F(SyncManagerTest, ARunAfterACrashDuringTheStateWriteFindsAReadableBaseline) {
  SftpSide side;
  addConnection(side.connection, requireEnv("VELTO_SFTP_PASSWORD"));
  writeFile(side.local / "a.txt", "alpha");
  SyncProfile profile = profileFor(side.connection.id, side.local.str(), side.remote.string());
  manager().save(profile);
  manager().enqueue(profile.id);
  runUntilIdle();
  ASSERT_EQ(stored(profile.id).lastResult, "1 uploaded · 0 downloaded");
  const std::filesystem::path stateFile = manager().store().stateFile(profile.id);
  const std::filesystem::path folder = stateFile.parent_path();
  auto unreadable = [&] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
        found.push_back(entry.path().filename());
    return found;
  };
  auto baselineSize = [&] { return SyncState::fromJson(Json::parse(readFile(stateFile))).baseline.size(); };
  const size_t smallSize = baselineSize();
  constexpr int filler = 60'000;

  for (int delay : {150, 400, 700, 1100, 1600}) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    std::string program = VELTO_STATE_WRITER_CHILD;
    std::string folderText = folder.string(), id = profile.id.text(), files = std::to_string(filler);
    std::vector<char*> args{program.data(), folderText.data(), id.data(), files.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, args.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
    size_t size = 0;
    ASSERT_NO_THROW(size = baselineSize());
    EXPECT_TRUE(size == smallSize || size == smallSize + filler) << size;
  }

  writeFile(side.local / "b.txt", "beta");
  manager().enqueue(profile.id);
  runUntilIdle();
  EXPECT_EQ(stored(profile.id).lastResult, "1 uploaded · 0 downloaded");
  EXPECT_EQ(readFile(side.remote / "b.txt"), "beta");
  EXPECT_TRUE(unreadable().empty()) << unreadable().front();
  const SyncState after = SyncState::fromJson(Json::parse(readFile(stateFile)));
  EXPECT_TRUE(after.baseline.count("a.txt") && after.baseline.count("b.txt"));
}
