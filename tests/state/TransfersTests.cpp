/*
 * Runs the transfers of real tabs against SSH, FTP and SMB servers and then compares the files on
 * both disks. A typical test fills a folder on the server's disk, opens a tab on it, queues a job
 * and turns the event loop until the job is no longer active. A name clash holds the job back as a
 * conflict until resolve() answers it. Relays between tab and server refuse, cut or count
 * connections, and a TimingOverride shortens waits for as long as it lives. The number of parallel
 * connections is a preference shared by the process, so tests that change it set it back to 4.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QObject>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeAlerts.h"
#include "QtEventLoop.h"
#include "SMBTurn.h"
#include "ServerSessions.h"
#include "SessionServers.h"
#include "SilentServer.h"
#include "TabHosts.h"
#include "TcpRelay.h"
#include "clients/LocalFileSystem.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;
namespace fs = std::filesystem;

namespace {

using Host = velto::test::TabHost;

// Port 0 keeps the server's own port. Any other value replaces it, which is how a relay is put
// between the tab and the server.
Host sftpHost(int port = 0) {
  SftpServer s;
  auto profile = s.profile();
  if (port) profile.port = port;
  return {"sshd", profile, s.password, s.root, s.owner, false};
}

Host pureHost(int port) {
  FtpServer s;
  return {"pure-ftpd", s.profile(port), s.password, s.root, s.owner, true};
}

// Everything comes from the environment: user and password are the login, while root and owner
// describe the server's folder on this disk, where the test prepares and checks files.
Host vsftpdHost() {
  ConnectionProfile p("vsftpd", ProtocolType::ftp, "127.0.0.1", requirePort("VELTO_FTP_LIST_PORT"),
                      requireEnv("VELTO_VSFTP_USER"), false, "", "");
  return {"vsftpd",
          p,
          requireEnv("VELTO_VSFTP_PASSWORD"),
          requireEnv("VELTO_FTP_LIST_ROOT"),
          requireEnv("VELTO_FTP_LIST_OWNER"),
          true};
}

// A tab on `host` with its panes in `local` and the server folder, both listed.
std::shared_ptr<ConnectionSession> openTab(const Host& host, const ScratchDir& local, const std::string& remotePath) {
  // A copy, because the host is shared between cases while each tab gets its own local folder.
  auto profile = host.profile;
  profile.localFolder = local.str();
  auto session = ConnectionSession::create(profile, host.password, connected(profile, host.password), remotePath);
  // Both panes have settled at this point, but tests still wait for the number of items they
  // expect before they use a listing.
  EXPECT_TRUE(runUntil([&] { return settled(session->local()) && settled(session->remote()); }));
  return session;
}

// The result follows the order of the pane, not that of the names, and a name that isn't listed is
// left out silently. A test that needs a certain order or every name has to see to that itself.
std::vector<FileItem> itemsNamed(const FilePane& pane, const std::set<std::string>& names) {
  std::vector<FileItem> items;
  for (const auto& item : pane.items())
    if (names.contains(item.name)) items.push_back(item);
  return items;
}

// The task refers to the caller's pane, which is fine because this doesn't return before waiting
// for it.
bool reloaded(FilePane& pane) {
  auto task = tasks::spawn([&pane] { return pane.reload(); });
  return runUntilDone(task);
}

// Every detail the job shows, in order, without repeats.
struct DetailLog {
  std::vector<std::string> seen;
  // The connection belongs to the job and not to the log, so the log must stay alive as long as
  // the job may change its detail. The handler keeps a plain pointer; a shared one stored inside
  // the job's own connection would keep the job alive for good.
  void watch(const std::shared_ptr<TransferJob>& job) {
    QObject::connect(job.get(), &TransferJob::detailChanged, job.get(), [this, j = job.get()] {
      // Only a repeat of the text just before is dropped: A, A, B, A is kept as A, B, A. A retry
      // note that comes back later is therefore seen again.
      if (seen.empty() || seen.back() != j->detail()) seen.push_back(j->detail());
    });
  }
  bool saw(const std::string& text) const { return std::find(seen.begin(), seen.end(), text) != seen.end(); }
};

void writeNew(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  writeFile(path, bytes);
}

// Compared with the job's detail as a whole, including the single ellipsis character at the end.
std::string note(int n) { return "Connection lost. Retrying (" + std::to_string(n) + " of 3)…"; }

// One wait for each of the three retries. They are short, yet long enough for a test to see the
// note and bring the server back or add a file while the wait lasts.
tasks::Timing shortRetries() {
  tasks::Timing t;
  t.progressPoll = 10ms;
  t.retryBackoff = {300ms, 600ms, 900ms};
  return t;
}

}  // namespace

TEST(ParallelConnections, TheCountPreference) {
  auto& prefs = Preferences::standard();
  struct Case {
    std::string label;
    Preferences::Value stored;
    int count;
  };
  // Whole numbers are brought into the range 2 to 8, so 1, 0 and -3 give 2 and 12 gives 8. A
  // stored 5.0 counts as 5, but 2.5 and text aren't usable and give the default of 4.
  const std::vector<Case> cases{
      {"1", int64_t{1}, 2},
      {"0", int64_t{0}, 2},
      {"-3", int64_t{-3}, 2},
      {"12", int64_t{12}, 8},
      {"\"abc\"", std::string("abc"), 4},
      {"5.0", 5.0, 5},
      {"2.5", 2.5, 4},
      {"3", int64_t{3}, 3},
  };
  // The default can be checked only while nothing is stored, and another test in the same process
  // may have stored a count before.
  if (!prefs.value(PreferenceKey::parallelTransfers)) EXPECT_EQ(TransferConnections::parallelTransferCount(), 4);
  for (const auto& c : cases) {
    prefs.set(PreferenceKey::parallelTransfers, c.stored);
    EXPECT_EQ(TransferConnections::parallelTransferCount(), c.count) << c.label;
  }
  prefs.setInteger(PreferenceKey::parallelTransfers, 4);
}

// Asks the tab for pools of different sizes and compares the clients it gets with the logins that
// the server itself recorded.
TEST(ParallelConnections, FtpPoolsOpenExtraLoginsOnceAndReuseThem) {
  FtpServer server;
  TcpRelay relay(server.port, TcpRelay::markedFtp());
  Host host = pureHost(relay.port());
  ScratchDir local("pool");
  auto session = openTab(host, local, "/");
  // Counts only the log lines that carry this relay's mark, so logins of other tests on the same
  // server don't disturb the numbers.
  auto logins = [&] { return server.logLines(relay.logMark(), "is now logged in").size(); };
  using Pool = std::vector<std::shared_ptr<FileSystemClient>>;
  // Runs the request for a pool to its end before returning, which keeps the references to pane
  // and count valid for the task.
  auto pool = [&](const std::shared_ptr<FilePane>& pane, int count) {
    auto task = tasks::spawn([&] { return session->connections().connectionPool(pane, count); });
    runUntilDone(task);
    return task.result();
  };
  struct Step {
    int count;
    size_t extras;
    size_t logins;  // the pane's own login included
  };
  // A count of 2 means the transfer connection and one extra; with the pane's own login that makes
  // 3. A count of 5 adds three more, 6 in all. Going back to 2 hands out fewer clients but closes
  // none, so 4 extras and 6 logins remain.
  const Step steps[] = {{2, 1, 3}, {5, 4, 6}, {2, 4, 6}};
  for (const auto& step : steps) {
    SCOPED_TRACE("count " + std::to_string(step.count));
    Pool clients = pool(session->remotePane(), step.count);
    ASSERT_EQ(clients.size(), static_cast<size_t>(step.count));
    // The transfer connection leads every pool on the server's side, and the extras follow in the
    // order in which they were opened.
    EXPECT_EQ(clients[0], session->connections().transferClient());
    EXPECT_EQ(session->connections().extraClients().size(), step.extras);
    for (size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(clients[i], session->connections().extraClients()[i - 1]);
    EXPECT_EQ(std::count(clients.begin(), clients.end(), session->remote().client()), 0) << "never the pane's own";
    // The server writes its log in its own time, so the number is waited for and not read once.
    ASSERT_TRUE(runUntil([&] { return logins() >= step.logins; }));
  }
  // The local disk needs no connections: the pool is the pane's own client three times over.
  Pool localPool = pool(session->localPane(), 3);
  EXPECT_EQ(localPool, Pool(3, session->local().client()));
  session->close();
  // Closing the tab must end all six sessions: the pane's, the transfer connection and the four
  // extras.
  ASSERT_TRUE(runUntil([&] { return server.logLines(relay.logMark(), "[INFO] Logout.").size() == 6; }));
  // Checked at the end, so a login caused by the third step, the local pool or closing would still
  // be noticed.
  EXPECT_EQ(logins(), 6u);
}

TEST(ParallelConnections, ALoginLimitGivesFewerEndpointsAndAFailedTransferConnectionTriesNoExtra) {
  // A count of 4 wants five logins: the pane's, the transfer connection and three extras. Both
  // limits below stop short of that.
  Preferences::standard().setInteger(PreferenceKey::parallelTransfers, 4);
  FtpServer server;
  struct Case {
    int limit;
    bool succeeds;
    size_t extras;
    int attempts;
  };
  // The pane's login, the transfer connection, then extras until one is refused.
  const Case cases[] = {{3, true, 1, 4}, {1, false, 0, 2}};
  // With a limit of 3, one extra gets in, the fourth attempt is refused and no fifth is made; the
  // job finishes with what it has. With a limit of 1 the transfer connection itself is refused, so
  // the job fails after two attempts without trying extras.
  for (const auto& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    TcpRelay relay(server.port, TcpRelay::markedFtp());
    relay.limitSessions(c.limit);
    ServerFolder folder(server.root, server.owner, "limit");
    // add() gives each file its own name as contents, which is why the check below compares the
    // text with the name.
    folder.add({"a.txt", "b.txt", "c.txt"});
    ScratchDir local("limit");
    auto session = openTab(pureHost(relay.port()), local, "/" + folder.path().filename().string());
    ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 3; }));
    session->transfers().transfer(session->remote().items(), session->remote(), session->local());
    auto job = session->jobQueue().jobs().back();
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    EXPECT_EQ(job->state().kind == Kind::finished, c.succeeds) << job->state().message;
    EXPECT_EQ(session->connections().extraClients().size(), c.extras);
    EXPECT_EQ(relay.attempts(), c.attempts);
    if (c.succeeds)
      for (std::string name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(readFile(local / name), name);
    else
      EXPECT_EQ(session->connections().transferClient(), nullptr);
    session->close();
  }
}

// One tree goes through three servers, so that differences in how they list folders and name paths
// would show.
TEST(Transfers, DownloadsAFolderTreeThroughEachServerWithTitleAndTouchedFolder) {
  FtpServer pure;
  TcpRelay relay(pure.port, TcpRelay::markedFtp());
  const std::vector<Host> hosts{pureHost(relay.port()), vsftpdHost(), sftpHost()};
  for (const auto& host : hosts) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "tree");
    // The contents of each file are its relative path. The name with a slash at its end makes an
    // empty folder, which a download that only follows files would lose.
    folder.add({"site/index.html", "site/img/logo.png", "site/empty/", "notes.txt"});
    fs::path big = folder.path() / "site/big.bin";
    writeFile(big, randomBytes(3 << 20, 7));
    // Comes after big.bin was written, so that this file also belongs to the server's user.
    giveTo(host.owner, folder.path());
    ScratchDir local("down");
    auto session = openTab(host, local, host.serverPath(folder));
    // Counts the top level only: "site" and "notes.txt".
    ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 2; }));
    session->transfers().transfer(session->remote().items(), session->remote(), session->local());
    auto job = session->jobQueue().jobs().back();
    // The title counts the selected items, not the files found below them.
    EXPECT_EQ(job->title(), "Downloading 2 items");
    // A copy changes only the target, so the local folder is the single one listed; false marks
    // the local side.
    EXPECT_EQ(job->touched(), (std::vector<TransferJob::Touched>{{false, local.str()}}));
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    // The whole state is compared, so a finished job must not carry a leftover message either.
    ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
    EXPECT_EQ(readFile(local / "site/index.html"), "site/index.html");
    EXPECT_EQ(readFile(local / "site/img/logo.png"), "site/img/logo.png");
    EXPECT_EQ(readFile(local / "site/big.bin"), readFile(big));
    EXPECT_TRUE(fs::is_directory(local / "site/empty"));
    EXPECT_TRUE(fs::exists(folder.path() / "notes.txt")) << "a copy leaves the source";
    ASSERT_TRUE(runUntil([&] { return session->local().items().size() == 2; })) << "the local pane reloaded";
    session->close();
  }
}

TEST(Transfers, NameClashesAreAnsweredEachWay) {
  Host host = sftpHost();
  struct Case {
    std::string label;
    std::set<std::string> selected;
    std::optional<ConflictChoice> choice;  // nothing: no conflict expected
    std::string title;                     // empty: nothing queued
    std::map<std::string, std::string> remoteAfter;
    std::optional<std::string> target;  // another folder than the pane's
  };
  // Differs from the "old" on the server, so each expected map shows which of the two versions
  // survived under which name.
  const std::string fresh = "new content";
  // The maps list all files that may exist afterwards, so an unwanted extra copy fails too. Create
  // New counts up from 2: "report 2.txt" is taken, so the upload becomes "report 3.txt". A folder
  // gets its number at the very end, "photos.2024 2" and not "photos 2.2024".
  const std::vector<Case> cases{
      {"overwrite",
       {"report.txt", "a.txt", "Report.md"},
       ConflictChoice::overwrite,
       "Uploading 3 items",
       {{"report.txt", fresh}, {"report 2.txt", "old 2"}, {"a.txt", "a"}, {"Report.md", "R"}}},
      {"create new",
       {"report.txt", "a.txt", "Report.md"},
       ConflictChoice::createNew,
       "Uploading 3 items",
       {{"report.txt", "old"}, {"report 2.txt", "old 2"}, {"report 3.txt", fresh}, {"a.txt", "a"}, {"Report.md", "R"}}},
      {"skip",
       {"report.txt", "a.txt", "Report.md"},
       ConflictChoice::skip,
       "Uploading 2 items",
       {{"report.txt", "old"}, {"report 2.txt", "old 2"}, {"a.txt", "a"}, {"Report.md", "R"}}},
      {"cancel",
       {"report.txt", "a.txt", "Report.md"},
       ConflictChoice::cancel,
       "",
       {{"report.txt", "old"}, {"report 2.txt", "old 2"}}},
      {"skip every item", {"report.txt"}, ConflictChoice::skip, "", {{"report.txt", "old"}, {"report 2.txt", "old 2"}}},
      {"a folder is never split at its dot",
       {"photos.2024"},
       ConflictChoice::createNew,
       "Uploading photos.2024 2",
       {{"report.txt", "old"}, {"report 2.txt", "old 2"}, {"photos.2024 2/x.jpg", "x"}}},
      {"the case of a name counts",
       {"Report.txt"},
       std::nullopt,
       "Uploading Report.txt",
       {{"report.txt", "old"}, {"report 2.txt", "old 2"}, {"Report.txt", "other"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerFolder folder(host.root, host.owner, "clash");
    writeFile(folder.path() / "report.txt", "old");
    writeFile(folder.path() / "report 2.txt", "old 2");
    // Empty on the server, so the folder clashes by name only and x.jpg can turn up in just one
    // place.
    fs::create_directories(folder.path() / "photos.2024");
    writeFile(folder.path() / ".hidden", "h");
    giveTo(host.owner, folder.path());
    ScratchDir local("clash");
    // Names that differ only in case stand side by side here, so the scratch folder must be on a
    // disk that tells them apart.
    writeFile(local / "report.txt", fresh);
    writeFile(local / "Report.txt", "other");
    writeFile(local / "a.txt", "a");
    writeFile(local / "Report.md", "R");
    writeNew(local / "photos.2024/x.jpg", "x");
    auto session = openTab(host, local, folder.str());
    // The five local items are the four files and the folder; the server's four are two reports,
    // the folder and ".hidden". The upload must not start before both lists are complete.
    ASSERT_TRUE(
        runUntil([&] { return session->local().items().size() == 5 && session->remote().items().size() == 4; }));
    session->transfers().transfer(itemsNamed(session->local(), c.selected), session->local(), session->remote());
    if (c.choice) {
      ASSERT_EQ(session->transfers().conflicts().size(), 1u);
      // A copy, because resolve() takes the conflict out of the list and a reference into it would
      // no longer be valid.
      const TransferConflict conflict = session->transfers().conflicts()[0];
      EXPECT_EQ(conflict.items.size(), c.selected.size());
      // Three items may be selected, but only one of them clashes. The conflict carries all of
      // them and names the clashing one separately.
      ASSERT_EQ(conflict.clashes.size(), 1u);
      EXPECT_EQ(conflict.target, folder.str());
      // Nothing is queued before the answer, not even the items that don't clash.
      EXPECT_TRUE(session->jobQueue().jobs().empty());
      EXPECT_TRUE(session->transfersPanelOpen());
      session->transfers().resolve(conflict, *c.choice);
      EXPECT_TRUE(session->transfers().conflicts().empty());
    }
    // An empty title stands for the answers that leave nothing to upload: cancel, and skip when
    // the only selected item clashes.
    if (c.title.empty()) {
      EXPECT_TRUE(session->jobQueue().jobs().empty());
    } else {
      // Create New lists the folder first.
      ASSERT_TRUE(runUntil([&] { return session->jobQueue().jobs().size() == 1; }));
      auto job = session->jobQueue().jobs()[0];
      EXPECT_EQ(job->title(), c.title);
      ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
      ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
    }
    // Collected by relative path through all levels, so files inside the renamed folder are
    // compared as well.
    std::map<std::string, std::string> after;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
      if (entry.is_regular_file() && entry.path().filename() != ".hidden")
        after[fs::relative(entry.path(), folder.path()).string()] = readFile(entry.path());
    EXPECT_EQ(after, c.remoteAfter);
    session->close();
  }
}

TEST(Transfers, ATargetOtherThanThePanesFolderRaisesNoConflictAndAnEmptySelectionNothing) {
  Host host = sftpHost();
  ServerFolder folder(host.root, host.owner, "target");
  // Both folders hold an a.txt, so a check against the wrong one would find a clash too.
  folder.add({"a.txt", "other/a.txt"});
  ScratchDir local("target");
  writeFile(local / "a.txt", "new");
  auto session = openTab(host, local, folder.str());
  ASSERT_TRUE(runUntil([&] { return session->local().items().size() == 1; }));
  // An empty selection leaves no trace: no job, no conflict and no opened panel.
  session->transfers().transfer({}, session->local(), session->remote());
  EXPECT_TRUE(session->jobQueue().jobs().empty());
  EXPECT_FALSE(session->transfersPanelOpen());
  // A target given by the caller is written to without a question, even though a file of that name
  // is there.
  session->transfers().transfer(session->local().items(), session->local(), session->remote(), folder.str() + "/other");
  EXPECT_TRUE(session->transfers().conflicts().empty());
  ASSERT_EQ(session->jobQueue().jobs().size(), 1u);
  ASSERT_TRUE(runUntil([&] { return !session->jobQueue().jobs()[0]->state().isActive(); }));
  EXPECT_EQ(readFile(folder.path() / "other/a.txt"), "new");
  // The file in the pane's own folder keeps its old text, which shows that the given target was
  // used.
  EXPECT_EQ(readFile(folder.path() / "a.txt"), "a.txt");
  session->close();
}

// The connection is cut mid-download and the server stays down; when
// `backAtNote` is set it comes back while that retry note shows.
TEST(Transfers, LostConnectionsAreRetriedThreeTimesOnANewConnection) {
  // Waits of 300, 600 and 900 ms replace the real ones for as long as this object lives, which is
  // the whole test.
  tasks::TimingOverride timing(shortRetries());
  struct Case {
    std::string label;
    int backAtNote;  // 0: never
    std::vector<std::string> notes;
    bool finishes;
  };
  // The first loss and three failed retries make four losses, with one note before each retry. In
  // the second case the server is back while note 2 shows, so the second retry succeeds and there
  // is no third note.
  const Case cases[] = {
      {"four losses", 0, {note(1), note(2), note(3)}, false},
      {"back during the second wait", 2, {note(1), note(2)}, true},
  };
  SftpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TcpRelay relay(server.port);
    Host host = sftpHost(relay.port());
    ServerFolder folder(host.root, host.owner, "retry");
    // Far larger than the point at which the relay cuts, so the loss falls inside this file.
    writeFile(folder.path() / "big.bin", randomBytes(24 << 20, 3));
    writeFile(folder.path() / "small.txt", "small");
    giveTo(host.owner, folder.path());
    ScratchDir local("retry");
    auto session = openTab(host, local, folder.str());
    ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 2; }));
    // Set after the folder has been listed, so that opening the tab isn't what gets cut.
    relay.cutAfterServerBytes(2 << 20);
    session->transfers().transfer(session->remote().items(), session->remote(), session->local());
    auto job = session->jobQueue().jobs().back();
    DetailLog details;
    details.watch(job);
    // Also stops when the job has ended, so a job that fails without retrying is reported by the
    // checks below and doesn't run into the time limit.
    ASSERT_TRUE(runUntil([&] { return details.saw(note(1)) || !job->state().isActive(); }));
    // The cut ends the connections already open; refusing makes the new ones fail as well, so each
    // retry is another loss.
    relay.refuse(true);
    if (c.backAtNote) {
      ASSERT_TRUE(runUntil([&] { return details.saw(note(c.backAtNote)) || !job->state().isActive(); }));
      // Done while the note still shows, so the next attempt after this wait already finds the
      // server.
      relay.refuse(false);
    }
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    // The details also hold progress texts; only the retry notes matter, and their order is
    // compared too.
    std::vector<std::string> notes;
    for (const auto& d : details.seen)
      if (d.starts_with("Connection lost.")) notes.push_back(d);
    EXPECT_EQ(notes, c.notes);
    if (c.finishes) {
      ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
      // The copy was interrupted partway, so equal contents show that the parts before and after
      // the loss fit together.
      EXPECT_EQ(readFile(local / "big.bin"), readFile(folder.path() / "big.bin"));
      EXPECT_EQ(readFile(local / "small.txt"), "small");
    } else {
      EXPECT_EQ(job->state().kind, Kind::failed);
      // Resumed once the server is back, the run starts without the old note.
      relay.refuse(false);
      // A new log, because the first one has already seen the third note and couldn't tell whether
      // it appears again.
      DetailLog resumed;
      resumed.watch(job);
      session->transfers().resume(*job);
      ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
      EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
      EXPECT_FALSE(resumed.saw(note(3))) << "the note ends with its wait";
      EXPECT_EQ(readFile(local / "big.bin"), readFile(folder.path() / "big.bin"));
    }
    session->close();
  }
}

TEST(Transfers, CancellingDuringTheRealFourSecondWaitEndsAtOnceAndResumeFinishes) {
  // No TimingOverride in this test: the wait has its real length, so cancelling must interrupt it
  // instead of outliving a short one.
  SftpServer server;
  TcpRelay relay(server.port);
  Host host = sftpHost(relay.port());
  ServerFolder folder(host.root, host.owner, "wait");
  folder.add({"a.txt", "b.txt"});
  ScratchDir local("wait");
  auto session = openTab(host, local, folder.str());
  ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 2; }));
  // Planning files lists nothing; the copy finds the server gone.
  relay.refuse(true);
  session->transfers().transfer(session->remote().items(), session->remote(), session->local());
  auto job = session->jobQueue().jobs().back();
  // The note shows that the job is inside the wait. The second condition ends the loop early if
  // the job fails in another way, and the assertion then prints its message.
  ASSERT_TRUE(runUntil([&] { return job->detail() == note(1) || !job->state().isActive(); }));
  ASSERT_EQ(job->detail(), note(1)) << job->state().message;
  job->cancel();
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state(), TransferJob::State::cancelled());
  // A cancelled job keeps the steps it had planned; without them the resumed run would have to
  // prepare again.
  ASSERT_TRUE(job->run() && job->run()->tracker);

  relay.refuse(false);
  // Attached only now, so it records the resumed run and none of the texts from before the cancel.
  DetailLog details;
  details.watch(job);
  session->transfers().resume(*job);
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  EXPECT_FALSE(details.saw("Preparing…")) << "a resumed run keeps its plan";
  EXPECT_FALSE(details.saw(note(1))) << "the cancelled wait's note ends with it";
  EXPECT_EQ(readFile(local / "b.txt"), "b.txt");
  session->close();
}

// The move deletes just the sources whose copies it made, going by its plan and not by what the
// folder holds at the end.
TEST(Transfers, AMoveDeletesWhatItCopiedAndKeepsAFileAddedDuringTheRun) {
  tasks::TimingOverride timing(shortRetries());
  SftpServer server;
  TcpRelay relay(server.port);
  Host host = sftpHost(relay.port());
  ServerFolder folder(host.root, host.owner, "move");
  folder.add({"keep.txt"});
  ScratchDir local("move");
  writeNew(local / "proj/a.txt", "a");
  writeNew(local / "proj/sub/b.txt", "b");
  writeFile(local / "single.txt", "s");
  fs::create_directories(local / "elsewhere");
  // A link to a folder, inside the folder that is moved. Following it would copy or delete things
  // that lie outside the selection.
  fs::create_symlink(local / "elsewhere", local / "proj/link");
  auto session = openTab(host, local, folder.str());
  // The three are "proj", "single.txt" and "elsewhere", the target of the link, which isn't
  // selected.
  ASSERT_TRUE(runUntil([&] { return session->local().items().size() == 3; }));
  // The upload's plan is made on the local disk; the copy then finds the
  // server down, and during the wait a file appears in the moved folder.
  relay.refuse(true);
  session->transfers().transfer(itemsNamed(session->local(), {"proj", "single.txt"}), session->local(),
                                session->remote(), std::nullopt, true);
  auto job = session->jobQueue().jobs().back();
  EXPECT_EQ(job->title(), "Moving 2 items");
  // A move changes both sides, so both folders are listed, the target first and then the source. A
  // copy would list the target alone.
  EXPECT_EQ(job->touched(), (std::vector<TransferJob::Touched>{{true, folder.str()}, {false, local.str()}}));
  ASSERT_TRUE(runUntil([&] { return job->detail() == note(1) || !job->state().isActive(); }));
  // The plan exists by now, so this file isn't part of it. It appears before the deletions, which
  // is when deleting the folder as a whole would lose it.
  writeFile(local / "proj/added.txt", "late");
  relay.refuse(false);
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;

  EXPECT_EQ(readFile(folder.path() / "proj/a.txt"), "a");
  EXPECT_EQ(readFile(folder.path() / "proj/sub/b.txt"), "b");
  EXPECT_EQ(readFile(folder.path() / "single.txt"), "s");
  EXPECT_FALSE(fs::exists(local / "proj/a.txt"));
  // "sub" held only a file that was moved, so the folder itself goes. "proj" stays, as it still
  // holds the late file and the link.
  EXPECT_FALSE(fs::exists(local / "proj/sub"));
  EXPECT_FALSE(fs::exists(local / "single.txt"));
  EXPECT_EQ(readFile(local / "proj/added.txt"), "late") << "not copied, so not deleted";
  EXPECT_TRUE(fs::is_symlink(local / "proj/link")) << "a linked folder the plan left out stays";
  // Local deletions go to the Trash of the desktop standard, below XDG_DATA_HOME. The variable
  // must be set for this test, since a path can't be built from a null pointer.
  fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/files";
  EXPECT_TRUE(fs::exists(trash / "a.txt") && fs::exists(trash / "single.txt")) << "local sources go to the Trash";
  session->close();
}

TEST(Transfers, SendingBetweenTwoTabsUsesTheOtherTabsServerAndFailsOnceItClosed) {
  FtpServer ftp;
  TcpRelay relay(ftp.port, TcpRelay::markedFtp());
  Host ftpHost = pureHost(relay.port());
  Host sftp = sftpHost();
  ServerFolder from(sftp.root, sftp.owner, "from");
  from.add({"one.txt", "two.txt"});
  ServerFolder to(ftpHost.root, ftpHost.owner, "to");
  to.add({"there.txt"});
  // Each tab has a local folder of its own, so a file that landed in one of them by mistake
  // wouldn't be hidden by the other.
  ScratchDir localA("a"), localB("b");
  auto a = openTab(sftp, localA, from.str());
  auto b = openTab(ftpHost, localB, ftpHost.serverPath(to));
  ASSERT_TRUE(runUntil([&] { return a->remote().items().size() == 2 && b->remote().items().size() == 1; }));

  a->transfers().sendToConnection(a->remote().items(), a->remote(), *b);
  // The job waits in the tab that sends. The receiving tab lends its server but has nothing in its
  // queue.
  ASSERT_EQ(a->jobQueue().jobs().size(), 1u);
  EXPECT_TRUE(b->jobQueue().jobs().empty());
  auto job = a->jobQueue().jobs()[0];
  EXPECT_EQ(job->title(), "Uploading 2 items");
  // No folder of the sending tab changes, so none is listed; the receiving pane is reloaded all
  // the same, as checked below.
  EXPECT_TRUE(job->touched().empty());
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  EXPECT_EQ(readFile(to.path() / "one.txt"), "one.txt");
  EXPECT_EQ(readFile(to.path() / "two.txt"), "two.txt");
  EXPECT_FALSE(b->connections().extraClients().empty()) << "the FTP side's pool belongs to its own tab";
  ASSERT_TRUE(runUntil([&] { return b->remote().items().size() == 3; })) << "the destination pane reloaded";

  // A send, retry or resume towards a closed tab never falls back to this tab's server.
  auto destination = b->remotePane();
  // The pointer taken before this keeps the pane alive after its tab has closed, so it can still
  // be named as a destination.
  b->close();
  writeFile(from.path() / "three.txt", "3");
  giveTo(sftp.owner, from.path());
  // The pane's listing is from before three.txt existed, and itemsNamed finds only what is listed.
  ASSERT_TRUE(reloaded(a->remote()));
  a->transfers().transfer(itemsNamed(a->remote(), {"three.txt"}), a->remote(), *destination);
  auto late = a->jobQueue().jobs().back();
  ASSERT_TRUE(runUntil([&] { return !late->state().isActive(); }));
  EXPECT_EQ(late->state().kind, Kind::failed);
  // The job ends with a message that names the closed tab as the reason, not with a plain
  // connection error.
  EXPECT_NE(late->state().message.find("has been closed"), std::string::npos) << late->state().message;
  EXPECT_FALSE(fs::exists(to.path() / "three.txt"));
  a->close();
}

// The connections a tab keeps between jobs die with their server sessions;
// the next job still gets its files, on connections opened again.
TEST(Transfers, KeptConnectionsWhoseServerSessionsDiedServeTheNextJob) {
  tasks::TimingOverride timing(shortRetries());
  // Several connections are kept between the jobs, so several dead ones have to be dealt with.
  Preferences::standard().setInteger(PreferenceKey::parallelTransfers, 3);
  FtpServer pure;
  const std::vector<std::pair<Host, int>> hosts{{pureHost(pure.port), pure.port}, {sftpHost(), SftpServer().port}};
  for (const auto& [host, port] : hosts) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "kept");
    folder.add({"first.txt"});
    writeFile(folder.path() / "second.bin", randomBytes(2 << 20, 11));
    giveTo(host.owner, folder.path());
    ScratchDir local("kept");
    auto session = openTab(host, local, host.serverPath(folder));
    ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 2; }));
    // This first job makes the tab open its transfer connections, which it then keeps for the next
    // one.
    session->transfers().transfer(itemsNamed(session->remote(), {"first.txt"}), session->remote(), session->local());
    auto first = session->jobQueue().jobs().back();
    ASSERT_TRUE(runUntil([&] { return !first->state().isActive(); }));
    ASSERT_EQ(first->state(), TransferJob::State::finished()) << first->state().message;

    // At least one session must really have been ended, otherwise the second job would use live
    // connections and the test would show nothing.
    ASSERT_GT(killOwnServerSessions(port), 0u);
    // Takes the item from the listing the pane already has, so choosing the file doesn't need the
    // connection that was just ended.
    session->transfers().transfer(itemsNamed(session->remote(), {"second.bin"}), session->remote(), session->local());
    auto second = session->jobQueue().jobs().back();
    ASSERT_TRUE(runUntil([&] { return !second->state().isActive(); }));
    ASSERT_EQ(second->state(), TransferJob::State::finished()) << second->state().message;
    EXPECT_EQ(readFile(local / "second.bin"), readFile(folder.path() / "second.bin"));
    session->close();
  }
  Preferences::standard().setInteger(PreferenceKey::parallelTransfers, 4);
}

// A move of "a.txt" and "locked" from the server pane into the local one,
// stopped halfway: the server user may not delete in "locked", so the move's
// deletions stop there after a.txt has gone.
struct StoppedMove {
  // Members are set in the order of their declaration, not of this list: locked is made from
  // folder, so folder must stay declared before it.
  StoppedMove(const Host& host, const std::string& label, std::initializer_list<std::string> files)
      : folder(host.root, host.owner, label), locked(folder.path() / "locked"), local(label) {
    folder.add(files);
  }
  ServerFolder folder;
  fs::path locked;
  ScratchDir local;
  // Declared after the folders, so the session and the job are destroyed before the folders they
  // work in.
  std::shared_ptr<ConnectionSession> session;
  std::shared_ptr<TransferJob> job;
};

// Opens the tab on the folder and runs the move until it has failed.
static void stopMove(const Host& host, StoppedMove& move) {
  // The folder goes to root: the server's user can still read the files in it but can't remove
  // them, because removing needs write permission on the folder. Handing it to root only works
  // when the test itself runs as root. It must happen before the move and is undone by giveTo in
  // the tests.
  ASSERT_EQ(::chown(move.locked.c_str(), 0, 0), 0);
  move.session = openTab(host, move.local, host.serverPath(move.folder));
  ConnectionSession& session = *move.session;
  ASSERT_TRUE(runUntil([&] { return session.remote().items().size() == 2; }));
  // Both names must be present before front() is used on the results below, as front() of an empty
  // list isn't allowed.
  ASSERT_EQ(itemsNamed(session.remote(), {"a.txt", "locked"}).size(), 2u);
  // In this order: a.txt goes before the deletion in "locked" fails.
  std::vector<FileItem> items{itemsNamed(session.remote(), {"a.txt"}).front(),
                              itemsNamed(session.remote(), {"locked"}).front()};
  session.transfers().transfer(items, session.remote(), session.local(), std::nullopt, true);
  move.job = session.jobQueue().jobs().back();
  runUntil([&] { return !move.job->state().isActive(); });
  // The wait above isn't checked itself, so this reports a move that is still running after the
  // time limit.
  ASSERT_FALSE(move.job->state().isActive());
  ASSERT_EQ(move.job->state().kind, Kind::failed);
  // Shows that the move stopped in the middle: everything was copied and a.txt deleted, but
  // "locked" wasn't finished.
  ASSERT_FALSE(fs::exists(move.folder.path() / "a.txt")) << move.job->state().message;
}

TEST(Transfers, ResumeFinishesTheDeletionsOfAMoveThatFailedHalfway) {
  Host host = sftpHost();
  StoppedMove move(host, "halfmove", {"a.txt", "locked/b.txt"});
  // An ASSERT inside the helper only leaves the helper. This wrapper also stops the test, which
  // would otherwise go on with a missing session or job.
  ASSERT_NO_FATAL_FAILURE(stopMove(host, move));
  // These names refer to the members of move itself, so nothing is copied.
  auto& [folder, locked, local, session, job] = move;
  // The deletion in "locked" was refused, so the source is still whole before the resume.
  ASSERT_EQ(readFile(locked / "b.txt"), "locked/b.txt");

  // With the folder back in the hands of the server's user, the deletion that failed can now
  // succeed.
  giveTo(host.owner, locked);
  session->transfers().resume(*job);
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  EXPECT_FALSE(fs::exists(locked)) << "the rest of the sources went";
  EXPECT_EQ(readFile(local / "a.txt"), "a.txt");
  EXPECT_EQ(readFile(local / "locked/b.txt"), "locked/b.txt");
  session->close();
}

// A move fails halfway through its deletions; before Resume the user saves
// new versions of two sources on the server (one of another size, one of the
// same size but another date). Resume deletes only what still is the
// version the move copied, keeps the new ones and says which.
TEST(Transfers, ResumeOfAMoveKeepsSourcesChangedSinceTheMove) {
  FtpServer pure;
  // Run against both servers, because size and date of a source come from listings that each
  // protocol gives in its own way.
  for (const Host& host : {sftpHost(), pureHost(pure.port)}) {
    SCOPED_TRACE(host.label);
    StoppedMove move(host, "changedmove", {"a.txt", "locked/b.txt", "locked/c.txt", "locked/d.txt"});
    ASSERT_NO_FATAL_FAILURE(stopMove(host, move));
    auto& [folder, locked, local, session, job] = move;

    // Longer than the "locked/b.txt" it replaces, so the size alone shows the change.
    writeFile(locked / "b.txt", "a newer and longer b.txt");
    // Also 12 characters, like "locked/c.txt", so the size is the same and only the date can show
    // the change.
    writeFile(locked / "c.txt", "LOCKED/C.TXT");
    // Two minutes ahead, so the date differs clearly from the first one even if a listing gives it
    // only to the minute. The pair sets the access time and the modification time.
    const timespec later{::time(nullptr) + 120, 0};
    const timespec times[2] = {later, later};
    ASSERT_EQ(::utimensat(AT_FDCWD, (locked / "c.txt").c_str(), times, 0), 0);
    // Handing over the files changes their owner and leaves the modification time just set as it
    // is.
    giveTo(host.owner, locked);
    session->transfers().resume(*job);
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    EXPECT_EQ(job->state().kind, Kind::failed);
    // Named in the job's own order, which follows how the server listed "locked" when the move was planned
    // (by name, by age or as its disk keeps them): whichever of the two it copied first.
    std::vector<std::string> planned;
    // The message names the first of the two in the order of the steps, and that order depends on
    // the server. It is therefore read from the plan and not assumed.
    for (const auto& step : job->run()->tracker->snapshot().steps)
      if (step.source.ends_with("/locked/b.txt") || step.source.ends_with("/locked/c.txt"))
        planned.push_back(step.source.substr(step.source.size() - std::string("locked/b.txt").size()));
    ASSERT_EQ(planned.size(), 2u);
    // Two files were kept: the first is named, and the other is counted as "1 more".
    EXPECT_EQ(job->state().message, "2 files weren't removed (" + planned.front() +
                                        " and 1 more): they changed since the move began, so their copies may be "
                                        "older.");
    EXPECT_EQ(readFile(locked / "b.txt"), "a newer and longer b.txt");
    EXPECT_EQ(readFile(locked / "c.txt"), "LOCKED/C.TXT");
    // d.txt kept its size and date, so it still is what was copied, and the resume removes it
    // although its neighbours stay.
    EXPECT_FALSE(fs::exists(locked / "d.txt")) << "unchanged since: moved";
    // The local copy has the older text. That is why the newer source must stay: it exists nowhere
    // else.
    EXPECT_EQ(readFile(local / "locked/b.txt"), "locked/b.txt");
    EXPECT_EQ(readFile(local / "locked/d.txt"), "locked/d.txt");
    session->close();
  }
}

// A move fails halfway through its deletions; before Resume one copy is
// deleted, one is cut short and one source is saved again. Resume deletes
// only the source whose copy still stands as made and says why it kept the
// others: a source is never deleted without its copy.
TEST(Transfers, ResumeOfAMoveKeepsSourcesWhoseCopiesAreGone) {
  FtpServer pure;
  for (const Host& host : {sftpHost(), pureHost(pure.port)}) {
    SCOPED_TRACE(host.label);
    StoppedMove move(host, "copygone", {"a.txt", "locked/b.txt", "locked/c.txt", "locked/d.txt", "locked/e.txt"});
    ASSERT_NO_FATAL_FAILURE(stopMove(host, move));
    auto& [folder, locked, local, session, job] = move;

    // Three kinds of trouble: the copy of b is gone, the copy of c has 3 bytes instead of 12, and
    // d has a newer source although its copy is fine. Only e is left as the move made it.
    fs::remove(local / "locked/b.txt");
    writeFile(local / "locked/c.txt", "cut");
    writeFile(locked / "d.txt", "a newer and longer d.txt");
    giveTo(host.owner, locked);
    session->transfers().resume(*job);
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    EXPECT_EQ(job->state().kind, Kind::failed);
    // The two reasons get a sentence each. The changed source comes first and is named alone, then
    // the two with missing or shortened copies are counted together.
    EXPECT_EQ(job->state().message,
              "“locked/d.txt” wasn't removed: it changed since the move began, so its copy may be older. 2 files "
              "weren't removed (locked/b.txt and 1 more): their copies at the destination are missing or have "
              "another size.");
    // At this moment the source is the only whole version of b.txt, so deleting it would lose the
    // file.
    EXPECT_EQ(readFile(locked / "b.txt"), "locked/b.txt");
    EXPECT_EQ(readFile(locked / "c.txt"), "locked/c.txt");
    EXPECT_EQ(readFile(locked / "d.txt"), "a newer and longer d.txt");
    EXPECT_FALSE(fs::exists(locked / "e.txt")) << "its copy stands: moved";
    EXPECT_EQ(readFile(local / "locked/e.txt"), "locked/e.txt");
    session->close();
  }
}

// The tab's own connection reaches pure-ftpd; every further connection it
// opens meets a server that takes the connection and never greets.
TEST(Transfers, CancelEndsTheWaitForATransferConnectionThatNeverAnswers) {
  SilentServer silent;
  Host host = pureHost(FtpServer().port);
  ServerFolder folder(host.root, host.owner, "silent");
  folder.add({"a.txt"});
  ScratchDir local("silent");
  writeFile(local / "l.txt", "l");
  auto profile = host.profile;
  profile.localFolder = local.str();
  // Connected while the profile still holds the real server's port, so the pane has a working
  // connection of its own.
  auto client = connected(profile, host.password);
  // Changed only after the pane's client exists. The session takes this profile for the
  // connections it opens later, so those end up at the server that stays silent.
  profile.port = silent.port();
  auto session = ConnectionSession::create(profile, host.password, client, host.serverPath(folder));
  ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 1; }));

  // Both kinds of job need a connection beyond the pane's, and each must be able to give up
  // waiting for it.
  struct Case {
    std::string label;
    std::function<std::shared_ptr<TransferJob>()> start;
  };
  const Case cases[] = {
      {"download",
       [&] {
         session->transfers().transfer(session->remote().items(), session->remote(), session->local());
         return session->jobQueue().jobs().back();
       }},
      {"comparison", [&] { return session->comparison().run(local.str(), host.serverPath(folder), {""}, true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto job = c.start();
    ASSERT_TRUE(job);
    ASSERT_TRUE(runUntil([&] { return job->state().kind == Kind::running; }));
    // A job that is still running after 300 ms is waiting for the connection; one that failed at
    // once would be caught by the next assertion.
    auto until = std::chrono::steady_clock::now() + 300ms;
    runUntil([&] { return std::chrono::steady_clock::now() >= until; });
    ASSERT_EQ(job->state().kind, Kind::running) << job->state().message;
    auto cancelled = std::chrono::steady_clock::now();
    job->cancel();
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    EXPECT_EQ(job->state(), TransferJob::State::cancelled()) << job->state().message;
    // Without the bound, a job that ended because its connection attempt timed out could pass for
    // one that was cancelled in time.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s) << "the connect limit ran out instead";
  }
  EXPECT_FALSE(fs::exists(local / "a.txt"));
  session->close();
}

// The clash check and the free names of Create New read the destination
// folder itself, never whatever listing its pane holds at that moment.
TEST(Transfers, ClashesAndFreeNamesComeFromTheDestinationFoldersOwnListing) {
  for (const Host& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder web(host.root, host.owner, "web");
    // Every subfolder except "quiet" holds a report.txt, so what an upload meets depends on which
    // folder is really read. There is no "later" yet; one case creates it.
    web.add({"report 2.txt", "other/report.txt", "quiet/x.txt", "next/report.txt", "locked/report.txt"});
    writeFile(web.path() / "report.txt", "old");
    giveTo(host.owner, web.path());
    // Writable, but no listing: "Permission denied".
    fs::permissions(web.path() / "locked", fs::perms::owner_write | fs::perms::owner_exec);
    ScratchDir local("web");
    writeFile(local / "report.txt", "fresh");
    const std::string at = host.serverPath(web);
    auto session = openTab(host, local, at);
    FilePane& pane = session->remote();
    // The six items are two reports and the folders "other", "quiet", "next" and "locked".
    ASSERT_TRUE(runUntil([&] { return !session->local().items().empty() && pane.items().size() == 6; }));
    // Uploads into whatever folder the pane stands on at the moment of the call, which is what the
    // cases below vary.
    const auto upload = [&] { session->transfers().transfer(session->local().items(), session->local(), pane); };

    // Create New while the pane has moved on to another folder: the free name
    // is the web folder's, and "report 2.txt" there stays.
    upload();
    ASSERT_EQ(session->transfers().conflicts().size(), 1u);
    // Copied, as resolve() removes it from the list. It also keeps the web folder as its target
    // while the pane moves on.
    const TransferConflict conflict = session->transfers().conflicts()[0];
    pane.navigate(at + "/other");
    // The pane must really show "other" before the answer. There "report 2.txt" is free, so a name
    // taken from the pane's listing would be the wrong one.
    ASSERT_TRUE(runUntil([&] { return showsListingOf(pane); }));
    session->transfers().resolve(conflict, ConflictChoice::createNew);
    ASSERT_TRUE(runUntil([&] { return session->jobQueue().jobs().size() == 1; }));
    auto job = session->jobQueue().jobs()[0];
    EXPECT_EQ(job->title(), "Uploading report 3.txt");
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
    EXPECT_EQ(readFile(web.path() / "report 3.txt"), "fresh");
    EXPECT_EQ(readFile(web.path() / "report 2.txt"), "report 2.txt");
    EXPECT_EQ(readFile(web.path() / "report.txt"), "old");
    // Neither the name nor the folder was taken from where the pane had gone.
    EXPECT_FALSE(fs::exists(web.path() / "other/report 2.txt"));

    // Right after a navigation the items are still the old folder's; after a
    // failed listing they stay so. Each upload still finds the clash.
    struct Case {
      std::string label;
      std::string folder;
      std::function<void()> meanwhile;  // after the pane settled, before the upload
    };
    // In the first case the upload follows the navigation at once, with the items of "quiet" still
    // in the pane. In the second the folder doesn't exist when the pane goes there, so the listing
    // fails, and only then is it created with a report.txt in it.
    const std::vector<Case> cases{
        {"while the new listing is on its way", "next", nullptr},
        {"after the listing failed", "later", [&] { web.add({"later/report.txt"}); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      // "quiet" has no report.txt, so a check against the items left over from it would find no
      // clash and write over the file.
      pane.navigate(at + "/quiet");
      ASSERT_TRUE(runUntil([&] { return showsListingOf(pane); }));
      pane.navigate(at + "/" + c.folder);
      if (c.meanwhile) {
        ASSERT_TRUE(runUntil([&] { return pane.error().has_value() && !pane.isLoading(); }));
        c.meanwhile();
      }
      upload();
      // The one job from the first part stays in the list, so a second job means that the upload
      // was queued without a question. Waiting for either outcome lets the next line report it.
      ASSERT_TRUE(
          runUntil([&] { return !session->transfers().conflicts().empty() || session->jobQueue().jobs().size() > 1; }));
      ASSERT_EQ(session->transfers().conflicts().size(), 1u) << "no clash raised: the upload went ahead";
      EXPECT_EQ(session->transfers().conflicts()[0].target, at + "/" + c.folder);
      // Leaves the file as it is and clears the conflict, so the next case starts with none.
      session->transfers().resolve(session->transfers().conflicts()[0], ConflictChoice::cancel);
      EXPECT_EQ(readFile(web.path() / c.folder / "report.txt"), c.folder + "/report.txt");
    }

    // A folder that cannot be listed is not written blind: the job fails.
    pane.navigate(at + "/locked");
    ASSERT_TRUE(runUntil([&] { return pane.error().has_value() && !pane.isLoading(); }));
    upload();
    // The folder allows writing, so the upload could have gone through. It must fail because it
    // can't be known whether the name is taken.
    ASSERT_TRUE(runUntil(
        [&] { return session->jobQueue().jobs().size() == 2 && !session->jobQueue().jobs()[1]->state().isActive(); }));
    EXPECT_EQ(session->jobQueue().jobs()[1]->title(), "Uploading report.txt");
    EXPECT_EQ(session->jobQueue().jobs()[1]->state().kind, Kind::failed);
    EXPECT_TRUE(session->transfers().conflicts().empty());
    fs::permissions(web.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(readFile(web.path() / "locked/report.txt"), "locked/report.txt");
    session->close();
  }
}

// Uploads queued behind a running job write names that the server's listing
// does not show yet: a second upload of the same name asks first, and Create
// New steps past the queued names, so every upload keeps its bytes.
TEST(Transfers, NamesThatQueuedUploadsWillWriteCountAsTaken) {
  for (const Host& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder web(host.root, host.owner, "queued");
    writeFile(web.path() / "report.txt", "old");
    giveTo(host.owner, web.path());
    ScratchDir local("queued");
    // Two folders with the same file names but different texts, so the final comparison shows
    // which upload wrote which name.
    for (const char* side : {"a", "b"}) {
      writeNew(local / side / "report.txt", std::string("report from ") + side);
      writeNew(local / side / "notes.txt", std::string("notes from ") + side);
    }
    auto session = openTab(host, local, host.serverPath(web));
    FilePane& pane = session->local();
    // The first job waits for this, and the jobs behind it wait for that job. It must stay alive
    // until the job has ended, as the lambda refers to it.
    tasks::Completion<bool> release;
    auto blocker = session->jobQueue().enqueue("blocker", {}, nullptr,
                                               [&release](TransferJob&) -> tasks::Async<void> { co_await release; });
    ASSERT_TRUE(runUntil([&] { return blocker->state().kind == Kind::running; }));

    const auto drop = [&](const char* side, const std::string& name) {
      pane.navigate((local / side).string());
      // The pane must show the new folder before the item is taken, because both folders have the
      // same names and the old item would be uploaded again.
      ASSERT_TRUE(runUntil([&] { return showsListingOf(pane) && itemNamed(pane, name); }));
      session->transfers().transfer({listedItem(pane, name)}, pane, session->remote());
    };
    const auto answerCreateNew = [&](const std::string& title) {
      ASSERT_EQ(session->transfers().conflicts().size(), 1u) << "no clash raised: the upload was queued";
      // Taken before the answer: Create New first lists the folder, so its job appears some time
      // after resolve() has returned.
      const size_t before = session->jobQueue().jobs().size();
      session->transfers().resolve(session->transfers().conflicts()[0], ConflictChoice::createNew);
      ASSERT_TRUE(runUntil([&] { return session->jobQueue().jobs().size() == before + 1; }));
      EXPECT_EQ(session->jobQueue().jobs().back()->title(), title);
    };
    // A name the server holds, answered Create New twice.
    drop("a", "report.txt");
    // The server holds report.txt, so the first free name is number 2.
    answerCreateNew("Uploading report 2.txt");
    drop("b", "report.txt");
    // The server still doesn't have "report 2.txt", but a waiting job will write it, so the next
    // free name is 3.
    answerCreateNew("Uploading report 3.txt");
    // A name that only the queue will write.
    drop("a", "notes.txt");
    // The name is free on the server and in the queue, so the upload is queued without a question.
    EXPECT_TRUE(session->transfers().conflicts().empty());
    EXPECT_EQ(session->jobQueue().jobs().back()->title(), "Uploading notes.txt");
    drop("b", "notes.txt");
    answerCreateNew("Uploading notes 2.txt");
    // The blocker and four uploads.
    ASSERT_EQ(session->jobQueue().jobs().size(), 5u);
    // All uploads still wait, so nothing has been written: the names chosen above can only have
    // come from the queue, not from a new listing.
    for (const auto& job : session->jobQueue().jobs()) {
      if (job != blocker) {
        EXPECT_EQ(job->state().kind, Kind::waiting) << job->title();
      }
    }

    // Lets the blocker end, and the waiting uploads then follow.
    release.complete(true);
    ASSERT_TRUE(runUntil([&] {
      return std::none_of(session->jobQueue().jobs().begin(), session->jobQueue().jobs().end(),
                          [](const auto& job) { return job->state().isActive(); });
    }));
    for (const auto& job : session->jobQueue().jobs())
      EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->title() << ": " << job->state().message;
    std::map<std::string, std::string> onServer;
    for (const auto& entry : fs::directory_iterator(web.path()))
      onServer[entry.path().filename().string()] = readFile(entry.path());
    // All five texts are there, each under its own name, so no upload wrote over another or over
    // the old file.
    EXPECT_EQ(onServer, (std::map<std::string, std::string>{{"report.txt", "old"},
                                                            {"report 2.txt", "report from a"},
                                                            {"report 3.txt", "report from b"},
                                                            {"notes.txt", "notes from a"},
                                                            {"notes 2.txt", "notes from b"}}));
    session->close();
  }
}

namespace {

// What a folder on a server's disk holds: file name to contents.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
  // Looks at the folder itself and not below it, and leaves out folders; the tests that use it
  // compare plain files only.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path());
  return files;
}

// Answers the tab's only conflict with Create New and gives the title of the job it queued.
std::string createNewIn(ConnectionSession& tab) {
  // Failures come back as text in place of a title, so the caller's EXPECT_EQ prints what went
  // wrong. Nothing is resolved unless there is exactly one conflict.
  if (tab.transfers().conflicts().size() != 1) return "no conflict raised: the transfer was queued";
  const size_t before = tab.jobQueue().jobs().size();
  tab.transfers().resolve(tab.transfers().conflicts()[0], ConflictChoice::createNew);
  // The job is queued only after the folder has been listed for a free name, so the list is
  // watched until it has grown by one.
  if (!runUntil([&] { return tab.jobQueue().jobs().size() == before + 1; })) return "nothing queued";
  return tab.jobQueue().jobs().back()->title();
}

// A job that runs until `release` completes, so that the tab's next jobs wait.
std::shared_ptr<TransferJob> blockQueue(ConnectionSession& tab, tasks::Completion<bool> release) {
  // The job keeps its own copy of release. The copies stand for the same completion, so completing
  // the caller's object ends this job.
  auto blocker = tab.jobQueue().enqueue("blocker", {}, nullptr,
                                        [release](TransferJob&) -> tasks::Async<void> { co_await release; });
  EXPECT_TRUE(runUntil([&] { return blocker->state().kind == Kind::running; }));
  return blocker;
}

// A waiting job still counts as active, so this holds only when the whole queue has been worked
// off. An empty list gives true.
bool allEnded(const ConnectionSession& tab) {
  const auto& jobs = tab.jobQueue().jobs();
  return std::none_of(jobs.begin(), jobs.end(), [](const auto& job) { return job->state().isActive(); });
}

}  // namespace

// Two tabs of one connection show the same server folder, and each queues
// behind a running job. What either tab's waiting jobs will write (uploads,
// the write-back of a file edited in another application) counts in the other
// tab's clash check and Create New: nothing is written over without a
// question, and two answers of Create New pick two names.
TEST(Transfers, TwoTabsOnOneServerFolderCountEachOthersQueuedNames) {
  for (const Host& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder web(host.root, host.owner, "two-tabs");
    writeFile(web.path() / "report.txt", "old");
    writeFile(web.path() / "edited.txt", "as it was");
    giveTo(host.owner, web.path());
    ScratchDir localA("tab-a"), localB("tab-b");
    // Pointers, because the list in the loop copies its elements and the scratch folders
    // themselves must not be copied.
    for (const auto& [local, side] : {std::pair{&localA, "A"}, std::pair{&localB, "B"}})
      for (const char* name : {"report.txt", "notes.txt", "edited.txt"})
        writeFile(*local / name, std::string(name) + " from " + side);
    const std::string at = host.serverPath(web);
    auto a = openTab(host, localA, at);
    auto b = openTab(host, localB, at);
    ASSERT_TRUE(runUntil([&] { return a->remote().items().size() == 2 && b->local().items().size() == 3; }));

    // A file of the folder opened in another application from tab A; the
    // server's copy goes meanwhile, so that only A's write-back will make it.
    auto opener = std::make_shared<RecordingOpener>();
    a->setDefaultApplication(opener);
    FileItem edited = listedItem(a->remote(), "edited.txt");
    auto opening = tasks::spawn([&] { return a->openInExternalEditor(edited, a->remotePane()); });
    ASSERT_TRUE(runUntilDone(opening));
    // The recorded path is the local copy that the tab watches; it is written to further down.
    ASSERT_EQ(opener->opened.size(), 1u);
    // From here on no listing of the server shows edited.txt, so a clash on this name can only
    // come from tab A's waiting job.
    fs::remove(web.path() / "edited.txt");
    ASSERT_TRUE(reloaded(b->remote()));
    // Makes sure that tab B's own listing has lost the name too and can't be the reason for the
    // clash.
    ASSERT_FALSE(itemNamed(b->remote(), "edited.txt"));

    tasks::Completion<bool> releaseA, releaseB;
    // Each tab has its own queue, so each needs its own blocker to hold its jobs back.
    auto blockerA = blockQueue(*a, releaseA);
    auto blockerB = blockQueue(*b, releaseB);
    const auto drop = [](ConnectionSession& tab, const std::string& name) {
      tab.transfers().transfer({listedItem(tab.local(), name)}, tab.local(), tab.remote());
    };

    // The edit is saved: its write-back waits in A.
    std::this_thread::sleep_for(20ms);
    writeFile(opener->opened[0], "edited in A");
    // The change is noticed while the event loop turns. Tab B may drop its file only when the
    // write-back is queued, as the name isn't taken before that.
    ASSERT_TRUE(runUntil([&] { return a->jobQueue().jobs().back()->title() == "Saving edited.txt"; }));
    drop(*b, "edited.txt");
    // The write-back keeps the name edited.txt, and tab B's upload moves on to the next free one.
    EXPECT_EQ(createNewIn(*b), "Uploading edited 2.txt");

    // A name only A's queue will write.
    drop(*a, "notes.txt");
    // Tab A goes first and finds the name free; the question comes up only in the tab that
    // follows.
    EXPECT_TRUE(a->transfers().conflicts().empty());
    drop(*b, "notes.txt");
    EXPECT_EQ(createNewIn(*b), "Uploading notes 2.txt");

    // A name the server holds, dropped in both tabs, both answered Create New.
    drop(*a, "report.txt");
    drop(*b, "report.txt");
    // Both conflicts were raised before either was answered. The free name is looked for when the
    // answer comes, so tab B already sees the 2 that tab A has just taken.
    EXPECT_EQ(createNewIn(*a), "Uploading report 2.txt");
    EXPECT_EQ(createNewIn(*b), "Uploading report 3.txt");

    releaseA.complete(true);
    releaseB.complete(true);
    ASSERT_TRUE(runUntil([&] { return allEnded(*a) && allEnded(*b); }));
    for (const auto& tab : {a, b})
      for (const auto& job : tab->jobQueue().jobs())
        EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->title() << ": " << job->state().message;
    // Seven files from one that stayed on the server, five uploads and one write-back. The texts
    // tell which tab wrote each of them.
    EXPECT_EQ(filesIn(web.path()), (std::map<std::string, std::string>{{"report.txt", "old"},
                                                                       {"report 2.txt", "report.txt from A"},
                                                                       {"report 3.txt", "report.txt from B"},
                                                                       {"notes.txt", "notes.txt from A"},
                                                                       {"notes 2.txt", "notes.txt from B"},
                                                                       {"edited.txt", "edited in A"},
                                                                       {"edited 2.txt", "edited.txt from B"}}));
    a->close();
    b->close();
  }
}

// An SMB share takes names that differ only in case for one name: the clash
// check, Create New and the names queued jobs will write ignore case there.
TEST(Transfers, OnASambaShareNamesClashWhateverTheirCase) {
  // Held until the test ends, so tests that use the SMB server take turns on it.
  UniqueFd turn = takeSMBTurn();
  ConnectionProfile profile("samba", ProtocolType::smb, "127.0.0.1", requirePort("VELTO_SMB_PORT"),
                            requireEnv("VELTO_SMB_USER"), false, "/" + requireEnv("VELTO_SMB_SHARE"), "");
  const Host host{
      "samba", profile, requireEnv("VELTO_SMB_PASSWORD"), requireEnv("VELTO_SMB_ROOT"), requireEnv("VELTO_SMB_OWNER"),
      true};
  // before is what the share holds at the start, and dropped keeps its order, because with two
  // spellings the first keeps its name.
  struct Case {
    std::string label;
    std::map<std::string, std::string> before;  // on the share
    std::vector<std::string> dropped;           // in this order
    std::vector<std::string> clashes;
    std::string title;  // of the job Create New queues
    std::map<std::string, std::string> after;
  };
  // In the second case "report 2.txt" would be free if case counted, but "Report 2.txt" is the
  // same name on the share, so the upload becomes number 3. In the third the share is empty and
  // the second spelling clashes with the first one of the same selection.
  const std::vector<Case> cases{
      {"a name that differs only in case",
       {{"report.txt", "old"}},
       {"Report.txt"},
       {"Report.txt"},
       "Uploading Report 2.txt",
       {{"report.txt", "old"}, {"Report 2.txt", "upper"}}},
      {"a free name held in another case",
       {{"report.txt", "old"}, {"Report 2.txt", "old 2"}},
       {"report.txt"},
       {"report.txt"},
       "Uploading report 3.txt",
       {{"report.txt", "old"}, {"Report 2.txt", "old 2"}, {"report 3.txt", "lower"}}},
      {"both spellings dropped at once",
       {},
       {"Report.txt", "report.txt"},
       {"report.txt"},
       "Uploading 2 items",
       {{"Report.txt", "upper"}, {"report 2.txt", "lower"}}},
  };
  ScratchDir local("samba-local");
  // The local disk keeps both spellings as two files, and their texts show which of them was
  // uploaded under which name.
  writeFile(local / "Report.txt", "upper");
  writeFile(local / "report.txt", "lower");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ServerFolder folder(host.root, host.owner, "case");
    for (const auto& [name, bytes] : c.before) writeFile(folder.path() / name, bytes);
    giveTo(host.owner, folder.path());
    auto session = openTab(host, local, host.serverPath(folder));
    ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == c.before.size(); }));
    std::vector<FileItem> items;
    // Picked one by one, because itemsNamed would give the pane's order and the third case depends
    // on the order given here.
    for (const auto& name : c.dropped) items.push_back(listedItem(session->local(), name));
    session->transfers().transfer(items, session->local(), session->remote());
    ASSERT_EQ(session->transfers().conflicts().size(), 1u) << "no clash raised: the upload was queued";
    std::vector<std::string> clashes;
    for (const auto& item : session->transfers().conflicts()[0].clashes) clashes.push_back(item.name);
    // Lists the names as dropped, not as the share spells them.
    EXPECT_EQ(clashes, c.clashes);
    EXPECT_EQ(createNewIn(*session), c.title);
    auto job = session->jobQueue().jobs().back();
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
    // A write to the other spelling would have changed the old file on the share, so its unchanged
    // text is part of the proof.
    EXPECT_EQ(filesIn(folder.path()), c.after);
    session->close();
  }

  // A name a queued upload will write, dropped again in another case.
  ServerFolder folder(host.root, host.owner, "queued-case");
  giveTo(host.owner, folder.path());
  auto session = openTab(host, local, host.serverPath(folder));
  tasks::Completion<bool> release;
  blockQueue(*session, release);
  session->transfers().transfer({listedItem(session->local(), "report.txt")}, session->local(), session->remote());
  // The folder is empty and the queue holds only the blocker, so the first upload needs no
  // question.
  EXPECT_TRUE(session->transfers().conflicts().empty());
  session->transfers().transfer({listedItem(session->local(), "Report.txt")}, session->local(), session->remote());
  // The share has neither file yet. The clash comes from the waiting upload of the other spelling,
  // and the new name keeps the spelling of the file that was dropped.
  EXPECT_EQ(createNewIn(*session), "Uploading Report 2.txt");
  release.complete(true);
  // Both uploads must have ended before the share is read; the blocker, which goes first, holds
  // them until release completes.
  ASSERT_TRUE(runUntil([&] { return allEnded(*session); }));
  for (const auto& job : session->jobQueue().jobs())
    EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->title() << ": " << job->state().message;
  EXPECT_EQ(filesIn(folder.path()),
            (std::map<std::string, std::string>{{"report.txt", "lower"}, {"Report 2.txt", "upper"}}));
  session->close();
}
