/*
 * Compares two files as text through running SFTP and FTP servers. A session turns a listed item
 * or a transfer conflict into a request, and loading that request fetches both sides and gives
 * rows or an error. The request names a pane and a path for each side, so one side may be read
 * through a different tab than the one that asked. Server files are written straight to disk and
 * given to the server's owner before a session opens. The tests also check which tab makes a
 * transfer connection and that no scratch copies are left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "FakeAlerts.h"
#include "TabHosts.h"
#include "clients/TemporaryFolder.h"
#include "engines/diff/TextDiff.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// The rows, or the description of the failure.
struct Loaded {
  std::vector<DiffRow> rows;
  // Set only when loading threw; rows is then still empty, since its assignment was never reached.
  std::optional<std::string> error;
};

// The lambda keeps its own copies of the session pointer and the request, so the task does not
// depend on the caller's variables.
Loaded loadDiff(const std::shared_ptr<ConnectionSession>& session, DiffRequest request) {
  auto task = tasks::spawn([session, request] { return session->loadDiff(request); });
  // An ASSERT returns without a value and can't be used in a function that returns one, so a task
  // that does not finish is reported with EXPECT.
  EXPECT_TRUE(runUntilDone(task));
  Loaded loaded;
  try {
    loaded.rows = task.result();
  } catch (const std::exception& e) {
    loaded.error = describeError(e);
  }
  return loaded;
}

// Stores a comparison of the two roots for the connection, as a tab that
// compared them earlier left it.
void storeComparison(const ConnectionProfile& profile, std::string localRoot, std::string remoteRoot) {
  FolderComparison comparison(std::move(localRoot), std::move(remoteRoot));
  // The two roots are enough, because a diff needs them only to pair paths; the hash cache may be
  // empty. It has to be written before the session that should find it is opened.
  Json json{{"hashes", HashCache::toJson({})}, {"comparison", comparison.toJson()}};
  writeFile(ComparisonStore::url(profile.id), json.dump());
}

}  // namespace

TEST(DiffRequests, ShowChangesPairsTheCopiesUnderTheComparisonRootsAndLoadsBoth) {
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "diff");
    folder.add({"img/a.css"});
    writeFile(folder.path() / "img/a.css", "body {}\r\np { color: red }\r\n");
    giveTo(host.owner, folder.path());
    ScratchDir local("diff-local");
    fs::create_directories(local / "img");
    writeFile(local / "img/a.css", "body {}\np { color: blue }\n");
    // The remote root ends in a slash and the local one does not, so pairing must join "img/a.css"
    // to either form without losing or doubling a slash.
    std::string remoteRoot = host.serverPath(folder.path()) + "/";
    storeComparison(host.profile, local.str(), remoteRoot);
    auto session = openSession(host, local.str(), remoteRoot);
    ASSERT_TRUE(session->comparison().result());

    FileItem item;
    item.path = remoteRoot + "img/a.css";
    item.name = "a.css";
    int notified = 0;
    // Counts across both calls below: the item outside the comparison's root must neither set a
    // request nor send the signal, which leaves 1.
    QObject::connect(session.get(), &ConnectionSession::diffRequestChanged, [&] { ++notified; });
    FileItem outside = item;
    outside.path = "/elsewhere/a.css";
    session->openDiff(outside, session->remote());
    EXPECT_FALSE(session->diffRequest());
    session->openDiff(item, session->remote());
    ASSERT_TRUE(session->diffRequest());
    DiffRequest request = *session->diffRequest();
    EXPECT_EQ(notified, 1);
    // The item was picked on the server pane, yet the local copy takes the left side.
    EXPECT_EQ(request.left, session->localPane());
    EXPECT_EQ(request.leftPath, local.str() + "/img/a.css");
    EXPECT_EQ(request.leftTitle, "This computer");
    EXPECT_EQ(request.right, session->remotePane());
    EXPECT_EQ(request.rightPath, remoteRoot + "img/a.css");
    EXPECT_EQ(request.rightTitle, host.label == "sshd" ? "sftp" : "ftp");

    Loaded loaded = loadDiff(session, request);
    ASSERT_FALSE(loaded.error) << *loaded.error;
    // The expected rows come from the diff engine, fed with the raw contents in left, right order.
    // This pins down the loading and the order of the sides, not the algorithm.
    EXPECT_EQ(loaded.rows, TextDiff::rows("body {}\np { color: blue }\n", "body {}\r\np { color: red }\r\n"));
    // Two rows mean that the differing colour lines share one row; listed separately they would
    // make three.
    EXPECT_EQ(loaded.rows.size(), 2u);
    EXPECT_TRUE(filesNamed(privateTemporaryFolder(), "a.css").empty()) << "no scratch copy stays";
    session->close();
  }
}

TEST(DiffRequests, FailuresOfEitherSideWithTheLeftSideWinning) {
  auto host = pureFtpdHost();
  ServerFolder folder(host.root, host.owner, "difffail");
  // The limit is inclusive: maxBytes bytes still load, and one more is refused on either side.
  std::string exact(TextDiff::maxBytes, 'a'), over(TextDiff::maxBytes + 1, 'a');
  // Both files are longer than the 8,192 bytes searched for a zero. Index 100 lies inside that
  // range, so the first file counts as binary; index 8192 is the 8,193rd byte, just past it, so
  // the second loads as text.
  std::string binary(9000, 'b'), lateZero(9000, 'c');
  binary[100] = '\0';
  lateZero[8192] = '\0';
  writeFile(folder.path() / "exact.txt", exact);
  writeFile(folder.path() / "over.txt", over);
  writeFile(folder.path() / "bin.dat", binary);
  writeFile(folder.path() / "late.txt", lateZero);
  // FC and DF are ü and ß in Latin-1 but not valid UTF-8, so this file loads only if the decoding
  // falls back.
  writeFile(folder.path() / "latin.txt", "gr\xfc\xdf");
  giveTo(host.owner, folder.path());
  ScratchDir local("difffail-local");
  writeFile(local / "exact.txt", exact);
  writeFile(local / "over.txt", over);
  writeFile(local / "small.txt", "small\n");
  std::string remote = host.serverPath(folder.path());
  auto session = openSession(host, local.str(), remote);

  struct Case {
    std::string label;
    std::string leftPath;   // on the local pane
    std::string rightPath;  // on the server pane
    std::optional<std::string> error;
  };
  const std::string missingLocal = local.str() + "/missing.txt";
  const std::string missingRemote = remote + "/missing.txt";
  const std::vector<Case> cases{
      {"2,000,000 bytes on both sides", local.str() + "/exact.txt", remote + "/exact.txt", std::nullopt},
      {"2,000,001 bytes on the left", local.str() + "/over.txt", remote + "/exact.txt",
       "over.txt is too large to compare as text."},
      {"2,000,001 bytes on the right", local.str() + "/exact.txt", remote + "/over.txt",
       "over.txt is too large to compare as text."},
      {"binary", local.str() + "/small.txt", remote + "/bin.dat",
       "bin.dat looks like a binary file, so it can't be compared as text."},
      {"zero byte after 8,192 bytes", local.str() + "/small.txt", remote + "/late.txt", std::nullopt},
      {"missing server file", local.str() + "/small.txt", missingRemote,
       missingRemote + " doesn't exist on the server."},
      {"missing local file", missingLocal, remote + "/exact.txt", missingLocal + " doesn't exist on the server."},
      {"both missing: the left one", missingLocal, missingRemote, missingLocal + " doesn't exist on the server."},
      {"Latin-1", local.str() + "/small.txt", remote + "/latin.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The request is built by hand and not by openDiff, so no stored comparison is needed and each
    // side can be pointed at a missing file.
    DiffRequest request{Uuid(), session->localPane(), c.leftPath, "L", session->remotePane(), c.rightPath, "R"};
    Loaded loaded = loadDiff(session, request);
    EXPECT_EQ(loaded.error, c.error);
    if (c.label == "Latin-1") {
      // Both files hold a single line, so they share one row and the decoded text can be read from
      // its right side.
      ASSERT_EQ(loaded.rows.size(), 1u);
      EXPECT_EQ(loaded.rows[0].right, "grüß");
    }
  }
  // Looked up after all the cases, so copies left by refused or failed loads would show up too.
  for (std::string name : {"exact.txt", "over.txt", "bin.dat", "late.txt", "latin.txt", "small.txt"})
    EXPECT_TRUE(filesNamed(privateTemporaryFolder(), name).empty()) << name;
  EXPECT_TRUE(session->jobQueue().jobs().empty()) << "loading queues nothing";
  EXPECT_TRUE(session->connections().transferClient()) << "pure-ftpd is read over the tab's transfer connection";
  session->close();
}

TEST(DiffRequests, AConflictsCurrentSideIsReadThroughTheTabThatOwnsIt) {
  // The clash arose sending from an sshd tab into a pure-ftpd tab's folder.
  auto sshd = sshdHost();
  auto pure = pureFtpdHost();
  ServerFolder sshdFolder(sshd.root, sshd.owner, "incoming");
  sshdFolder.add({"index.html"});
  ServerFolder pureFolder(pure.root, pure.owner, "current");
  pureFolder.add({"index.html"});
  writeFile(pureFolder.path() / "index.html", "current\n");
  giveTo(pure.owner, pureFolder.path());
  ScratchDir local1("conflict-a"), local2("conflict-b");
  auto from = openSession(sshd, local1.str(), sshdFolder.str());
  auto to = openSession(pure, local2.str(), pure.serverPath(pureFolder.path()));
  // The item is taken from the pane's listing, which arrives while the event loop turns, so it
  // must be there before listedItem asks for it.
  ASSERT_TRUE(runUntil([&] { return itemNamed(from->remote(), "index.html"); }));
  FileItem incoming = listedItem(from->remote(), "index.html");
  from->openDiff(incoming, from->remote());
  EXPECT_FALSE(from->diffRequest()) << "without a comparison there is nothing to show";

  // The target is a folder; the path of the current file is made by adding the incoming item's
  // name to it.
  TransferConflict conflict{
      Uuid(), {incoming}, {incoming}, from->remotePane(), to->remotePane(), pure.serverPath(pureFolder.path()), false};
  // Asked of the sending tab, which has no comparison: a conflict brings both places with it, so
  // unlike openDiff it needs none.
  from->diffConflict(incoming, conflict);
  ASSERT_TRUE(from->diffRequest());
  DiffRequest request = *from->diffRequest();
  EXPECT_EQ(request.left, to->remotePane());
  EXPECT_EQ(request.leftPath, pure.serverPath(pureFolder.path()) + "/index.html");
  EXPECT_EQ(request.leftTitle, "Current: index.html");
  EXPECT_EQ(request.right, from->remotePane());
  EXPECT_EQ(request.rightPath, incoming.path);
  EXPECT_EQ(request.rightTitle, "Incoming: index.html");

  Loaded loaded = loadDiff(from, request);
  ASSERT_FALSE(loaded.error) << *loaded.error;
  ASSERT_EQ(loaded.rows.size(), 1u);
  // The server file was overwritten with "current", while the incoming one still has the content
  // that add gave it, its own name. The two texts show that neither side was read from the wrong
  // server.
  EXPECT_EQ(loaded.rows[0].left, "current");
  EXPECT_EQ(loaded.rows[0].right, "index.html");
  EXPECT_TRUE(to->connections().transferClient()) << "the owning tab made its transfer connection";
  EXPECT_FALSE(from->connections().transferClient());
  to->close();

  // Once the destination's tab has closed (gone, or still held somewhere) the
  // diff says so, as the transfer would, instead of reading this tab's server
  // or waiting for ever.
  ScratchDir local3("conflict-c");
  auto closing = openSession(pure, local3.str(), pure.serverPath(pureFolder.path()));
  // Built while the tab is still open, so the conflict names a pane whose session closes
  // afterwards.
  TransferConflict late{Uuid(),          {incoming}, {incoming}, from->remotePane(), closing->remotePane(),
                        conflict.target, false};
  closing->close();
  // The held case has to come first, since the second pass gives up the test's pointer to the
  // session.
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "closed, still held" : "closed and gone");
    if (!held) {
      // Taken before the reset, as it is then the only way to see whether the session has really
      // gone. Other holders may let go only while the event loop turns, hence the wait. The
      // conflict still names the pane, which must not keep the session alive.
      std::weak_ptr<ConnectionSession> gone = closing;
      closing.reset();
      ASSERT_TRUE(runUntil([&] { return gone.expired(); }));
    }
    from->diffConflict(incoming, late);
    // The request is made even though the tab has closed; the failure appears on loading, with the
    // same text in both passes.
    ASSERT_TRUE(from->diffRequest());
    Loaded failed = loadDiff(from, *from->diffRequest());
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, "The connection “ftp” has been closed.");
  }
  from->close();
}
