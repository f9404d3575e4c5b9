/*
 * Tests how the transfer runs of a tab reach a JSON journal on disk, one file per saved
 * connection, and how a tab opened later turns the entries back into interrupted jobs. Some tests
 * write a journal by hand and open a tab on it; others let a transfer fail, run or be killed and
 * then look at what the file holds. Most use the local disk as their server, while the spacing and
 * kill tests go through relays to real ones. Jobs advance while runUntil turns the event loop. The
 * journal is one object shared by the whole process, so a check flushes it before reading a file
 * this process wrote.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TcpRelay.h"
#include "clients/LocalFileSystem.h"
#include "engines/transfer/TransferTracker.h"
#include "model/Errors.h"
#include "state/session/ConnectionSession.h"
#include "state/session/TransferJournal.h"
#include "state/stores/JsonFile.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

// POSIX leaves this declaration to the program. startChild passes it to posix_spawn, so the child
// also gets the variable that was set just before.
extern char** environ;

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;
namespace fs = std::filesystem;

namespace {

// Compared as part of a restored job's whole state, so the text has to match letter for letter,
// not just the kind of state.
const std::string interrupted = "Interrupted when VeltoFTP last closed.";

// A connection whose "server" is the local disk: the journal's logic needs no
// network. Each call is a new saved connection unless a profile is given.
ConnectionProfile localProfile(const ScratchDir& local) {
  // The journal file is found by the profile's id. A test that wants two tabs on one journal
  // passes one profile to both, and a test that wants separate journals calls this again.
  return ConnectionProfile("journal", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "", local.str());
}

// Waits for both panes and for the journal to be read, so a caller can look at the restored jobs
// straight away. A timeout is only an EXPECT failure: the session is still returned and the test
// goes on.
std::shared_ptr<ConnectionSession> openLocalTab(const ConnectionProfile& profile, const std::string& serverFolder) {
  auto session = ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>("/"), serverFolder);
  EXPECT_TRUE(runUntil([&] {
    return settled(session->local()) && settled(session->remote()) && session->transfers().journalRestored();
  }));
  return session;
}

// Gives nothing when there is no file, which is how the tests recognise a journal without entries.
// The flush has to come first, or a write still under way would be missed; text that doesn't parse
// throws and ends the test.
std::optional<Json> journalOf(const Uuid& connection) {
  TransferJournal::shared().flush();
  fs::path file = TransferJournal::url(connection);
  if (!fs::exists(file)) return std::nullopt;
  return Json::parse(readFile(file));
}

// The spacing test takes a changed inode as the sign of a new write. That works where a write puts
// a new file in the old one's place, and it shows even a write of equal contents. A missing file
// gives 0.
ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Comparing digests keeps a failed check readable: it prints two short hex strings instead of two
// files of 20 MB.
std::string sha256(const fs::path& file) {
  std::string bytes = readFile(file);
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// Looks through all levels below root, because a partial file may lie in a subfolder. The iterator
// throws when root itself doesn't exist.
std::vector<fs::path> partFilesUnder(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().ends_with(".veltopart")) found.push_back(entry.path());
  return found;
}

// Matches by prefix, since the rest of a set-aside file's name is left open here. The connection's
// id at the front keeps files of other tests and cases out of the count.
std::vector<fs::path> setAside(const Uuid& connection) {
  std::vector<fs::path> found;
  std::string prefix = connection.text() + ".json.unreadable-";
  for (const auto& entry : fs::directory_iterator(TransferJournal::url(connection).parent_path()))
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  return found;
}

// A transfer between the tab's panes that fails once its steps are planned:
// its target folder is a plain file.
std::shared_ptr<TransferJob> failingTransfer(ConnectionSession& tab, const fs::path& file, const fs::path& blocker) {
  writeFile(blocker, "not a folder");
  // The item is built by hand with the file's real size, so the pane's listing doesn't have to
  // show the file.
  std::vector<FileItem> items{
      FileItem(file.string(), std::nullopt, false, false, static_cast<int64_t>(fs::file_size(file)))};
  tab.transfers().startTransfer(items, tab.local(), tab.remote(), blocker.string(), false);
  // The new job is the last in the list as soon as startTransfer returns; no turn of the event
  // loop is needed in between.
  auto job = tab.jobQueue().jobs().back();
  EXPECT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state().kind, Kind::failed) << job->state().message;
  return job;
}

// Keeps the event loop turning the whole time, unlike a sleep, so anything that is wrongly
// scheduled gets its chance to run and be noticed. It measures with the real steady clock and so
// still ends while a test holds the injected wall clock still.
void spin(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  runUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

}  // namespace

TEST(TransferJournal, RestoresEachEntryAsAnInterruptedJobThatDoesNotStart) {
  ScratchDir local("journal-restore");
  ScratchDir server("journal-restore-server");
  auto profile = localProfile(local);
  // After the title come whether the source is the server pane, the target folder and whether it
  // is a move, then the items and the planned steps. The checks below read the same values back
  // from the restored job.
  TransferJournal::Entry download{"Downloading a.bin",
                                  true,
                                  local.str(),
                                  false,
                                  {FileItem(server.str() + "/a.bin", std::nullopt, false, false, 100)},
                                  TransferCheckpoint({{server.str() + "/a.bin", local.str() + "/a.bin", false, 100}})};
  // Step 0 has 40 of its 100 bytes, so the restored job must show a fraction of 0.4.
  download.checkpoint.partial = {{0, 40}};
  TransferJournal::Entry upload{"Moving 2 items",
                                false,
                                server.str() + "/in",
                                true,
                                {FileItem(local.str() + "/b", std::nullopt, false, false, 30),
                                 FileItem(local.str() + "/c", std::nullopt, false, false, 70)},
                                TransferCheckpoint({{local.str() + "/b", server.str() + "/in/b", false, 30},
                                                    {local.str() + "/c", server.str() + "/in/c", false, 70}})};
  // Step 0, with 30 of the 100 bytes planned in all, is done, so the fraction must be 0.3.
  // Counting steps instead of bytes would give 0.5.
  upload.checkpoint.completed = {0};
  JsonFile::write(TransferJournal::url(profile.id), Json::array({download.toJson(), upload.toJson()}));
  // Kept as raw text so that the later comparison also notices a rewrite that changes only the
  // order or the layout.
  const std::string before = readFile(TransferJournal::url(profile.id));

  auto tab = openLocalTab(profile, server.str());
  // Gives a job that starts by itself time to do so; without this pause the checks on the failed
  // state could pass too early.
  spin(100ms);
  ASSERT_EQ(tab->jobQueue().jobs().size(), 2u);
  EXPECT_TRUE(tab->transfersPanelOpen());
  struct Expected {
    std::string title;
    double fraction;
    bool sourceIsRemote;
    TransferJob::Touched touched;
    bool move;
  };
  // Each restored job names one touched folder, its target: the flag is false for a folder on the
  // local side and true for one on the server.
  std::vector<Expected> expected{{"Downloading a.bin", 0.4, true, {false, local.str()}, false},
                                 {"Moving 2 items", 0.3, false, {true, server.str() + "/in"}, true}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].title);
    const auto& job = tab->jobQueue().jobs()[i];
    EXPECT_EQ(job->title(), expected[i].title);
    EXPECT_EQ(job->state(), TransferJob::State::failed(interrupted)) << "restored jobs never start by themselves";
    // A restored job has its run but no work to carry out.
    EXPECT_FALSE(job->work());
    EXPECT_DOUBLE_EQ(job->fraction(), expected[i].fraction);
    EXPECT_EQ(job->detail(), "");
    EXPECT_EQ(job->touched(), std::vector<TransferJob::Touched>{expected[i].touched});
    // Must hold before the lines below follow these pointers; EXPECT would go on and crash on an
    // empty run.
    ASSERT_TRUE(job->run() && job->run()->tracker);
    EXPECT_EQ(job->run()->source, expected[i].sourceIsRemote ? tab->remotePane() : tab->localPane());
    EXPECT_EQ(job->run()->destination, expected[i].sourceIsRemote ? tab->localPane() : tab->remotePane());
    EXPECT_EQ(job->run()->move, expected[i].move);
  }
  // The checkpoint comes back whole, with the 40 partial bytes, which is what a resumed run needs
  // to continue rather than begin again.
  EXPECT_EQ(tab->jobQueue().jobs()[0]->run()->tracker->snapshot(), download.checkpoint);
  EXPECT_EQ(tab->jobQueue().jobs()[1]->run()->items, upload.items);
  // Without the flush a write caused by restoring could still be pending, and the comparison would
  // pass by accident.
  TransferJournal::shared().flush();
  EXPECT_EQ(readFile(TransferJournal::url(profile.id)), before) << "restoring leaves the file as it was";

  // Clearing drops both runs from the journal; the file goes with its last entry.
  tab->transfers().clearFinished();
  EXPECT_FALSE(journalOf(profile.id));
  tab->close();
}

// The file is read off the main thread after the tab opens. Whatever the tab
// does before the read is done keeps the runs of the file: a write from it
// leaves them in place, and a transfer queued meanwhile comes after them, in
// the tab and in the file.
TEST(TransferJournal, WhatATabDoesWhileItsJournalIsReadComesAfterTheRestoredRuns) {
  ScratchDir local("journal-early");
  ScratchDir server("journal-early-server");
  writeFile(local / "a.txt", "a");
  auto profile = localProfile(local);
  // One entry without progress is enough here: the test is about which runs the file keeps and in
  // what order.
  TransferJournal::Entry earlier{
      "Downloading old.bin",
      true,
      local.str(),
      false,
      {FileItem(server.str() + "/old.bin", std::nullopt, false, false, 10)},
      TransferCheckpoint({{server.str() + "/old.bin", local.str() + "/old.bin", false, 10}})};
  JsonFile::write(TransferJournal::url(profile.id), Json::array({earlier.toJson()}));
  // A missing file gives an empty list, just as an empty array would, so the last check of the
  // test doesn't depend on which of the two is left.
  auto titles = [&] {
    std::vector<std::string> t;
    if (auto journal = journalOf(profile.id))
      for (const auto& entry : *journal) t.push_back(entry["title"]);
    return t;
  };

  // Created directly instead of through openLocalTab, which would wait until the journal had been
  // read and so skip the moment under test.
  auto tab = ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>("/"), server.str());
  ASSERT_FALSE(tab->transfers().journalRestored()) << "the event loop has not turned yet";
  // The tab has no jobs yet. If this wrote just what the tab holds, the entry from the file would
  // be lost before it was restored.
  tab->transfers().saveJournal();
  EXPECT_EQ(titles(), std::vector<std::string>{"Downloading old.bin"});

  // The plain file makes the queued transfer fail after planning, so its run stays in the journal
  // for the checks below.
  writeFile(server / "blocker", "not a folder");
  tab->transfers().startTransfer({FileItem((local / "a.txt").string(), std::nullopt, false, false, 1)}, tab->local(),
                                 tab->remote(), (server / "blocker").string(), false);
  auto queued = tab->jobQueue().jobs().back();
  // Waits for both, as the order in which the journal is read and the queued job ends isn't fixed.
  ASSERT_TRUE(runUntil([&] { return tab->transfers().journalRestored() && !queued->state().isActive(); }));
  ASSERT_EQ(tab->jobQueue().jobs().size(), 2u);
  EXPECT_EQ(tab->jobQueue().jobs()[0]->title(), "Downloading old.bin");
  EXPECT_EQ(tab->jobQueue().jobs()[0]->state(), TransferJob::State::failed(interrupted));
  // The same job object as before, moved to second place: restoring puts the old runs in front and
  // doesn't replace what was queued.
  EXPECT_EQ(tab->jobQueue().jobs()[1], queued);
  EXPECT_EQ(titles(), (std::vector<std::string>{"Downloading old.bin", "Uploading a.txt"}));
  // A second write, now that the old run belongs to the tab, must not list it twice, once from the
  // file and once from the tab.
  tab->transfers().saveJournal();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Downloading old.bin", "Uploading a.txt"}));

  // Once restored, the runs are the tab's like any other: clearing drops them.
  tab->transfers().clearFinished();
  EXPECT_EQ(titles(), std::vector<std::string>{});
  tab->close();
}

// Whatever cannot be read as a whole journal is renamed with its bytes unchanged, and the tab
// opens as if there had been no journal.
TEST(TransferJournal, AnUnreadableFileRestoresNothingAndIsMovedAsideNotLost) {
  ScratchDir local("journal-bad");
  // No items and an empty checkpoint still make a complete entry; the cases below spoil it in
  // different ways.
  TransferJournal::Entry entry{"Downloading a", true, local.str(), false, {}, TransferCheckpoint()};
  Json lacking = entry.toJson();
  lacking.erase("checkpoint");
  struct Case {
    std::string label;
    std::string bytes;
  };
  // The first case puts a good entry before the bad one. Nothing of it is restored: one entry that
  // can't be read makes the whole file count as unreadable. The second is cut after 40 characters,
  // inside the array, and the third is sound JSON of the wrong kind.
  std::vector<Case> cases{{"an entry without \"checkpoint\"", Json::array({entry.toJson(), lacking}).dump()},
                          {"truncated JSON", Json::array({entry.toJson()}).dump().substr(0, 40)},
                          {"an object, not an array", entry.toJson().dump()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new connection for each case, so that the count of set-aside files starts at zero.
    auto profile = localProfile(local);
    writeFile(TransferJournal::url(profile.id), c.bytes);
    auto tab = openLocalTab(profile, local.str());
    EXPECT_TRUE(tab->jobQueue().jobs().empty());
    EXPECT_FALSE(tab->transfersPanelOpen());
    auto aside = setAside(profile.id);
    ASSERT_EQ(aside.size(), 1u);
    // The bytes are compared whole, so even the good entry of the first case can still be found in
    // the set-aside file.
    EXPECT_EQ(readFile(aside.front()), c.bytes);
    // The tab's next write cannot destroy it.
    tab->transfers().saveJournal();
    // A tab without runs leaves no journal behind, so the write neither brings the old file back
    // nor creates an empty one.
    EXPECT_FALSE(journalOf(profile.id));
    EXPECT_EQ(setAside(profile.id).size(), 1u);
    tab->close();
  }
}

// Three failed jobs that must stay out of the journal come first, then one that belongs in it.
// Each of the three lacks something else: a run, a destination in this tab, or a plan.
TEST(TransferJournal, OnlyPlannedRunsBetweenTheTabsOwnPanesAreWritten) {
  ScratchDir local("journal-which");
  ScratchDir server("journal-which-server");
  ScratchDir otherServer("journal-which-other");
  writeFile(local / "a.txt", "a");
  auto profile = localProfile(local);
  auto tab = openLocalTab(profile, server.str());
  // A second profile means a second id and so a journal of its own, which lets the test check that
  // the send is written on neither side.
  auto otherProfile = localProfile(local);
  auto other = openLocalTab(otherProfile, otherServer.str());

  // A job without a run, as copy newer, deletions and editor uploads queue them.
  auto deletion = tab->jobQueue().enqueue("Deleting a.txt", {}, nullptr, [](TransferJob&) -> tasks::Async<void> {
    throw VeltoError::server("Permission denied.");
    // Makes the lambda a coroutine. Without it the exception would leave the call itself instead
    // of failing the task that the job awaits.
    co_return;
  });
  // A send to another tab's server, failing after its steps were planned.
  fs::remove_all(otherServer.path());
  // The other tab has already opened on this folder; only now does a plain file take its place, so
  // the tab itself opens normally and the copying is what fails.
  writeFile(otherServer.path(), "not a folder");
  tab->transfers().sendToConnection({FileItem((local / "a.txt").string(), std::nullopt, false, false, 1)}, tab->local(),
                                    *other);
  // A transfer that fails while planning: a folder that is gone.
  tab->transfers().startTransfer({FileItem((local / "gone").string(), std::nullopt, true, false, 0)}, tab->local(),
                                 tab->remote(), server.str(), false);
  // The checks below go by position: 0 is the deletion, 1 the send and 2 the folder that is gone.
  ASSERT_EQ(tab->jobQueue().jobs().size(), 3u);
  ASSERT_TRUE(runUntil([&] {
    return std::none_of(tab->jobQueue().jobs().begin(), tab->jobQueue().jobs().end(),
                        [](const auto& j) { return j->state().isActive(); });
  }));
  for (const auto& job : tab->jobQueue().jobs()) EXPECT_EQ(job->state().kind, Kind::failed) << job->title();
  // This shows that the send is left out because of its destination and not for want of a plan.
  ASSERT_TRUE(tab->jobQueue().jobs()[1]->run()->tracker) << "the send was planned";
  // The folder had to be listed to be planned and that failed, so there are no steps that a
  // journal could record.
  EXPECT_FALSE(tab->jobQueue().jobs()[2]->run()->tracker);
  EXPECT_FALSE(journalOf(profile.id));
  EXPECT_FALSE(journalOf(otherProfile.id));

  // A planned run between the tab's own panes is written, and only it.
  failingTransfer(*tab, local / "a.txt", server / "blocker");
  auto written = journalOf(profile.id);
  ASSERT_TRUE(written);
  // The tab now holds four failed jobs, and just one of them is in the file.
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ((*written)[0]["title"], "Uploading a.txt");
  EXPECT_EQ((*written)[0]["sourceIsRemote"], false);
  EXPECT_FALSE(journalOf(otherProfile.id));
  tab->close();
  other->close();
}

// Two tabs of one connection: each tab's write keeps the other's runs, and a
// tab that opens takes over only the runs no open tab holds, so no run comes
// back twice.
TEST(TransferJournal, TwoTabsOfOneConnectionKeepEachOthersRunsAndNeverRestoreARunTwice) {
  ScratchDir local("journal-tabs");
  ScratchDir server("journal-tabs-server");
  writeFile(local / "a.txt", "from tab A");
  writeFile(local / "b.txt", "from tab B");
  auto profile = localProfile(local);
  // Takes the order from the file, so the comparisons below also check which tab's runs come
  // first.
  auto titles = [](const Json& journal) {
    std::vector<std::string> t;
    for (const auto& entry : journal) t.push_back(entry["title"]);
    return t;
  };

  auto a = openLocalTab(profile, server.str());
  auto b = openLocalTab(profile, server.str());
  failingTransfer(*a, local / "a.txt", server / "blocker-a");
  failingTransfer(*b, local / "b.txt", server / "blocker-b");
  // Tab A writes again after tab B. A write made from A's own jobs alone would drop B's run here.
  a->transfers().saveJournal();
  ASSERT_TRUE(journalOf(profile.id));
  EXPECT_EQ(titles(journalOf(profile.id).value()), (std::vector<std::string>{"Uploading a.txt", "Uploading b.txt"}));

  // A third tab while both are open: their runs are theirs.
  auto c = openLocalTab(profile, server.str());
  // The file holds two runs at this point, but open tabs own them, so the third tab gets none of
  // them.
  EXPECT_TRUE(c->jobQueue().jobs().empty());
  // A write from a tab without runs is the harshest case: it must leave both entries of the others
  // as they are.
  c->transfers().saveJournal();
  EXPECT_EQ(titles(journalOf(profile.id).value()), (std::vector<std::string>{"Uploading a.txt", "Uploading b.txt"}));
  c->close();

  // After both tabs closed, the next tab restores both runs, and a tab opened
  // beside it none.
  a->close();
  b->close();
  // The order matters: the first tab to open takes over both runs, and the second finds them
  // already held.
  auto d = openLocalTab(profile, server.str());
  auto e = openLocalTab(profile, server.str());
  ASSERT_EQ(d->jobQueue().jobs().size(), 2u);
  EXPECT_EQ(d->jobQueue().jobs()[0]->title(), "Uploading a.txt");
  EXPECT_EQ(d->jobQueue().jobs()[1]->title(), "Uploading b.txt");
  EXPECT_TRUE(e->jobQueue().jobs().empty());
  // A late write of a closed tab whose runs were taken over adds nothing.
  a->transfers().saveJournal();
  // Tab A still has its old job in memory, but the run now belongs to tab D. Writing it again
  // would give three entries.
  EXPECT_EQ(titles(journalOf(profile.id).value()), (std::vector<std::string>{"Uploading a.txt", "Uploading b.txt"}));

  // Resuming in the tab that holds the runs finishes them once.
  fs::remove(server / "blocker-a");
  fs::remove(server / "blocker-b");
  // The failed steps aimed at paths inside these names. With folders in place of the plain files,
  // the same steps can now succeed without a new plan.
  fs::create_directories(server / "blocker-a");
  fs::create_directories(server / "blocker-b");
  // Goes through a copy of the list, so the loop stays valid even if resume changes the tab's own
  // list.
  for (const auto& job : std::vector(d->jobQueue().jobs())) d->transfers().resume(*job);
  ASSERT_TRUE(runUntil([&] {
    return std::none_of(d->jobQueue().jobs().begin(), d->jobQueue().jobs().end(),
                        [](const auto& j) { return j->state().isActive(); });
  }));
  for (const auto& job : d->jobQueue().jobs()) EXPECT_EQ(job->state().kind, Kind::finished) << job->state().message;
  // Each file has its own text, so a run resumed with the other run's steps would show.
  EXPECT_EQ(readFile(server / "blocker-a" / "a.txt"), "from tab A");
  EXPECT_EQ(readFile(server / "blocker-b" / "b.txt"), "from tab B");
  // Finished runs leave the journal, and with the second of them the file goes too.
  EXPECT_FALSE(journalOf(profile.id));
  d->close();
  e->close();
}

// Writes while a transfer runs come from its progress poll, at least the
// journal spacing apart on the wall clock (an injected one here).
TEST(TransferJournal, ThePollWritesAtMostOnceEveryFiveSeconds) {
  SftpServer sftp;
  ServerFolder remote(sftp.root, sftp.owner, "journal-spacing");
  // The file is big and the relay slow, so that the transfer is still running when the last write
  // is checked; the assertion on Kind::running below confirms it.
  writeFile(remote.path() / "big.bin", randomBytes(16 << 20, 7));
  giveTo(sftp.owner, remote.path());
  ScratchDir local("journal-spacing");
  TcpRelay relay(sftp.port);
  relay.limitRate(1 << 20);
  auto profile = sftp.profile("spacing", local.str());
  // The profile's id stays the same, but the tab now reaches the server through the slow relay.
  profile.port = relay.port();

  // Stands still until the test moves it, so the journal's spacing can be checked without waiting
  // for real seconds. It must outlive the override, whose now function refers to it; being
  // declared first, it is destroyed last.
  double clock = 800'000'000;
  tasks::Timing timing;
  // With a poll every 10 ms, each pause of 300 ms below covers many polls, and every one of them
  // could write too early.
  timing.progressPoll = 10ms;
  timing.now = [&clock] { return Date{clock}; };
  tasks::TimingOverride override(timing);
  const double start = clock;

  auto tab = ConnectionSession::create(profile, sftp.password, connected(profile, sftp.password), remote.str());
  ASSERT_TRUE(runUntil([&] { return showsListingOf(tab->remote()) && !tab->local().isLoading(); }));
  tab->transfers().transfer(tab->remote().items(), tab->remote(), tab->local());
  auto job = tab->jobQueue().jobs().back();
  fs::path file = TransferJournal::url(profile.id);
  ASSERT_TRUE(runUntil([&] { return fs::exists(file); })) << "written when the steps reach the engine";
  // Lets the writes that belong to the start of the transfer finish before the inode is taken as
  // the reference.
  spin(100ms);
  TransferJournal::shared().flush();
  ino_t last = inodeOf(file);

  // Measured from the start: at 4.95 s nothing may be written, at 5 s one write must come. The
  // second round checks 9.95 s and 10 s, which is again 4.95 s and 5 s after the write before.
  for (double due : {5.0, 10.0}) {
    SCOPED_TRACE(due);
    clock = start + due - 0.05;
    spin(300ms);
    TransferJournal::shared().flush();
    EXPECT_EQ(inodeOf(file), last) << "no write before the spacing has passed";
    clock = start + due;
    // The clock stands at the due time until the write is seen, so the next round counts from
    // exactly this moment.
    EXPECT_TRUE(runUntil([&] { return inodeOf(file) != last; }));
    last = inodeOf(file);
  }
  ASSERT_EQ(job->state().kind, Kind::running) << "the transfer outlasted the checks";

  // A cancelled run stays in the journal until it is cleared; clearing also
  // removes its partial download.
  job->cancel();
  ASSERT_TRUE(runUntil([&] { return job->state().kind == Kind::cancelled; }));
  // Read after the job has ended, so the entry shown is the one the cancelled run leaves behind.
  auto kept = journalOf(profile.id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);
  tab->transfers().clearFinished();
  EXPECT_FALSE(journalOf(profile.id));
  EXPECT_TRUE(partFilesUnder(local.path()).empty());
  tab->close();
}

namespace {

// The transfer program, started with the test's environment (scratch HOME and
// XDG folders, server settings).
pid_t startChild(const std::string& mode, const ConnectionProfile& profile, const std::string& serverFolder,
                 const std::string& password) {
  ::setenv("VELTO_CHILD_PASSWORD", password.c_str(), 1);
  // Kept in strings of this function because the argument list holds plain pointers into them, and
  // they must stay valid until posix_spawn returns.
  std::string program = VELTO_TRANSFER_CHILD;
  std::string json = profile.toJson().dump();
  // The list must end with a null pointer. The casts are needed because posix_spawn takes pointers
  // to non-const char, although it doesn't change the strings.
  std::vector<char*> args{program.data(), const_cast<char*>(mode.c_str()), json.data(),
                          const_cast<char*>(serverFolder.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns its error number and doesn't set errno, so the result itself is compared
  // with 0. The program is given by its path and isn't searched for.
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ), 0);
  return pid;
}

// The journal holds one run that has made progress.
bool showsProgress(const fs::path& file) {
  // Another process writes the file while this reads it. A file that is missing or doesn't parse
  // therefore counts as no progress yet, and the caller asks again.
  try {
    Json journal = Json::parse(readFile(file));
    if (journal.size() != 1) return false;
    // Building a tracker from the stored checkpoint gives the fraction by the same reckoning a
    // restored job uses.
    TransferTracker tracker(TransferJournal::Entry::fromJson(journal[0]).checkpoint);
    return tracker.fraction() > 0;
  } catch (const std::exception&) {
    return false;  // not there yet
  }
}

}  // namespace

// A real process transfers three files of 20 MB through a slow relay and is
// killed with SIGKILL; a new process restores the run, resumes it and ends
// with byte-identical files, no journal and no partial file. On sshd and on
// pure-ftpd (chrooted: its "/" is its folder), each way.
TEST(TransferJournal, ATransferKilledWithTheApplicationResumesByteIdenticalInTheNextProcess) {
  SftpServer sftp;
  FtpServer ftp;
  struct Case {
    std::string label;
    bool overFtp;
    bool download;
  };
  const std::vector<Case> cases{{"sshd download", false, true},
                                {"sshd upload", false, false},
                                {"pure-ftpd download", true, true},
                                {"pure-ftpd upload", true, false}};
  const std::vector<std::string> names{"one.bin", "two.bin", "three.bin"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path root = c.overFtp ? ftp.root : sftp.root;
    const std::string owner = c.overFtp ? ftp.owner : sftp.owner;
    const std::string password = c.overFtp ? ftp.password : sftp.password;
    ServerFolder remote(root, owner, "journal-kill");
    // The FTP user sees the folder directly below "/", while SFTP uses the full path on the disk.
    // File checks below go by remote.path(), which is the disk path in both cases.
    const std::string serverPath = c.overFtp ? "/" + remote.path().filename().string() : remote.str();
    ScratchDir local("journal-kill");
    // The seeds 40, 41 and 42 make three different files, so contents written under the wrong name
    // would be caught.
    for (size_t i = 0; i < names.size(); ++i)
      writeFile((c.download ? remote.path() : local.path()) / names[i], randomBytes(20 << 20, 40 + i));
    // The test created the folder and files itself; the server's user must own them to read, write
    // and remove there.
    giveTo(owner, remote.path());

    ConnectionProfile profile = c.overFtp ? ftp.profile(ftp.port) : sftp.profile();
    profile.localFolder = local.str();
    // Remembered before the relay's port replaces it: the second session goes straight to the
    // server.
    const int directPort = static_cast<int>(profile.port);
    // Each case builds one of the two relays, in place, and both end with the case.
    std::optional<TcpRelay> sshRelay;
    std::optional<TcpRelay> ftpRelay;
    if (c.overFtp) {
      ftpRelay.emplace(directPort, TcpRelay::markedFtp());
      ftpRelay->limitRate(1 << 20, TcpRelay::Pace::eachDirection);
      profile.port = ftpRelay->port();
    } else {
      sshRelay.emplace(directPort);
      sshRelay->limitRate(3 << 20);
      profile.port = sshRelay->port();
    }
    fs::path file = TransferJournal::url(profile.id);

    pid_t child = startChild(c.download ? "download" : "upload", profile, serverPath, password);
    // A pid of 0 must not reach kill below, because kill(0, ...) signals the whole process group
    // of this test.
    ASSERT_GT(child, 0);
    bool progressed = false;
    int status = 0;
    // Looks every 100 ms for at most 60 s and stops as soon as the journal shows some progress, so
    // the kill lands in the middle of the transfer.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      // A child that has ended by itself is reaped here. progressed then stays false and the
      // assertion below reports it.
      if (::waitpid(child, &status, WNOHANG) == child) break;
      if ((progressed = showsProgress(file))) break;
      std::this_thread::sleep_for(100ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(progressed) << "the journal showed no progress before the kill";
    // Shows that the child really died from the signal; if it had ended normally, the journal
    // would come from an orderly exit and prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the transfer ended before the kill";

    // Read without a flush, as the writer was the other process. A whole, parseable file is itself
    // part of the check: SIGKILL gave the child no chance to tidy up.
    Json journal = Json::parse(readFile(file));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["sourceIsRemote"], c.download);

    // This process has never opened the connection: it reads what the killed
    // one left.
    auto direct = profile;
    // Resuming doesn't need the slow relay. The profile keeps its id, so the same journal is found
    // although the port differs.
    direct.port = directPort;
    auto tab = ConnectionSession::create(direct, password, connected(direct, password), serverPath);
    ASSERT_TRUE(runUntil([&] { return tab->transfers().journalRestored(); }));
    ASSERT_EQ(tab->jobQueue().jobs().size(), 1u);
    auto job = tab->jobQueue().jobs().front();
    EXPECT_EQ(job->title(), c.download ? "Downloading 3 items" : "Uploading 3 items");
    EXPECT_EQ(job->state(), TransferJob::State::failed(interrupted));
    // Strictly between 0 and 1: the progress of the killed process was kept, and the run isn't
    // taken for a finished one.
    EXPECT_GT(job->fraction(), 0);
    EXPECT_LT(job->fraction(), 1);
    EXPECT_TRUE(tab->transfersPanelOpen());
    // Waits until both panes have been listed, giving the restored job time in which it might
    // wrongly start.
    ASSERT_TRUE(runUntil([&] { return !tab->local().isLoading() && !tab->remote().isLoading(); }));
    EXPECT_EQ(job->state().kind, Kind::failed) << "nothing starts before Resume";

    tab->transfers().resume(*job);
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    EXPECT_EQ(job->state().kind, Kind::finished) << job->state().message;
    // Covers both ways with one line: whichever side was the source, the file on the other must
    // have the same digest.
    for (const auto& name : names) EXPECT_EQ(sha256(local / name), sha256(remote.path() / name)) << name;
    EXPECT_FALSE(journalOf(profile.id)) << "the finished run left the journal";
    EXPECT_TRUE(partFilesUnder(local.path()).empty());
    // Partial files are looked for on both sides, since the target is the server's disk in an
    // upload and the local one in a download.
    EXPECT_TRUE(partFilesUnder(remote.path()).empty());
    tab->close();
  }
}
