/*
 * Tests a tab's folder comparison on real files, from reducing scopes and storing results up to
 * copying the newer files and the rescan that follows. A typical test plants files with fixed
 * dates on both sides, opens a ConnectionSession through ComparisonTabTest, queues a job with
 * compareFolders, run or copyNewer, and turns the event loop until that job has ended before it
 * looks at results or disk. Files must be planted before the session compares, and a stored
 * comparison must be written before the session is created. The session's saves reach the store
 * file later, so tests poll for them or flush first. Ignore rules and store files are found by the
 * profile's id, which the session and the helpers share.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QObject>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "SmallDisk.h"
#include "TabHosts.h"
#include "clients/LocalFileSystem.h"
#include "state/app/AppModel.h"
#include "state/rules/ComparisonScopes.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;
namespace fs = std::filesystem;

namespace {

// The two dates lie 100,000,000 seconds apart, more than three years, so a listing that rounds its
// times can't swap which side is newer. Tests that need a date in between, or just before, use
// small offsets such as older + 60 or older - 600.
constexpr time_t older = 1600000000;
constexpr time_t newer = 1700000000;

// Writes the file first and dates it afterwards, because a write sets the modification time to
// now. Missing parent folders are created, and a second call on the same path replaces the content
// and date, which is how tests change a file after a comparison.
void put(const fs::path& path, const std::string& bytes, time_t modified) {
  fs::create_directories(path.parent_path());
  writeFile(path, bytes);
  timespec times[2] = {{modified, 0}, {modified, 0}};
  // Flag 0 follows links, so this dates the file a link leads to; tests that date a link itself
  // pass AT_SYMLINK_NOFOLLOW. A failed ASSERT returns from put only, and the calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

using Host = velto::test::TabHost;

// Both sides of a comparison: what the listings settle, what only hashes
// settle, one-sided items and the three sources of ignore rules.
void plantTrees(const fs::path& local, const ServerFolder& server, const std::string& owner) {
  // The server's folder as a path on this machine's disk. The trees are written there directly and
  // not through the server, so the files must be given to the server's user once all of them
  // exist.
  const fs::path remote = server.path();
  // Both .gitignore files have 6 bytes and the same date, so the comparison takes them as the same
  // without hashing, although their text differs. plantedEntries relies on this and has no entry
  // for them; another length or date on one side would add one.
  put(local / ".gitignore", "*.log\n", older);
  put(remote / ".gitignore", "*.tmp\n", older);
  put(local / "same.txt", "same", older);
  put(remote / "same.txt", "same", older);
  put(local / "changed.txt", "AAAA", newer);  // same size: only the hashes tell
  put(remote / "changed.txt", "BBBB", older);
  put(local / "touched.txt", "equal", newer);  // same bytes, other date: hashed, same
  put(remote / "touched.txt", "equal", older);
  put(local / "local-only.txt", "l", older);
  put(remote / "remote-only.txt", "r", older);
  put(local / "notes.log", "local log", older);  // the local .gitignore
  put(remote / "cache.tmp", "tmp", older);       // the server's .gitignore
  put(local / "skip/x.txt", "x", older);         // the connection's rules
  put(remote / "old.bak", "bak", older);         // the global rules
  put(local / "img/a.png", "png", older);
  put(remote / "img/a.png", "png", older);
  put(local / "sub/s.txt", "s", older);
  put(remote / "sub/s.txt", "s", older);
  giveTo(owner, remote);
}

// What a comparison of plantTrees yields under the rules of setRules: ignored files and equal ones
// leave no entry. changed.txt has 4 bytes on both sides and differs by hash, with the later date
// on the local side. The entries carry no `seen`, so a test must reset that field in a real result
// before it compares the two.
std::map<std::string, ComparisonEntry> plantedEntries() {
  return {{"changed.txt", {ComparisonStatus::different, ComparisonSide::local}},
          {"local-only.txt", {ComparisonStatus::localOnly, std::nullopt}},
          {"remote-only.txt", {ComparisonStatus::remoteOnly, std::nullopt}}};
}

// The global rules belong to the shared Preferences and not to this connection, so they stay set
// after the test. A test that depends on having none sets them to an empty text itself.
void setRules(const ConnectionProfile& profile) {
  Preferences::standard().setGlobalIgnoreRules("*.bak");
  Preferences::standard().setIgnoreRules(profile.id, "skip/");
}

// Loads the file anew on each call and gives nothing while there is no file that loads. A save may
// still be on its way, so callers wait with runUntil or flush before they rely on the answer.
std::optional<ComparisonStore::Saved> stored(const ConnectionProfile& profile) {
  return ComparisonStore::load(profile.id);
}

// Runs a comparison of the panes' folders to its end.
void compareNow(ConnectionSession& session) {
  session.comparison().compareFolders();
  ASSERT_TRUE(runUntil([&] { return !session.comparison().isComparing(); }));
  // A comparison that finishes leaves the job list, so one that is still there has failed and its
  // message says why. The ASSERT ends only this helper, so a test that goes on to use the result
  // asserts result() itself.
  for (const auto& job : session.jobQueue().jobs())
    ASSERT_FALSE(job->isCompare()) << "a comparison stayed: " << job->state().message;
}

// An item made from its path: no name is passed and the size is 0. That is enough for lookups and
// uploads that go by path, but not for a check of size or date.
FileItem fileAt(const std::string& path, bool isDirectory = false) {
  return FileItem(path, std::nullopt, isDirectory, false, 0);
}

}  // namespace

// A scope is dropped when another one in the set lies above it, and "" lies above everything. The
// match stops at a slash: "img/icons" falls under "img", while "imgs" and "img-x" only begin with
// the same letters and stay.
TEST(ComparisonScopes, Reduction) {
  using Set = std::set<std::string>;
  struct Reduction {
    Set scopes, reduced;
  };
  const Reduction reductions[] = {
      {{"", "img"}, {""}},
      {{"img", "img/icons", "imgs"}, {"img", "imgs"}},
      {{"img", "img-x", "img/a/b"}, {"img", "img-x"}},
      {{}, {}},
      {{"a/b", "a/c"}, {"a/b", "a/c"}},
  };
  for (const auto& c : reductions) EXPECT_EQ(ComparisonScopes::reduce(c.scopes), c.reduced);
}

TEST(ComparisonStore, TheFileTableSavesAndRemoval) {
  FolderComparison comparison("/l", "/r");
  comparison.entries["a/b/c.txt"] = ComparisonEntry{ComparisonStatus::different, ComparisonSide::remote};
  HashCache::Map hashes{{"/r/a/b/c.txt|3|0.0", std::string(64, 'b')}};
  struct Case {
    std::string label;
    std::optional<std::string> text;  // nothing: no file
    bool loads;
    bool hasComparison;
  };
  const std::string withBoth = ComparisonStore::encode(comparison, hashes).dump();
  // The "hashes" key decides whether a file loads. A missing or null comparison still gives the
  // hashes, while a valid comparison without hashes counts as nothing stored, as do cut-off JSON
  // and an empty file.
  const std::vector<Case> cases{
      {"none", std::nullopt, false, false},
      {"comparison and hashes", withBoth, true, true},
      {"hashes only", Json{{"hashes", HashCache::toJson(hashes)}}.dump(), true, false},
      {"comparison null", Json{{"comparison", nullptr}, {"hashes", HashCache::toJson(hashes)}}.dump(), true, false},
      {"no hashes", Json{{"comparison", comparison.toJson()}}.dump(), false, false},
      {"not JSON", "{\"hashes\": {", false, false},
      {"empty", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new Uuid differs from the ones before it, so each case has its own file name and the
    // "none" case really finds no file.
    Uuid id;
    if (c.text) writeFile(ComparisonStore::url(id), *c.text);
    auto saved = ComparisonStore::load(id);
    ASSERT_EQ(saved.has_value(), c.loads);
    if (!saved) continue;
    EXPECT_EQ(saved->hashes, hashes);
    EXPECT_EQ(saved->comparison.has_value(), c.hasComparison);
    if (c.hasComparison) EXPECT_EQ(*saved->comparison, comparison);
  }

  // The name is the upper-case id and ".json"; "hashes" is written also when empty.
  Uuid id;
  fs::path file = ComparisonStore::url(id);
  EXPECT_EQ(file.parent_path(), AppFolders::comparisonsFolder());
  std::string upper = id.text();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  EXPECT_EQ(file.filename().string(), upper + ".json");
  EXPECT_EQ(upper.size(), 36u);
  auto cache = std::make_shared<HashCache>();
  // Nothing to save but an empty cache still makes a file: the result is an object with an empty
  // "hashes" and no "comparison" key. Only after flush is the file sure to be there to read.
  ComparisonStore::save(std::nullopt, cache, id);
  ComparisonStore::flush();
  EXPECT_EQ(JsonFile::loadJson(file).value(), (Json{{"hashes", Json::object()}}));
  // Saves land in the order they were made.
  cache->store(std::string(64, 'c'), "/r/x|1|0.0");
  // The two saves differ only in the comparison. If they landed in the other order, the comparison
  // would be back in the file; in the right order it is gone and the hash stored just before
  // remains.
  ComparisonStore::save(comparison, cache, id);
  ComparisonStore::save(std::nullopt, cache, id);
  ComparisonStore::flush();
  auto last = ComparisonStore::load(id);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->comparison);
  EXPECT_EQ(last->hashes, cache->snapshot());

  ComparisonStore::remove(id);
  EXPECT_FALSE(fs::exists(file));
  ComparisonStore::remove(id);  // nothing there: no error
}

TEST(PerConnectionIgnoreRules, KeysAreTheUpperCaseIdAndAnEmptyTextIsKept) {
  Preferences& prefs = Preferences::standard();
  Uuid never, empty, lower;
  prefs.setIgnoreRules(empty, "");
  std::string lowerKey = PreferenceKey::ignoreRules(lower);
  // The key is a 12-character prefix followed by the 36 characters of the id, 48 in all as the
  // last line checks. Only the part after the prefix is lowered, so the key differs from the real
  // one in nothing but the case of the id.
  std::transform(lowerKey.begin() + 12, lowerKey.end(), lowerKey.begin() + 12,
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  prefs.setString(lowerKey, "*.o");
  // ignoreRules gives an empty text both for rules never saved and for rules saved empty, so the
  // text alone can't tell them apart. `stored` is checked through value(), which has something
  // only when the upper-case key is in the file.
  struct Case {
    std::string label;
    Uuid id;
    std::string rules;
    bool stored;
  };
  const Case cases[] = {
      {"never saved", never, "", false},
      {"saved empty", empty, "", true},
      {"stored under the lower-case id", lower, "", false},
  };
  // Flushed first, because the second Preferences object reads the file and knows nothing of what
  // the first one holds in memory.
  prefs.flush();
  Preferences reread(Preferences::defaultFile());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(reread.ignoreRules(c.id), c.rules);
    EXPECT_EQ(reread.value(PreferenceKey::ignoreRules(c.id)).has_value(), c.stored);
  }
  EXPECT_EQ(PreferenceKey::ignoreRules(never).size(), 48u);
}

namespace {

// Runs until `job` has ended.
bool runUntilEnded(const std::shared_ptr<TransferJob>& job) {
  // Ended means finished, failed or cancelled, so callers must still check which it was. The
  // result is false when runUntil gives up with the job still active.
  return runUntil([&] { return !job->state().isActive(); });
}

// The set-up of the tab tests: a folder on the server and a local one, both
// named after the test, and the tab on them once the test opens it; the tab
// is closed at the end.
class ComparisonTabTest {
 protected:
  explicit ComparisonTabTest(Host server)
      : host(std::move(server)), folder(host.root, host.owner, testName()), local(testName()) {}
  // There is no session when the test never opened one or failed before it did.
  ~ComparisonTabTest() {
    if (session) session->close();
  }

  // The trees of plantTrees, with the ignore rules of the connection and the
  // global ones.
  void plant() {
    plantTrees(local.path(), folder, host.owner);
    setRules(host.profile);
  }
  // How the server names the folder.
  std::string serverFolder() const { return host.serverPath(folder); }
  // The connection's profile with its local folder at `localFolder`.
  ConnectionProfile profileAt(const std::string& localFolder) const {
    // The copy keeps the id of host.profile, so a session made from it finds the ignore rules and
    // the store file that setRules and store wrote under that id.
    auto profile = host.profile;
    profile.localFolder = localFolder;
    return profile;
  }

  // Opens the tab on the folders and waits for both listings.
  ConnectionSession& open() { return open(local.str(), serverFolder()); }
  ConnectionSession& open(const std::string& localFolder, const std::string& remotePath) {
    session = openSession(host, localFolder, remotePath);
    return *session;
  }
  ConnectionSession& openAndCompare() {
    compareNow(open());
    return *session;
  }
  // The same with the folders as the panes name them on the FTP server,
  // ending with "/": the comparison's roots do too.
  ConnectionSession& openWithFtpSlashesAndCompare() {
    // On a host that isn't chrooted the slash is empty, and this does the same as openAndCompare.
    // On the chrooted one both roots end with "/", so code that joins or compares paths must cope
    // with a slash too many.
    const std::string slash = host.chrooted ? "/" : "";
    compareNow(open(local.str() + slash, serverFolder() + slash));
    return *session;
  }
  // Opens the tab without waiting for anything: what it knows at once, it
  // loaded from the store file.
  ConnectionSession& start(const std::string& localFolder, const std::string& remotePath) {
    auto profile = profileAt(localFolder);
    // Takes the place of the session held before; a test that restarts the tab closes the old one
    // first. The store file must be complete by now, since the session reads it while it is being
    // created.
    session = ConnectionSession::create(profile, host.password, connected(profile, host.password), remotePath);
    return *session;
  }
  // A job that runs until `release` completes, so that the jobs after it wait.
  std::shared_ptr<TransferJob> holdTheQueue(tasks::Completion<bool>& release) {
    // The job waits on `release` by reference, so the caller's object must live until the job has
    // ended. The queue runs one job at a time, so what is queued next stays waiting until
    // release.complete is called.
    return session->jobQueue().enqueue("blocker", {}, nullptr,
                                       [&release](TransferJob&) -> tasks::Async<void> { co_await release; });
  }
  // Copies the newer files on `pane`'s side and runs until the copy has
  // ended; null, with a failure, when none was queued or it didn't end.
  std::shared_ptr<TransferJob> copyNewerToTheEnd(FilePane& pane) {
    // Remembered because the list can still hold earlier jobs, such as a failed copy. If the last
    // job is the same after copyNewer, nothing was queued, and waiting for that old job would look
    // like success.
    const std::shared_ptr<TransferJob> last =
        session->jobQueue().jobs().empty() ? nullptr : session->jobQueue().jobs().back();
    session->comparison().copyNewer(pane);
    if (session->jobQueue().jobs().empty() || session->jobQueue().jobs().back() == last) {
      ADD_FAILURE() << "no copy was queued";
      return nullptr;
    }
    // Taken before the event loop turns again. Once the copy has ended, a rescan can be queued
    // behind it, and the last job would then be that comparison.
    auto job = session->jobQueue().jobs().back();
    if (!runUntilEnded(job)) {
      ADD_FAILURE() << "the copy didn't end";
      return nullptr;
    }
    return job;
  }
  // Stores `comparison` as an earlier run of the connection would have.
  void store(const FolderComparison& comparison) const {
    // Written straight to the file and with no hashes, so it is there when the call returns. It
    // must come before start, because a session that already exists doesn't see it.
    JsonFile::write(ComparisonStore::url(host.profile.id), ComparisonStore::encode(comparison, {}));
  }

  // Declared before folder, whose constructor reads host.root and host.owner: members are
  // initialised in the order they are declared.
  Host host;
  ServerFolder folder;
  ScratchDir local;
  // Declared last and so destroyed first, while the folders it works on still exist.
  std::shared_ptr<ConnectionSession> session;

 private:
  // Static, because the constructor calls it before any member exists.
  static std::string testName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test is named like "Name/sshd" and keeps only "Name". Without a slash find
    // gives npos, and substr then returns the whole name.
    return name.substr(0, name.find('/'));  // no server's suffix
  }
};

// The parameter is a function and not a Host, so the host is made when a test's fixture is built
// and not while the tests are being registered.
class FolderComparisonTab : public ::testing::TestWithParam<Host (*)()>, protected ComparisonTabTest {
 protected:
  FolderComparisonTab() : ComparisonTabTest(GetParam()()) {}
};

// Runs once, on sshd. Its tests use folder.str() as the server's path; tests that also run on the
// chrooted server must go through serverFolder(), since that server names the folder differently.
class FolderComparisonInATab : public ::testing::Test, protected ComparisonTabTest {
 protected:
  FolderComparisonInATab() : ComparisonTabTest(sshdHost()) {}
};

}  // namespace

TEST_P(FolderComparisonTab, CompareComesAndGoesAndStoresEntriesAndHashes) {
  plant();
  open();
  ASSERT_FALSE(session->transfersPanelOpen());

  // Queues the job and opens the panel before it returns, so the checks that follow need no turn
  // of the event loop.
  session->comparison().compareFolders();
  ASSERT_EQ(session->jobQueue().jobs().size(), 1u);
  auto job = session->jobQueue().jobs()[0];
  EXPECT_EQ(job->title(), "Comparing folders");
  EXPECT_TRUE(job->isCompare());
  EXPECT_TRUE(job->touched().empty());
  EXPECT_TRUE(session->comparison().isComparing());
  EXPECT_TRUE(session->transfersPanelOpen());
  // Set because this comparison opened the panel itself. When the panel is open already the flag
  // stays false, and the panel then stays open at the end.
  EXPECT_TRUE(session->closePanelAfterCompare());
  session->comparison().compareFolders();
  EXPECT_EQ(session->jobQueue().jobs().size(), 1u) << "a second Compare queues nothing";

  // Either end stops the wait: a comparison that succeeds leaves the list, while a failed one
  // stays there inactive. Without the second condition a failure would show only as a timeout and
  // not with its message.
  ASSERT_TRUE(runUntil([&] { return session->jobQueue().jobs().empty() || !job->state().isActive(); }));
  ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  ASSERT_TRUE(runUntil([&] { return session->jobQueue().jobs().empty(); }));
  EXPECT_FALSE(session->transfersPanelOpen()) << "the panel closes again";
  EXPECT_FALSE(session->closePanelAfterCompare());

  ASSERT_TRUE(session->comparison().result());
  const FolderComparison& comparison = *session->comparison().result();
  EXPECT_EQ(comparison.localRoot(), local.str());
  EXPECT_EQ(comparison.remoteRoot(), serverFolder());
  // A copy, so that `seen` can be checked and then cleared for the match with plantedEntries. The
  // session's own result keeps it and is compared whole with the store file below.
  auto entries = comparison.entries;
  for (auto& [path, entry] : entries) {
    EXPECT_TRUE(entry.seen) << path << ": what the comparison saw is recorded";
    entry.seen.reset();
  }
  EXPECT_EQ(entries, plantedEntries());
  EXPECT_EQ(session->comparison().differingPaths(),
            (std::unordered_set<std::string>{"changed.txt", "local-only.txt", "remote-only.txt"}));
  EXPECT_EQ(session->comparison().active(), &comparison);
  // Only the server files of the same size were hashed: changed.txt and touched.txt.
  HashCache::Map hashes = session->comparison().hashCache().snapshot();
  EXPECT_EQ(hashes.size(), 2u);

  ASSERT_TRUE(runUntil([&] {
    auto saved = stored(session->profile());
    return saved && saved->comparison == comparison && saved->hashes == hashes;
  })) << "the store file holds the entries and hashes";
}

TEST_P(FolderComparisonTab, CopyNewerCopiesOnlyTheActiveSidesNewerFilesUnderThePanesFolder) {
  tasks::Timing quick;
  quick.progressPoll = 5ms;
  // Progress is read every 5 ms, so a fraction counted in bytes would show up between the steps
  // while the 3 MiB and 9 MiB files are copied.
  tasks::TimingOverride timing(quick);
  const fs::path remote = folder.path();
  // Three server files newer, of very different sizes; two local files newer.
  const std::string d1 = randomBytes(1000, 1), d2 = randomBytes(3 << 20, 2), d3 = randomBytes(9 << 20, 3);
  put(remote / "d1.bin", d1, newer);
  put(remote / "d2.bin", d2, newer);
  put(remote / "d3.bin", d3, newer);
  put(local / "d1.bin", "old", older);
  put(local / "d2.bin", "old", older);
  put(local / "d3.bin", "old", older);
  put(local / "up1.txt", "local newer one", newer);
  put(remote / "up1.txt", "server", older);
  put(local / "sub/up2.txt", "local newer two", newer);
  put(remote / "sub/up2.txt", "server", older);
  giveTo(host.owner, remote);
  openWithFtpSlashesAndCompare();
  ASSERT_TRUE(session->comparison().result());
  EXPECT_EQ(session->comparison().newerFiles(session->remote()),
            (std::vector<std::string>{"d1.bin", "d2.bin", "d3.bin"}));
  EXPECT_EQ(session->comparison().newerFiles(session->local()), (std::vector<std::string>{"sub/up2.txt", "up1.txt"}));

  session->comparison().copyNewer(session->remote());
  auto job = session->jobQueue().jobs().back();
  EXPECT_EQ(job->title(), "Copying 3 newer files to this computer");
  // The false stands for this computer's side. The folder comes without the final slash that the
  // roots have on the FTP server, and the rescan must still match the two.
  EXPECT_EQ(job->touched(), (std::vector<TransferJob::Touched>{{false, local.str()}}));
  // Starts with the fraction before any file is done, and the slot adds each later one. With three
  // files only 0, 1/3, 2/3 and 1 may appear, although the files hold 1,000 bytes, 3 MiB and 9 MiB.
  std::vector<double> fractions{job->fraction()};
  QObject::connect(job.get(), &TransferJob::fractionChanged, job.get(), [&] { fractions.push_back(job->fraction()); });
  ASSERT_TRUE(runUntilEnded(job));
  ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  for (double f : fractions)
    EXPECT_TRUE(f == 0 || std::abs(f - 1.0 / 3) < 1e-9 || std::abs(f - 2.0 / 3) < 1e-9 || f == 1)
        << "counted in files, not bytes: " << f;
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1);
  EXPECT_EQ(readFile(local / "d1.bin"), d1);
  EXPECT_EQ(readFile(local / "d2.bin"), d2);
  EXPECT_EQ(readFile(local / "d3.bin"), d3);
  EXPECT_EQ(readFile(local / "up1.txt"), "local newer one") << "newer on the other side: left alone";
  EXPECT_EQ(readFile(remote / "up1.txt"), "server");

  // Only below the local pane's folder: sub/up2.txt, not up1.txt.
  ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
  session->local().navigate(local.str() + "/sub");
  ASSERT_TRUE(runUntil([&] { return showsListingOf(session->local()); }));
  session->comparison().copyNewer(session->local());
  auto upload = session->jobQueue().jobs().back();
  EXPECT_EQ(upload->title(), "Copying 1 newer file to the server");
  ASSERT_TRUE(runUntilEnded(upload));
  ASSERT_EQ(upload->state(), TransferJob::State::finished()) << upload->state().message;
  EXPECT_EQ(readFile(remote / "sub/up2.txt"), "local newer two") << "the server's bytes equal the local ones";
  EXPECT_EQ(readFile(remote / "up1.txt"), "server");

  // The copied folders are compared again once the queue is idle, also when
  // the roots end in "/" and the touched folders do not.
  ASSERT_TRUE(runUntil([&] {
    // isComparing is also false in the moment before the rescan is queued, so it isn't enough to
    // wait for that. The copied names must have left the entries as well, one for each direction
    // of copying.
    return !session->comparison().isComparing() && session->comparison().result() &&
           !session->comparison().result()->entries.contains("d2.bin") &&
           !session->comparison().result()->entries.contains("sub/up2.txt");
  }));
  // up1.txt was copied in neither direction: it wasn't newer on the server, and it lay outside sub
  // when the local side was copied.
  EXPECT_TRUE(session->comparison().result()->entries.contains("up1.txt"));
}

INSTANTIATE_TEST_SUITE_P(Servers, FolderComparisonTab, ::testing::Values(&sshdHost, &pureFtpdHost),
                         [](const auto& info) { return info.index == 0 ? "sshd" : "pureftpd"; });

TEST_F(FolderComparisonInATab, ACompareWhileOneWaitsQueuesNothingAndAnUploadRescansItsFolder) {
  plant();
  open();
  tasks::Completion<bool> release;
  auto blocker = holdTheQueue(release);
  session->comparison().compareFolders();
  auto waiting = session->jobQueue().jobs().back();
  ASSERT_TRUE(waiting->isCompare());
  EXPECT_EQ(waiting->state().kind, Kind::waiting);
  EXPECT_FALSE(session->closePanelAfterCompare()) << "the panel was open already";
  // run gives null while a comparison is waiting and not only while one is running, so no second
  // one can line up behind it.
  EXPECT_EQ(session->comparison().run(local.str(), folder.str(), {""}, true), nullptr);
  session->comparison().compareFolders();
  EXPECT_EQ(session->jobQueue().jobs().size(), 2u);
  release.complete(true);
  ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
  ASSERT_TRUE(session->comparison().result());
  EXPECT_TRUE(session->transfersPanelOpen());

  // Unknown to the comparison: a file in sub (to be rescanned) and one at the root (not).
  put(local / "sub/fresh.txt", "fresh", older);
  put(local / "outside.txt", "outside", older);
  put(local / "sub/up.txt", "up", older);
  // The upload goes to sub, so that is the folder to compare again. up.txt is on the local side
  // before the upload starts, and the rescan then finds it equal on both sides.
  session->transfers().transfer({fileAt((local / "sub/up.txt").string())}, session->local(), session->remote(),
                                folder.str() + "/sub");
  auto upload = session->jobQueue().jobs().back();
  ASSERT_TRUE(runUntilEnded(upload));
  ASSERT_EQ(upload->state(), TransferJob::State::finished()) << upload->state().message;
  // Checked with no turn of the event loop in between: the rescan must already be queued when the
  // upload is seen to have ended.
  ASSERT_TRUE(session->comparison().isComparing()) << "a second comparison follows the upload";
  EXPECT_EQ(session->jobQueue().jobs().back()->title(), "Comparing folders");
  ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
  ASSERT_TRUE(session->comparison().result());
  // A copy that isn't const, because operator[] needs one. For a missing path it adds an empty
  // entry here and leaves the session's result as it was.
  auto entries = session->comparison().result()->entries;
  EXPECT_EQ(entries["sub/fresh.txt"].status, ComparisonStatus::localOnly);
  EXPECT_EQ(entries["sub/fresh.txt"].newer, std::nullopt);
  EXPECT_FALSE(entries.contains("sub/up.txt")) << "uploaded: the same on both sides";
  EXPECT_FALSE(entries.contains("outside.txt")) << "outside the scope of the rescan";
  EXPECT_TRUE(entries.contains("changed.txt")) << "entries outside the scope stay";
  // The folder counts as different through sub/fresh.txt below it, so a change deep in a tree
  // shows on the folders above it.
  EXPECT_TRUE(session->comparison().isDiffering(fileAt((local / "sub").string(), true), session->local()));
}

TEST_F(FolderComparisonInATab, ARefreshComparesThePanesFoldersReduced) {
  for (const fs::path& root : {local.path(), folder.path()})
    for (const char* file : {"img/icons/i.png", "img/b.png", "docs/d.txt", "top.txt"}) put(root / file, file, older);
  giveTo(host.owner, folder.path());
  // Clears the global rules an earlier test may have left in the shared Preferences; otherwise the
  // request's rules would hold more than the line break expected below.
  Preferences::standard().setGlobalIgnoreRules("");
  openAndCompare();
  std::vector<TabComparison::Request> requests;
  // Replaces the work of the comparison jobs by one that only notes its request. No tree is read,
  // so each case checks just which scopes were asked for.
  session->comparison().setWork([&](TransferJob&, TabComparison::Request request) -> tasks::Async<void> {
    requests.push_back(request);
    co_return;
  });
  struct Case {
    std::string local, remote;  // below the roots; "^" is the server root's parent
    std::optional<std::set<std::string>> scopes;
  };
  // The scopes are the two panes' folders below the roots, reduced. With "img" and "img/icons"
  // only "img" is left, while "docs" and "img" both stay because neither contains the other. A
  // pane outside its root means no comparison at all.
  const Case cases[] = {
      {"", "img/icons", std::set<std::string>{""}},
      {"img", "img/icons", std::set<std::string>{"img"}},
      {"img/icons", "img/icons", std::set<std::string>{"img/icons"}},
      {"docs", "img", std::set<std::string>{"docs", "img"}},
      {"docs", "^", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local + " | " + c.remote);
    requests.clear();
    session->local().navigate(c.local.empty() ? local.str() : local.str() + "/" + c.local);
    std::string remote = c.remote == "^" ? folder.path().parent_path().string() : folder.str() + "/" + c.remote;
    session->remote().navigate(remote);
    // Both listings are awaited before the rescan is asked for, so each case starts with two panes
    // that show the folders it names.
    ASSERT_TRUE(runUntil([&] { return showsListingOf(session->local()) && showsListingOf(session->remote()); }));
    session->comparison().rescanAfterChange();
    if (!c.scopes) {
      EXPECT_FALSE(session->comparison().isComparing()) << "the remote pane left the comparison's root";
      continue;
    }
    ASSERT_TRUE(runUntil([&] { return requests.size() == 1 && !session->comparison().isComparing(); }));
    EXPECT_EQ(requests[0].scopes, *c.scopes);
    EXPECT_FALSE(requests[0].full);
    EXPECT_EQ(requests[0].rules, "\n") << "no global and no connection rules: one line break";
  }
}

TEST_F(FolderComparisonInATab, ADeletedDirtyFolderFallsBackToTheWholeTree) {
  plant();
  openAndCompare();
  fs::remove_all(folder.path() / "sub");
  put(local / "outside.txt", "outside", older);
  // Asks for sub alone, as a rescan after a change would. The server no longer has that folder,
  // and outside.txt, which lies beside it, can only turn up if more than sub was compared.
  auto job = session->comparison().run(local.str(), folder.str(), {"sub"}, false);
  ASSERT_TRUE(job);
  ASSERT_TRUE(runUntilEnded(job));
  EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  ASSERT_TRUE(session->comparison().result());
  auto entries = session->comparison().result()->entries;
  // A folder found on one side only gets an entry of its own, in addition to the entries of the
  // files in it.
  EXPECT_EQ(entries["sub"].status, ComparisonStatus::localOnly);
  EXPECT_EQ(entries["sub/s.txt"].status, ComparisonStatus::localOnly);
  EXPECT_TRUE(entries.contains("outside.txt")) << "the whole tree was compared";
  EXPECT_TRUE(entries.contains("changed.txt"));
}

TEST_F(FolderComparisonInATab, ClearDuringAPartialCompareDropsItsResultDuringAWholeOneNot) {
  plant();
  openAndCompare();
  ASSERT_TRUE(runUntil([&] { return stored(session->profile()) && stored(session->profile())->comparison; }));
  const HashCache::Map hashes = session->comparison().hashCache().snapshot();
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "whole" : "partial");
    session->comparison().compareFolders();  // a comparison for the partial case to drop
    ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
    // Both cases cover the whole tree with the scope ""; only `full` differs. A whole comparison
    // builds a new result and survives clear, while a partial one updates the comparison that
    // clear has just taken away, so its result is dropped.
    auto job = session->comparison().run(local.str(), folder.str(), {""}, full);
    ASSERT_TRUE(job);
    // With nothing else queued the job starts at once, so clear really falls into the middle of a
    // running comparison and not before it.
    ASSERT_EQ(job->state().kind, Kind::running);
    session->comparison().clear();
    EXPECT_FALSE(session->comparison().result());
    EXPECT_TRUE(session->comparison().differingPaths().empty());
    ASSERT_TRUE(runUntilEnded(job));
    EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
    EXPECT_EQ(session->comparison().result().has_value(), full);
    if (!full) {
      ASSERT_TRUE(runUntil([&] { return stored(session->profile()) && !stored(session->profile())->comparison; }));
      EXPECT_EQ(stored(session->profile()).value().hashes, hashes) << "the file keeps only the hashes";
    }
  }
}

TEST_F(FolderComparisonInATab, AfterARestartTheDifferencesAreKnownAtOnceAndClearKeepsTheHashes) {
  plant();
  openAndCompare();
  ASSERT_TRUE(session->comparison().result());
  const FolderComparison comparison = *session->comparison().result();
  const HashCache::Map hashes = session->comparison().hashCache().snapshot();
  // The file must hold this comparison before the tab is closed, since the next session knows only
  // what it reads from there.
  ASSERT_TRUE(runUntil([&] { return stored(host.profile) && stored(host.profile)->comparison == comparison; }));
  session->close();

  auto& again = start(local.str(), folder.str());
  // Before any listing or comparison has run.
  ASSERT_TRUE(again.comparison().result());
  EXPECT_EQ(*again.comparison().result(), comparison);
  EXPECT_EQ(again.comparison().hashCache().snapshot(), hashes);
  struct Lookup {
    std::string relative;
    bool remoteSide;
    bool isDirectory;
    bool differing, newerHere, changed;
  };
  // isNewer depends on the side: changed.txt is newer locally and not on the server, though it
  // differs and is changed on both. A file found on one side only differs, but is neither newer
  // nor changed, because it has no counterpart.
  const Lookup lookups[] = {
      {"changed.txt", false, false, true, true, true},      {"changed.txt", true, false, true, false, true},
      {"same.txt", false, false, false, false, false},      {"local-only.txt", false, false, true, false, false},
      {"remote-only.txt", true, false, true, false, false},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.relative + (l.remoteSide ? " (server)" : " (local)"));
    FilePane& pane = l.remoteSide ? again.remote() : again.local();
    FileItem item = fileAt((l.remoteSide ? folder.str() : local.str()) + "/" + l.relative, l.isDirectory);
    EXPECT_EQ(again.comparison().isDiffering(item, pane), l.differing);
    EXPECT_EQ(again.comparison().isNewer(item, pane), l.newerHere);
    EXPECT_EQ(again.comparison().isChangedFile(item, pane), l.changed);
  }
  again.comparison().clear();
  ASSERT_TRUE(runUntil([&] { return stored(host.profile) && !stored(host.profile)->comparison; }));
  EXPECT_EQ(stored(host.profile).value().hashes, hashes);
  // The comparison's key is gone from the file, not kept with null, though load would accept
  // either.
  EXPECT_EQ(JsonFile::loadJson(ComparisonStore::url(host.profile.id)).value().size(), 1u) << "only \"hashes\"";
}

// The quit's last step writes what the tab saved just before: no turn of the
// event loop comes between the save and the end of the process.
TEST_F(FolderComparisonInATab, AComparisonSavedJustBeforeAQuitIsOnDiskAfterwards) {
  plant();
  openAndCompare();
  ASSERT_TRUE(session->comparison().result());
  const FolderComparison comparison = *session->comparison().result();
  AppModel::flushStores();
  ASSERT_TRUE(stored(host.profile));
  EXPECT_EQ(stored(host.profile)->comparison, comparison);

  // With the file removed, the one read below can only come from the save that clear makes.
  // Otherwise an older file with the same hashes could hide a lost save.
  ComparisonStore::remove(host.profile.id);
  session->comparison().clear();
  AppModel::flushStores();
  auto saved = stored(host.profile);
  ASSERT_TRUE(saved) << "the save made just before the quit is lost";
  EXPECT_FALSE(saved->comparison);
  EXPECT_EQ(saved->hashes, session->comparison().hashCache().snapshot());
}

TEST_F(FolderComparisonInATab, LookupsAndNewerFilesFollowThePanesFolders) {
  fs::create_directories(local / "img/x");
  FolderComparison comparison(local.str(), "/var/www");
  // Only the paths, the status and the newer side matter to the lookups, so `seen` is left out.
  // "css" stands for a folder, which the lookup below tells by the item's isDirectory.
  comparison.entries = {{"img/a.png", {ComparisonStatus::different, ComparisonSide::local}},
                        {"img/x/b.png", {ComparisonStatus::different, ComparisonSide::local}},
                        {"index.html", {ComparisonStatus::different, ComparisonSide::local}},
                        {"css", {ComparisonStatus::different, ComparisonSide::remote}},
                        {"r.txt", {ComparisonStatus::different, ComparisonSide::remote}}};
  store(comparison);
  // The local disk stands in for the server: only the paths matter here.
  session = ConnectionSession::create(profileAt(local.str()), host.password, std::make_shared<LocalFileSystem>("/"),
                                      "/var/www");
  // The folders above a differing path are added to the set: img/x/b.png brings in "img/x" and
  // "img", which have no entries of their own. Names directly below the root add nothing more.
  EXPECT_EQ(
      session->comparison().differingPaths(),
      (std::unordered_set<std::string>{"img", "img/a.png", "img/x", "img/x/b.png", "index.html", "css", "r.txt"}));
  EXPECT_FALSE(session->comparison().isChangedFile(fileAt("/var/www/css", true), session->remote()))
      << "a folder never is";
  EXPECT_TRUE(session->comparison().isNewer(fileAt("/var/www/r.txt"), session->remote()));
  EXPECT_FALSE(session->comparison().isNewer(fileAt(local.str() + "/r.txt"), session->local()));
  // "/var/wwwroot" begins with the text of the root "/var/www" but doesn't lie in it. A plain
  // prefix test would find a relative path here; the match has to end at a slash.
  EXPECT_FALSE(session->comparison().isDiffering(fileAt("/var/wwwroot/r.txt"), session->remote()));
  EXPECT_EQ(session->comparison().newerFiles(session->local()),
            (std::vector<std::string>{"img/a.png", "img/x/b.png", "index.html"}));
  // No wait for the listing: newerFiles goes by the pane's path, which navigate changes at once.
  session->local().navigate(local.str() + "/img");
  EXPECT_EQ(session->comparison().newerFiles(session->local()), (std::vector<std::string>{"img/a.png", "img/x/b.png"}));
  session->local().navigate("/tmp");
  EXPECT_EQ(session->comparison().active(), nullptr) << "the local pane left the root";
  EXPECT_TRUE(session->comparison().newerFiles(session->local()).empty());
  size_t jobs = session->jobQueue().jobs().size();
  session->comparison().copyNewer(session->local());
  EXPECT_EQ(session->jobQueue().jobs().size(), jobs) << "no active comparison: nothing queued";
  EXPECT_TRUE(session->comparison().isNewer(fileAt(local.str() + "/index.html"), session->local()))
      << "lookups ignore the panes";
}

TEST_F(FolderComparisonInATab, CopyNewerWritesNothingForAStoredNameThatLeavesTheRoot) {
  folder.add({"evil.txt", "good.txt"});
  // The root is one level below the scratch folder, so a name with "../" would land in `local`,
  // where the test can look for it and where it is cleaned up.
  const std::string localRoot = (local / "root").string();
  fs::create_directories(localRoot);
  FolderComparison comparison(localRoot, folder.str() + "/x");
  // A stored file edited by hand: "../evil.txt" would land beside the local root.
  comparison.entries = {{"../evil.txt", {ComparisonStatus::different, ComparisonSide::remote}},
                        {"../good.txt", {ComparisonStatus::different, ComparisonSide::remote}}};
  // The server's root is one level down too, so "../evil.txt" leads to a file that exists there.
  // The copy must then fail because of the name and not because its source is missing.
  fs::create_directories(folder.path() / "x");
  giveTo(host.owner, folder.path());
  store(comparison);
  // Opened without comparing, since a new comparison would replace the stored entries this test is
  // about.
  start(localRoot, folder.str() + "/x");
  auto job = copyNewerToTheEnd(session->remote());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state().kind, Kind::failed);
  EXPECT_NE(job->state().message.find("outside the compared folders"), std::string::npos) << job->state().message;
  EXPECT_FALSE(fs::exists(local / "evil.txt"));
  EXPECT_FALSE(fs::exists(local / "good.txt")) << "nothing is written once one name leaves the root";
}

TEST_F(FolderComparisonInATab, CancellingADownloadOfNewerFilesLeavesNoPartialFile) {
  // 192 MiB keep the download busy long enough for the wait below to catch its part file and
  // cancel it halfway.
  put(folder.path() / "big.bin", randomBytes(192 << 20, 7), newer);
  put(local / "big.bin", "old", older);
  giveTo(host.owner, folder.path());
  openAndCompare();
  session->comparison().copyNewer(session->remote());
  auto job = session->jobQueue().jobs().back();
  auto partial = [&] {
    for (const auto& entry : fs::directory_iterator(local.path()))
      if (entry.path().filename().string().ends_with(".veltopart")) return true;
    return false;
  };
  // Also stops when the job has ended, so a download that was too fast fails at the next line with
  // its reason and not by a timeout.
  ASSERT_TRUE(runUntil([&] { return partial() || !job->state().isActive(); }));
  ASSERT_TRUE(job->state().isActive()) << "the download ended before it could be cancelled";
  job->cancel();
  ASSERT_TRUE(runUntilEnded(job));
  EXPECT_EQ(job->state(), TransferJob::State::cancelled());
  EXPECT_FALSE(partial());
  // The bytes go to a part file beside the target until they are complete, so a cancelled download
  // leaves the old content in place.
  EXPECT_EQ(readFile(local / "big.bin"), "old");
}

TEST_F(FolderComparisonInATab, CancelledComparisonsEndCancelledAndKeepTheOldHighlights) {
  plant();
  openAndCompare();
  ASSERT_TRUE(session->comparison().result());
  const FolderComparison before = *session->comparison().result();
  // A comparison that ran to its end would list this file. As long as the result equals `before`,
  // neither of the cancelled ones has left anything behind.
  put(local / "new.txt", "new", older);

  // Running: its task is cancelled before the comparer gets far.
  auto running = session->comparison().run(local.str(), folder.str(), {""}, true);
  ASSERT_EQ(running->state().kind, Kind::running);
  session->comparison().cancel();
  ASSERT_TRUE(runUntilEnded(running));
  EXPECT_EQ(running->state(), TransferJob::State::cancelled());
  EXPECT_TRUE(session->jobQueue().jobs().empty()) << "a cancelled comparison leaves the list";
  ASSERT_TRUE(session->comparison().result());
  EXPECT_EQ(*session->comparison().result(), before);

  // Waiting behind another job: cancelled at once, without work.
  tasks::Completion<bool> release;
  auto blocker = holdTheQueue(release);
  session->comparison().compareFolders();
  auto waiting = session->jobQueue().jobs().back();
  session->comparison().cancel();
  // No turn of the event loop is needed: a waiting job has nothing to wind down, so it is
  // cancelled on the spot and gives up its work. The running one above had to be waited for.
  EXPECT_EQ(waiting->state(), TransferJob::State::cancelled());
  EXPECT_FALSE(waiting->work());
  EXPECT_EQ(blocker->state().kind, Kind::running) << "other jobs are not touched";
  release.complete(true);
  ASSERT_TRUE(runUntilEnded(blocker));
  ASSERT_TRUE(session->comparison().result());
  EXPECT_EQ(*session->comparison().result(), before);
}

namespace {

// Looks only at the folder itself and not below it, which is enough where the part file is made
// beside its target.
bool holdsPartFile(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(".veltopart")) return true;
  return false;
}

}  // namespace

// The server's disk fills up halfway through the upload of the newer file.
TEST_F(FolderComparisonInATab, CopyNewerThatFailsMidUploadLeavesTheServerFileWhole) {
  SmallDisk disk("newer-full");
  // This folder is on the small disk and not in `folder`, so the session is opened with its path.
  // The old file of 512 KiB fits there, but the new one of 3 MiB does not.
  const fs::path remote = disk / "site";
  const std::string good = randomBytes(512 << 10, 4);
  put(remote / "page.bin", good, older);
  giveTo(host.owner, disk.path());
  put(local / "page.bin", randomBytes(3 << 20, 5), newer);
  compareNow(open(local.str(), remote.string()));
  ASSERT_EQ(session->comparison().newerFiles(session->local()), (std::vector<std::string>{"page.bin"}));
  auto job = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state().kind, Kind::failed);
  // Compared with == inside EXPECT_TRUE, so a failure doesn't print half a mebibyte of random
  // bytes.
  EXPECT_TRUE(readFile(remote / "page.bin") == good) << "the server's file is not cut short";
  EXPECT_FALSE(holdsPartFile(remote));
}

// What the destination holds is checked right before each copy against what
// the comparison saw there: size and date, or still no file.
TEST_P(FolderComparisonTab, CopyNewerLeavesAloneWhatChangedSinceTheComparison) {
  const fs::path remote = folder.path();
  for (const char* name : {"kept.txt", "grown.txt", "touched.txt", "gone.txt"}) {
    put(local / name, std::string("local ") + name, newer);
    put(remote / name, std::string("server ") + name, older);
  }
  put(remote / "down.txt", "server down.txt", newer);
  put(local / "down.txt", "local down.txt", older);
  giveTo(host.owner, remote);
  openWithFtpSlashesAndCompare();
  ASSERT_EQ(session->comparison().newerFiles(session->local()).size(), 4u);

  // Changed behind the comparison's back.
  put(remote / "grown.txt", "server grown.txt, longer now", older);
  // Same text and size, so only the date gives the change away. It is moved by a full minute,
  // which also shows in a listing that gives whole minutes, and it is still far older than the
  // local file: what counts is that it differs from what was seen.
  put(remote / "touched.txt", "server touched.txt", older + 60);
  fs::remove(remote / "gone.txt");
  giveTo(host.owner, remote);

  auto up = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->state().kind, Kind::failed);
  // One file left out is enough to make the job fail, but the others are still copied. The message
  // names the first in sorted order and counts the rest: gone.txt, then grown.txt and touched.txt
  // as "2 more".
  EXPECT_EQ(up->state().message,
            "3 files weren't copied (gone.txt and 2 more): they may have changed on the server since the folders "
            "were compared. Compare them again.");
  EXPECT_EQ(readFile(remote / "kept.txt"), "local kept.txt") << "unchanged since: copied";
  EXPECT_EQ(readFile(remote / "grown.txt"), "server grown.txt, longer now");
  EXPECT_EQ(readFile(remote / "touched.txt"), "server touched.txt");
  EXPECT_FALSE(fs::exists(remote / "gone.txt"));

  // The rescan after the copy has seen the server folder again; the local
  // file changes after it.
  ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
  // The date is the one the comparison saw, so here the size alone has to reveal the edit.
  put(local / "down.txt", "local down.txt, edited", older);
  auto down = copyNewerToTheEnd(session->remote());
  ASSERT_TRUE(down);
  EXPECT_EQ(down->state().kind, Kind::failed);
  EXPECT_NE(down->state().message.find("“down.txt” wasn't copied"), std::string::npos) << down->state().message;
  EXPECT_EQ(readFile(local / "down.txt"), "local down.txt, edited");
}

// The source is checked too, right before each copy, against what the
// comparison saw: a newer file reverted, cut short or removed since is no
// longer the newer file and is left alone, on either side.
TEST_P(FolderComparisonTab, CopyNewerLeavesAloneASourceChangedSinceTheComparison) {
  const fs::path remote = folder.path();
  for (const char* name : {"kept.txt", "reverted.txt", "cut.txt", "gone.txt"}) {
    put(local / name, std::string("local newer ") + name, newer);
    put(remote / name, std::string("server ") + name, older);
  }
  put(remote / "down.txt", "server newer down.txt", newer);
  put(local / "down.txt", "local down.txt", older);
  giveTo(host.owner, remote);
  openWithFtpSlashesAndCompare();
  ASSERT_EQ(session->comparison().newerFiles(session->local()).size(), 4u);

  // A checkout of an old branch, a file cut short, a file removed.
  put(local / "reverted.txt", "local old reverted.txt", older + 30);
  put(local / "cut.txt", "local", newer);  // the date as it was: only the size tells
  fs::remove(local / "gone.txt");

  auto up = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->state().kind, Kind::failed);
  // The message blames the side that changed: the source here is local, so it says "on this
  // computer". Compare the test above, where the destination changed and the text names the
  // server.
  EXPECT_EQ(up->state().message,
            "3 files weren't copied (cut.txt and 2 more): they may have changed on this computer since the folders "
            "were compared. Compare them again.");
  EXPECT_EQ(readFile(remote / "kept.txt"), "local newer kept.txt") << "unchanged since: copied";
  for (const char* name : {"reverted.txt", "cut.txt", "gone.txt"})
    EXPECT_EQ(readFile(remote / name), std::string("server ") + name) << name;

  // The server's newer file replaced by an older one after the comparison.
  ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
  put(remote / "down.txt", "server old down.txt", older + 30);
  giveTo(host.owner, remote);
  auto down = copyNewerToTheEnd(session->remote());
  ASSERT_TRUE(down);
  EXPECT_EQ(down->state().kind, Kind::failed);
  EXPECT_EQ(down->state().message,
            "“down.txt” wasn't copied: it may have changed on the server since the folders were compared. Compare "
            "them again.");
  EXPECT_EQ(readFile(local / "down.txt"), "local down.txt");
}

// A local file link is compared by the file it leads to: an edit of that
// file makes the link's name newer here, though the link itself is older
// than the server's copy, and Copy Newer sends the edit up. A server copy
// newer than the file comes down into it, and the link stays a link.
TEST_P(FolderComparisonTab, CopyNewerComparesALocalFileLinkByTheFileItLeadsTo) {
  const fs::path remote = folder.path();
  ScratchDir elsewhere("documents");
  put(elsewhere / "notes.txt", "my newest edit", newer);
  // Ten minutes older than the server's copy, so this pair must be copied down while notes.txt
  // goes up. One comparison thus covers a link as source and a link as destination.
  put(elsewhere / "old.txt", "an old local text", older - 600);
  put(remote / "notes.txt", "an older server copy", older);
  put(remote / "old.txt", "the server's newer text", older);
  giveTo(host.owner, remote);
  for (const char* name : {"notes.txt", "old.txt"}) {
    fs::create_symlink(elsewhere / name, local / name);
    // Both links were made before any of these files was written.
    const timespec made{older - 3600, 0};
    // An hour before the older date, so by the links' own dates the server would be newer for both
    // names. Only the dates of the targets make notes.txt newer on this side.
    const timespec times[2] = {made, made};
    ASSERT_EQ(::utimensat(AT_FDCWD, (local / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  openWithFtpSlashesAndCompare();
  EXPECT_EQ(session->comparison().newerFiles(session->local()), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(session->comparison().newerFiles(session->remote()), std::vector<std::string>{"old.txt"});

  auto up = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(up);
  EXPECT_EQ(up->state(), TransferJob::State::finished()) << up->state().message;
  EXPECT_EQ(readFile(remote / "notes.txt"), "my newest edit");
  ASSERT_TRUE(runUntil([&] { return !session->comparison().isComparing(); }));
  auto down = copyNewerToTheEnd(session->remote());
  ASSERT_TRUE(down);
  EXPECT_EQ(down->state(), TransferJob::State::finished()) << down->state().message;
  // Read at the target and not through the link: the download has to write to the file the link
  // leads to. The loop below then checks that the link itself wasn't replaced by a plain file.
  EXPECT_EQ(readFile(elsewhere / "old.txt"), "the server's newer text");
  EXPECT_EQ(readFile(elsewhere / "notes.txt"), "my newest edit");
  for (const char* name : {"notes.txt", "old.txt"}) {
    EXPECT_TRUE(fs::is_symlink(local / name)) << name;
    EXPECT_EQ(fs::read_symlink(local / name), elsewhere / name);
  }
}

// A server link is listed, in the pane and to the comparison, with the size
// and date of the file it leads to, and stays a link, as a local link does; so
// a local copy of that file is the same. A server link to nothing is a file
// of no size with its own date, as a local one is.
TEST_P(FolderComparisonTab, AServerLinkIsListedAndComparedAsTheFileItLeadsTo) {
  const fs::path remote = folder.path();
  const std::string text = "thirty-one bytes of the target.";
  ASSERT_EQ(text.size(), 31u);
  put(remote / "real/target.txt", text, older);
  put(local / "linked.txt", text, older);
  // A relative target is resolved from the link's own folder. Its text has 15 characters, so a
  // listing that gave the link's own size would show 15 and not the 31 bytes of the target.
  fs::create_symlink("real/target.txt", remote / "linked.txt");
  fs::create_symlink("real/missing.txt", remote / "dangling.txt");
  fs::create_symlink("missing.txt", local / "dangling.txt");
  for (const char* name : {"linked.txt", "dangling.txt"}) {
    const timespec made{newer, 0};
    const timespec times[2] = {made, made};
    // The links get the newer date while target.txt has the older one, so the date in a listing
    // shows whether it belongs to the link or to the file behind it.
    ASSERT_EQ(::utimensat(AT_FDCWD, (remote / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (local / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  giveTo(host.owner, remote);
  openAndCompare();

  // Both returns spell out the optional, because a lambda with a deduced type needs the same type
  // in each. The item is copied, so it stays valid when the pane lists again.
  auto item = [](const FilePane& pane, const std::string& name) {
    for (const auto& i : pane.items())
      if (i.name == name) return std::optional<FileItem>(i);
    return std::optional<FileItem>();
  };
  auto linked = item(session->remote(), "linked.txt");
  ASSERT_TRUE(linked);
  EXPECT_TRUE(linked->isSymlink);
  EXPECT_FALSE(linked->isDirectory);
  EXPECT_EQ(linked->size, 31);
  ASSERT_TRUE(linked->modified);
  // A minute of tolerance covers servers that list times without seconds. It can't confuse the two
  // dates, which are years apart.
  EXPECT_NEAR(linked->modified->unixTime(), double(older), 60.0) << "the target's date, not the link's";
  EXPECT_FALSE(session->comparison().isDiffering(*linked, session->remote()));

  // The server's dangling link looks as the local one does.
  auto serverDangling = item(session->remote(), "dangling.txt");
  auto localDangling = item(session->local(), "dangling.txt");
  ASSERT_TRUE(serverDangling && localDangling);
  for (const auto& dangling : {*serverDangling, *localDangling}) {
    SCOPED_TRACE(dangling.path);
    EXPECT_TRUE(dangling.isSymlink);
    EXPECT_FALSE(dangling.isDirectory);
    EXPECT_EQ(dangling.size, 0);
    ASSERT_TRUE(dangling.modified);
    EXPECT_NEAR(dangling.modified->unixTime(), double(newer), 60.0);
  }

  ASSERT_TRUE(session->comparison().result());
  const auto& entries = session->comparison().result()->entries;
  EXPECT_FALSE(entries.contains("linked.txt")) << "the link and the local copy of its file are the same";
  ASSERT_TRUE(entries.contains("dangling.txt"));
  // Size and date agree on both sides, and still the pair isn't taken as the same: there is no
  // content behind either link to compare, so the entry says unreadable.
  EXPECT_EQ(entries.at("dangling.txt").status, ComparisonStatus::unreadable);
}

// A comparison stored before sizes and dates were recorded says nothing of
// the destination: nothing is copied over it.
TEST_F(FolderComparisonInATab, CopyNewerFromAnOldStoredComparisonCopiesNothing) {
  put(local / "a.txt", "local", newer);
  put(folder.path() / "a.txt", "server", older);
  giveTo(host.owner, folder.path());
  FolderComparison comparison(local.str(), folder.str());
  // The entry has a status and a newer side but no `seen`, so there is nothing to check the
  // destination against before the copy.
  comparison.entries = {{"a.txt", {ComparisonStatus::different, ComparisonSide::local}}};
  store(comparison);
  // The session starts from the stored record and must not compare first, since a new comparison
  // would record sizes and dates and the copy would then go through.
  start(local.str(), folder.str());
  ASSERT_TRUE(session->comparison().result()) << "the old record loads";
  auto job = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state().kind, Kind::failed);
  EXPECT_NE(job->state().message.find("“a.txt” wasn't copied"), std::string::npos) << job->state().message;
  EXPECT_EQ(readFile(folder.path() / "a.txt"), "server");
}

// Copy Newer replaces a server file whole and keeps its permission bits.
TEST_F(FolderComparisonInATab, CopyNewerKeepsTheServerFilesModes) {
  const fs::path remote = folder.path();
  put(remote / "deploy.sh", "#!/bin/sh\necho old\n", older);
  put(remote / ".env", "SECRET=old\n", older);
  fs::permissions(remote / "deploy.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(remote / ".env", fs::perms::owner_read | fs::perms::owner_write);
  giveTo(host.owner, remote);
  put(local / "deploy.sh", "#!/bin/sh\necho new\n", newer);
  put(local / ".env", "SECRET=new\n", newer);
  openAndCompare();
  // The order is by bytes, and "." comes before the letters, so .env is first.
  ASSERT_EQ(session->comparison().newerFiles(session->local()), (std::vector<std::string>{".env", "deploy.sh"}));
  auto job = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  EXPECT_EQ(readFile(remote / "deploy.sh"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(readFile(remote / ".env"), "SECRET=new\n");
  // The file is replaced and not written in place, so its mode has to be carried over to the new
  // one. 0755 lets the script still run, and 0600 keeps .env closed to other users.
  EXPECT_EQ(fs::status(remote / "deploy.sh").permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(remote / ".env").permissions() & fs::perms::mask, static_cast<fs::perms>(0600));
  EXPECT_FALSE(holdsPartFile(remote));
}

// A read-only server file refuses Copy Newer as it refuses a plain upload;
// the other newer files still go.
TEST_F(FolderComparisonInATab, CopyNewerMeetsAReadOnlyFilesRefusal) {
  const fs::path remote = folder.path();
  put(remote / "locked.txt", "server locked\n", older);
  put(remote / "open.txt", "server open\n", older);
  // Renaming a part file over this one would need write permission on the folder alone, so the
  // read-only bit wouldn't stop it by itself. The copy has to respect the mode as a plain write
  // would.
  fs::permissions(remote / "locked.txt", static_cast<fs::perms>(0444));
  giveTo(host.owner, remote);
  put(local / "locked.txt", "local locked\n", newer);
  put(local / "open.txt", "local open\n", newer);
  openAndCompare();
  ASSERT_EQ(session->comparison().newerFiles(session->local()), (std::vector<std::string>{"locked.txt", "open.txt"}));
  auto job = copyNewerToTheEnd(session->local());
  ASSERT_TRUE(job);
  // One refused file makes the job fail as a whole, yet open.txt, which comes after it in the
  // list, has been copied.
  EXPECT_EQ(job->state().kind, Kind::failed);
  EXPECT_EQ(readFile(remote / "locked.txt"), "server locked\n");
  EXPECT_EQ(fs::status(remote / "locked.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0444));
  EXPECT_EQ(readFile(remote / "open.txt"), "local open\n");
  EXPECT_FALSE(holdsPartFile(remote));
}
