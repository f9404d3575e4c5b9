/*
 * Runs a ConnectionSession against real SFTP and FTP servers and checks its whole life, from
 * opening to closing. A session is created from a profile, a password, an already connected client
 * for the remote pane and a start folder; it then lists both panes in the background, so the tests
 * turn the event loop until the listings, logins or tasks they need are there. FTP connections go
 * through a TcpRelay, whose mark picks that relay's connections out of the shared server log, and
 * the tests count logins and logouts by it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TcpRelay.h"
#include "clients/LocalFileSystem.h"
#include "model/Errors.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"
#include "state/tasks/Task.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using ClientTask = tasks::Task<std::shared_ptr<FileSystemClient>>;

// The task holds the session alive but only refers to the pane, so the pane must outlive the task.
// Callers pass a pane of that same session.
ClientTask askForTransferClient(const std::shared_ptr<ConnectionSession>& session, FilePane& pane) {
  return tasks::spawn([session, &pane] { return session->connections().transferClient(pane); });
}

// Tells failure by whether result() throws, so callers first run the event loop until the task is
// done.
bool failed(const ClientTask& task) {
  try {
    task.result();
  } catch (...) {
    return true;
  }
  return false;
}

}  // namespace

TEST(ConnectionSession, EmptyLocalFolderOpensHomeAndAnUnnamedProfileIsTitledByItsHost) {
  SftpServer server;
  ServerFolder folder(server.root, server.owner, "open");
  folder.add({"start.txt"});
  writeFile(QDir::homePath().toStdString() + "/home-file.txt", "x");
  auto profile = server.profile("", "");
  profile.path = "/somewhere/else";
  auto session = ConnectionSession::create(profile, server.password, connected(profile, server.password), folder.str());

  std::string home = QDir::homePath().toStdString();
  EXPECT_EQ(session->local().title(), "Local");
  EXPECT_EQ(session->local().path(), home);
  // The client is held as the general interface; the cast proves that the pane works on the local
  // disk and gives access to its root.
  auto* disk = dynamic_cast<LocalFileSystem*>(session->local().client().get());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->root(), home);
  EXPECT_EQ(session->remote().title(), "127.0.0.1");
  EXPECT_EQ(session->remote().path(), folder.str()) << "the start folder from connect, not the profile's path";
  EXPECT_EQ(&session->activePane(), &session->remote());
  EXPECT_EQ(session->local().owner(), session);
  EXPECT_EQ(session->remote().owner(), session);
  EXPECT_FALSE(session->comparison().result().has_value());
  EXPECT_TRUE(session->comparison().hashCache().snapshot().empty());
  EXPECT_TRUE(std::filesystem::is_directory(AppFolders::comparisonsFolder()));

  // create() returns before the listings are in, so the items can be checked only after this wait.
  ASSERT_TRUE(runUntil([&] { return showsListingOf(session->local()) && showsListingOf(session->remote()); }));
  EXPECT_EQ(namesOf(session->remote().items()), std::vector<std::string>{"start.txt"});
  session->close();
}

// The checks follow create() without a turn of the event loop, so the stored file has to be read
// while the session is being created. A file that lacks a part, or isn't a JSON object, must give
// an empty part and no exception.
TEST(ConnectionSession, OpensWithTheStoredComparisonAndHashes) {
  ScratchDir local("stored");
  writeFile(local / "x.txt", "x");
  struct Case {
    std::string label;
    Json file;
    bool hasComparison;
    std::unordered_set<std::string> differing;
    HashCache::Map hashes;
  };
  FolderComparison stored("/l", "/r");
  // One differing file, two folders deep. differingPaths() must also name the folders above it, so
  // this entry gives "a", "a/b" and "a/b/c.txt".
  stored.entries["a/b/c.txt"] = ComparisonEntry{ComparisonStatus::different, ComparisonSide::local};
  HashCache::Map hashes{{"/r/a/b/c.txt|3|0.0", std::string(64, 'a')}};
  const std::vector<Case> cases{
      {"comparison and hashes",
       {{"comparison", stored.toJson()}, {"hashes", HashCache::toJson(hashes)}},
       true,
       {"a", "a/b", "a/b/c.txt"},
       hashes},
      {"hashes only", {{"hashes", HashCache::toJson(hashes)}}, false, {}, hashes},
      {"null comparison", {{"comparison", nullptr}, {"hashes", HashCache::toJson(hashes)}}, false, {}, hashes},
      {"no hashes", {{"comparison", stored.toJson()}}, false, {}, {}},
      {"not an object", Json::array(), false, {}, {}},
  };
  SftpServer server;
  for (const auto& c : cases) {
    auto profile = server.profile("stored", local.str());
    // The store finds its file by the profile's id, so the file has to be written under that id
    // before the session is created.
    JsonFile::write(ComparisonStore::url(profile.id), c.file);
    // The remote pane gets a client for the local disk here, so no login is needed; the server
    // only supplies the profile.
    auto session =
        ConnectionSession::create(profile, server.password, std::make_shared<LocalFileSystem>("/"), local.str());
    EXPECT_EQ(session->comparison().result().has_value(), c.hasComparison) << c.label;
    if (c.hasComparison) EXPECT_EQ(*session->comparison().result(), stored) << c.label;
    EXPECT_EQ(session->comparison().differingPaths(), c.differing) << c.label;
    EXPECT_EQ(session->comparison().hashCache().snapshot(), c.hashes) << c.label;
    EXPECT_EQ(session->local().path(), local.str());
    ASSERT_TRUE(runUntil([&] { return showsListingOf(session->local()) && showsListingOf(session->remote()); }));
  }
}

TEST(ConnectionSession, OverlappingTransferClientRequestsMakeOneLogin) {
  FtpServer server;
  TcpRelay relay(server.port, TcpRelay::markedFtp());
  auto profile = server.profile(relay.port());
  auto session = ConnectionSession::create(profile, server.password, connected(profile, server.password), "/");
  // The pane's own login goes through the relay too. Waiting for its log line makes sure it is
  // counted before the transfer connection starts.
  ASSERT_TRUE(runUntil([&] { return !server.logLines(relay.logMark(), "is now logged in").empty(); }));

  // Both requests are made before the event loop turns again, so the second comes while the first
  // is still connecting and has to share its outcome.
  auto first = askForTransferClient(session, session->remote());
  auto second = askForTransferClient(session, session->remote());
  runUntil([&] { return first.isDone() && second.isDone(); });
  ASSERT_FALSE(failed(first));
  ASSERT_FALSE(failed(second));
  EXPECT_EQ(first.result(), second.result());
  EXPECT_NE(first.result(), session->remote().client());
  EXPECT_EQ(session->connections().transferClient(), first.result());

  // This request comes after the connection was made, so it tests the kept client rather than the
  // shared wait.
  auto third = askForTransferClient(session, session->remote());
  runUntilDone(third);
  EXPECT_EQ(third.result(), first.result());
  // The pane's own login and one for the transfer connection. pure-ftpd logs
  // asynchronously; a third login would be in the log by the time the QUITs are.
  session->close();
  ASSERT_TRUE(runUntil([&] { return server.logLines(relay.logMark(), "[INFO] Logout.").size() == 2; }));
  EXPECT_EQ(server.logLines(relay.logMark(), "is now logged in").size(), 2u);
}

TEST(ConnectionSession, AFailedTransferConnectionIsNotKeptAndTheNextRequestConnectsAgain) {
  FtpServer server;
  int port;
  {
    // This relay only serves to get a port number. It is gone at the end of the block, so a
    // connection to that port is refused until another relay takes it.
    TcpRelay probe(server.port, TcpRelay::markedFtp());
    port = probe.port();
  }
  // Nothing listens on the profile's port yet.
  auto profile = server.profile(port);
  // The pane's client connects straight to the server, while the session's profile names the dead
  // port. Only the transfer connection, which is made from that profile, can fail.
  auto session =
      ConnectionSession::create(profile, server.password, connected(server.profile(server.port), server.password), "/");
  auto refused = askForTransferClient(session, session->remote());
  runUntilDone(refused);
  EXPECT_TRUE(failed(refused));
  EXPECT_EQ(session->connections().transferClient(), nullptr);

  TcpRelay relay(server.port, TcpRelay::markedFtp(port));
  auto next = askForTransferClient(session, session->remote());
  runUntilDone(next);
  ASSERT_FALSE(failed(next));
  EXPECT_EQ(session->connections().transferClient(), next.result());
  // Exactly one login bears this relay's mark: the pane's went straight to the server, and the
  // refused attempt reached nobody.
  ASSERT_TRUE(runUntil([&] { return server.logLines(relay.logMark(), "is now logged in").size() == 1; }));
  session->close();
}

// Unlike an FTP pane, a local or SFTP pane hands out its own client for transfers, so no separate
// transfer connection may come into being.
TEST(ConnectionSession, LocalAndConcurrentPanesAreTheirOwnTransferClients) {
  SftpServer server;
  ScratchDir local("own");
  writeFile(local / "x.txt", "x");
  auto profile = server.profile("own", local.str());
  auto session = ConnectionSession::create(profile, server.password, connected(profile, server.password), "/tmp");
  auto forLocal = askForTransferClient(session, session->local());
  auto forRemote = askForTransferClient(session, session->remote());
  runUntil([&] { return forLocal.isDone() && forRemote.isDone(); });
  EXPECT_EQ(forLocal.result(), session->local().client());
  EXPECT_EQ(forRemote.result(), session->remote().client());
  EXPECT_EQ(session->connections().transferClient(), nullptr);
  session->close();
}

TEST(ConnectionSession, ClosingCancelsTheJobsDisconnectsFourClientsInOrderAndStartsNoJob) {
  FtpServer server;
  // One relay for each connection, so that every logout and QUIT can be traced to the client that
  // sent it.
  TcpRelay paneRelay(server.port, TcpRelay::markedFtp()), transferRelay(server.port, TcpRelay::markedFtp()),
      extraRelay1(server.port, TcpRelay::markedFtp()), extraRelay2(server.port, TcpRelay::markedFtp());
  auto session = ConnectionSession::create(server.profile(transferRelay.port()), server.password,
                                           connected(server.profile(paneRelay.port()), server.password), "/");
  auto transfer = askForTransferClient(session, session->remote());
  runUntilDone(transfer);
  ASSERT_FALSE(failed(transfer));
  session->connections().addExtraClient(connected(server.profile(extraRelay1.port()), server.password));
  session->connections().addExtraClient(connected(server.profile(extraRelay2.port()), server.password));

  int started = 0;
  // Sleeps for an hour, so a started job ends within the test only by being cancelled. The counter
  // shows how many jobs ever started.
  auto longWork = [&started](TransferJob&) -> tasks::Async<void> {
    ++started;
    co_await tasks::sleepFor(std::chrono::hours(1));
  };
  auto running = session->jobQueue().enqueue("running", {}, nullptr, longWork);
  auto waiting1 = session->jobQueue().enqueue("waiting", {}, nullptr, longWork);
  auto waiting2 = session->jobQueue().enqueue("waiting", {}, nullptr, longWork);
  ASSERT_TRUE(runUntil([&] { return started == 1; }));
  EXPECT_EQ(running->state(), TransferJob::State::running());
  EXPECT_EQ(waiting1->state(), TransferJob::State::waiting());
  EXPECT_TRUE(session->transfersPanelOpen());

  session->close();
  // Waiting jobs are cancelled within close() itself and give up their work function; the running
  // one needs turns of the event loop to notice.
  EXPECT_EQ(waiting1->state(), TransferJob::State::cancelled());
  EXPECT_EQ(waiting2->state(), TransferJob::State::cancelled());
  EXPECT_FALSE(waiting1->work());
  ASSERT_TRUE(runUntil([&] { return running->state() == TransferJob::State::cancelled(); }));

  // A job that arrives after close (an editor save, a rescan) is not taken.
  EXPECT_EQ(session->jobQueue().enqueue("late", {}, nullptr, longWork), nullptr);
  // Even a direct call must not start anything now. The count stays at the three jobs from before
  // the close, since the late one was refused.
  session->jobQueue().startNext();
  EXPECT_EQ(session->jobQueue().jobs().size(), 3u);

  std::vector<std::string> marks{paneRelay.logMark(), transferRelay.logMark(), extraRelay1.logMark(),
                                 extraRelay2.logMark()};
  auto logouts = [&] {
    size_t count = 0;
    for (const auto& mark : marks) count += server.logLines(mark, "[INFO] Logout.").size();
    return count;
  };
  ASSERT_TRUE(runUntil([&] { return logouts() == 4; }));
  // In the order pane, transfer connection, extras: as the relays saw the
  // QUITs (the server's processes log in whatever order they are scheduled).
  std::vector<int> order{paneRelay.quitOrder(), transferRelay.quitOrder(), extraRelay1.quitOrder(),
                         extraRelay2.quitOrder()};
  EXPECT_GT(order.front(), 0);
  // Sorted order still allows ties, so the set below must also hold four different values: 1, 2,
  // 2, 3 would pass here but give a set of three.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << ::testing::PrintToString(order);
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 4u);

  // Gives work that was posted earlier its turn, so a job wrongly started by the close would have
  // raised the counter by now.
  bool settled = false;
  tasks::postToMain([&] { settled = true; });
  runUntil([&] { return settled; });
  EXPECT_EQ(started, 1) << "a job started after the tab closed";
}
