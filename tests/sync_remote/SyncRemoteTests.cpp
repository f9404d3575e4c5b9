// Multi-pass syncs between the local disk and the real SFTP test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "RemoteSyncSupport.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/compare/HashCache.h"
#include "engines/sync/SyncEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

namespace {

// Googletest builds a new fixture for each test, so every test starts with empty folders, an empty
// cache and an empty baseline.
class RemoteSync : public ::testing::Test {
 protected:
  // The order of the members matters: serverDir and remote are initialised from server, and local
  // from localDir. Destruction runs backwards, so the fixture lets go of its client before the
  // folders are removed.
  SFTPServer server = SFTPServer::fromEnvironment();
  ScratchDir localDir{"sync-local"};
  ServerFolder serverDir{server.root, "sync", sftpOwner};
  std::shared_ptr<LocalFileSystem> local = std::make_shared<LocalFileSystem>(localDir.str());
  std::shared_ptr<FileSystemClient> remote = server.connectedClient();
  // What the sync manager keeps between passes.
  HashCache cache;
  // The stamps of the last pass that succeeded, keyed by path relative to the synced roots.
  SyncBaseline baseline;
  // Progress texts of the latest pass only; passWith clears them before it runs.
  std::vector<std::string> texts;

  void putLocal(const std::string& rel, const std::string& bytes, int age = 600) {
    putFile(localDir / rel, bytes, age);
  }
  void putServer(const std::string& rel, const std::string& bytes, int age = 600) {
    putFile(serverDir / rel, bytes, age, sftpOwner);
  }

  // One pass the way the sync manager runs it: the baseline is replaced only
  // when the pass succeeds.
  SyncOutcome pass(SyncDirection direction, const std::string& sub = "",
                   std::vector<std::shared_ptr<FileSystemClient>> remotes = {}, std::stop_token stop = {}) {
    return passWith(baseline, direction, sub, std::move(remotes), stop);
  }
  // Runs a pass against a baseline the caller owns, so a test can sync several subfolders without
  // mixing their stamps. With `sub`, both roots move down into it and paths in the outcome are
  // relative to it. If the run throws, the assignment to `stamps` is not reached and the old
  // baseline stays.
  SyncOutcome passWith(SyncBaseline& stamps, SyncDirection direction, const std::string& sub = "",
                       std::vector<std::shared_ptr<FileSystemClient>> remotes = {}, std::stop_token stop = {}) {
    // An empty list means the fixture's own connection; tests pass their own clients to watch them
    // or to use several.
    if (remotes.empty()) remotes = {remote};
    texts.clear();
    std::string localRoot = sub.empty() ? localDir.str() : (localDir / sub).string();
    std::string remoteRoot = sub.empty() ? serverDir.path() : serverDir.path() + "/" + sub;
    auto outcome = SyncEngine::run(
        localRoot, remoteRoot, direction, "", local, remotes, stamps, &cache,
        [&](const std::string& text) { texts.push_back(text); }, stop);
    stamps = outcome.baseline;
    return outcome;
  }

  // Keeps the texts that begin with "Copying ", since rfind with position 0 can match only at the
  // start. An empty result shows that the pass announced no copying.
  std::vector<std::string> copyingTexts() const {
    std::vector<std::string> out;
    for (const auto& text : texts)
      if (text.rfind("Copying ", 0) == 0) out.push_back(text);
    return out;
  }
};

// Gives nullopt for a missing path or a folder, so a test can tell a missing file from an empty
// one.
std::optional<std::string> contentOf(const fs::path& file) {
  if (!fs::is_regular_file(file)) return std::nullopt;
  return readFile(file);
}

std::set<std::string> keys(const SyncBaseline& baseline) {
  std::set<std::string> out;
  for (const auto& [path, stamp] : baseline) out.insert(path);
  return out;
}

}  // namespace

TEST_F(RemoteSync, FirstPassUploadsATreeAndTheNextPassesCopyNothing) {
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) {
    // Spreads the files over three levels, eight at each: file 0 at the top, file 1 in docs, file
    // 2 in "docs/deep er", file 3 at the top again.
    std::string rel = (i % 3 == 0 ? "" : i % 3 == 1 ? "docs/" : "docs/deep er/") + ("file " + std::to_string(i));
    // Sizes grow from 0 bytes for file 0, which covers the empty file, to 69023 bytes for file 23.
    putLocal(rel, randomBytes(static_cast<size_t>(i) * 3001, i));
    files.push_back(rel);
  }
  putLocal("café/ünïcode.txt", "names as they are");
  putLocal("big.bin", randomBytes(3 * 1024 * 1024 + 17, 99));
  files.insert(files.end(), {"café/ünïcode.txt", "big.bin"});
  // Holds no file, so it reaches the server only if folders are copied for their own sake.
  makeFolder(localDir / "empty");

  auto first = pass(SyncDirection::upload);
  EXPECT_EQ(first.uploaded, static_cast<int64_t>(files.size()));
  EXPECT_EQ(first.downloaded, 0);
  EXPECT_THAT(first.skipped, IsEmpty());
  // Four folders (docs, docs/deep er, café, empty) and every file.
  EXPECT_THAT(copyingTexts(), ElementsAre("Copying " + std::to_string(files.size() + 4) + " items"));
  for (const auto& rel : files) EXPECT_EQ(contentOf(serverDir / rel), readFile(localDir / rel)) << rel;
  EXPECT_TRUE(fs::is_directory(serverDir / "empty"));
  // Only files get a stamp; the four folders were copied but have no entry in the baseline.
  EXPECT_EQ(keys(first.baseline), std::set<std::string>(files.begin(), files.end()));

  // After a full upload both sides are equal, so no direction has work left. Each pass uses the
  // baseline the one before it stored, which must therefore come back unchanged.
  for (auto direction : {SyncDirection::upload, SyncDirection::both, SyncDirection::download}) {
    SCOPED_TRACE(rawValue(direction));
    auto again = pass(direction);
    EXPECT_EQ(again.uploaded + again.downloaded, 0);
    EXPECT_THAT(copyingTexts(), IsEmpty());
    EXPECT_THAT(again.skipped, IsEmpty());
    EXPECT_EQ(again.baseline, first.baseline);
  }
  EXPECT_THAT(partialFiles(localDir.path()), IsEmpty());
}

TEST_F(RemoteSync, AChangeOnOneSideFlowsOnlyTheWayTheDirectionAllows) {
  // The expected counts and skipped paths of the second pass, after one edit and one new file on
  // each side.
  struct Case {
    SyncDirection direction;
    int64_t uploaded, downloaded;
    std::vector<std::string> skipped;
  };
  // An upload carries local-edit.txt and local-new.txt, hence 2. The server's edit cannot travel
  // that way and is reported as skipped, while the server's new file is left alone without a
  // report. Download mirrors this, and both directions together carry all four.
  const Case cases[] = {
      {SyncDirection::upload, 2, 0, {"server-edit.txt"}},
      {SyncDirection::download, 0, 2, {"local-edit.txt"}},
      {SyncDirection::both, 2, 2, {}},
  };
  for (const auto& c : cases) {
    // Each direction works in its own subfolder with its own stamps, so the cases cannot affect
    // each other.
    const std::string sub = rawValue(c.direction);
    SCOPED_TRACE(sub);
    for (const char* name : {"local-edit.txt", "server-edit.txt", "untouched.txt"}) {
      putLocal(sub + "/" + name, "version 1");
      putServer(sub + "/" + name, "version 1");
    }
    SyncBaseline stamps;
    auto first = passWith(stamps, c.direction, sub);
    // Equal files need no copying, yet the pass must stamp them: the stamps are what later shows
    // which side changed.
    EXPECT_EQ(first.uploaded + first.downloaded, 0);
    ASSERT_EQ(keys(stamps), (std::set<std::string>{"local-edit.txt", "server-edit.txt", "untouched.txt"}));

    putLocal(sub + "/local-edit.txt", "version 2, local", 0);
    putServer(sub + "/server-edit.txt", "version 2, server", 0);
    putLocal(sub + "/local-new.txt", "new here", 0);
    putServer(sub + "/server-new.txt", "new there", 0);
    auto second = passWith(stamps, c.direction, sub);
    EXPECT_EQ(second.uploaded, c.uploaded);
    EXPECT_EQ(second.downloaded, c.downloaded);
    EXPECT_EQ(second.skipped, c.skipped);

    // Which ways files may travel; for `both` the two flags are true.
    bool up = c.direction != SyncDirection::download, down = c.direction != SyncDirection::upload;
    auto l = [&](const char* name) { return contentOf(localDir / sub / name); };
    auto s = [&](const char* name) { return contentOf(serverDir / (sub + "/" + name)); };
    EXPECT_EQ(l("local-edit.txt"), "version 2, local");
    EXPECT_EQ(s("local-edit.txt"), up ? "version 2, local" : "version 1");
    EXPECT_EQ(s("server-edit.txt"), "version 2, server");
    EXPECT_EQ(l("server-edit.txt"), down ? "version 2, server" : "version 1");
    // Nothing one-sided is ever deleted, whatever the direction.
    EXPECT_EQ(l("local-new.txt"), "new here");
    EXPECT_EQ(s("local-new.txt"), up ? std::optional<std::string>("new here") : std::nullopt);
    EXPECT_EQ(s("server-new.txt"), "new there");
    EXPECT_EQ(l("server-new.txt"), down ? std::optional<std::string>("new there") : std::nullopt);
    EXPECT_EQ(l("untouched.txt"), "version 1");
    EXPECT_EQ(s("untouched.txt"), "version 1");

    // Once the allowed changes are across, another pass has nothing new to do.
    auto third = passWith(stamps, c.direction, sub);
    EXPECT_EQ(third.uploaded + third.downloaded, 0);
    // A change the direction does not allow is reported again on every pass, not just once.
    EXPECT_EQ(third.skipped, c.skipped);
  }
}

TEST_F(RemoteSync, AChangeOnBothSidesIsSkippedAndKeepsItsOldStamp) {
  for (const char* name : {"a.txt", "b.txt"}) {
    putLocal(name, "original");
    putServer(name, "original");
  }
  pass(SyncDirection::both);
  // A copy, not a reference, because each successful pass replaces the whole baseline.
  const SyncStamp old = baseline.at("a.txt");

  putLocal("a.txt", "my edit", 0);
  putServer("a.txt", "their longer edit", 0);
  // The second round runs on the baseline the first one stored. Had the first pass stamped the
  // conflicting contents, the second would no longer see a conflict and would stop reporting it.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first pass after the edits" : "and every pass after it");
    auto outcome = pass(SyncDirection::both);
    EXPECT_THAT(outcome.skipped, ElementsAre("a.txt"));
    EXPECT_EQ(outcome.uploaded + outcome.downloaded, 0);
    EXPECT_EQ(baseline.at("a.txt"), old);
    EXPECT_EQ(contentOf(localDir / "a.txt"), "my edit");
    EXPECT_EQ(contentOf(serverDir / "a.txt"), "their longer edit");
    // The skipped file does not keep its neighbour from being stamped.
    EXPECT_TRUE(baseline.count("b.txt"));
  }

  // The user settles it by hand; the next pass finds both sides the same.
  putLocal("a.txt", "their longer edit", 0);
  // Equal contents end the conflict without a copy, and the path gets a fresh stamp from which
  // later changes are judged.
  auto settled = pass(SyncDirection::both);
  EXPECT_THAT(settled.skipped, IsEmpty());
  EXPECT_NE(baseline.at("a.txt"), old);
}

TEST_F(RemoteSync, AFailingDownloadBatchLeavesNoPartialFile) {
  putServer("big.bin", randomBytes(4 * 1024 * 1024, 5), 0);
  putServer("small.txt", "small", 0);
  putServer("locked/secret.bin", randomBytes(200000, 6), 0);
  putLocal("mine.txt", "uploaded before the downloads");
  auto observed = std::make_shared<ObservedClient>(remote);

  // A pass cancelled while big.bin is half-way down.
  std::stop_source stop;
  // The path is the full server path, hence the test on its ending. The stop is requested at the
  // first progress value of at least 524288 of the 4194304 bytes, so the transfer has begun but is
  // not complete.
  observed->onDownloadProgress = [&](const std::string& path, int64_t bytes) {
    if (path.ends_with("/big.bin") && bytes >= 512 * 1024) stop.request_stop();
  };
  // Still empty, as no pass has succeeded yet; both failing passes must leave it that way.
  const SyncBaseline before = baseline;
  EXPECT_THROW(pass(SyncDirection::both, "", {observed}, stop.get_token()), CancellationError);
  // Shows that the exception followed the request made by the progress callback.
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_THAT(partialFiles(localDir.path()), IsEmpty());
  EXPECT_FALSE(fs::exists(localDir / "big.bin"));
  EXPECT_EQ(baseline, before);
  // Uploads that finished before the cancellation stay on the server; a failed pass is not rolled
  // back.
  EXPECT_EQ(contentOf(serverDir / "mine.txt"), "uploaded before the downloads");
  observed->onDownloadProgress = nullptr;

  // A pass whose download of an unreadable server file fails.
  ASSERT_EQ(::chmod((serverDir / "locked/secret.bin").c_str(), 0), 0);
  // The stop token is left out here, since a stop source cannot be reset and its token would
  // cancel this pass too.
  EXPECT_ANY_THROW(pass(SyncDirection::both, "", {observed}));
  EXPECT_THAT(partialFiles(localDir.path()), IsEmpty());
  EXPECT_FALSE(fs::exists(localDir / "locked/secret.bin"));
  EXPECT_EQ(baseline, before);

  // Once the server file is readable again, a pass copies everything whole.
  ASSERT_EQ(::chmod((serverDir / "locked/secret.bin").c_str(), 0644), 0);
  // Succeeds with the baseline still empty, so earlier failures leave nothing that blocks a later
  // pass.
  pass(SyncDirection::both, "", {observed});
  EXPECT_EQ(contentOf(localDir / "big.bin"), readFile(serverDir / "big.bin"));
  EXPECT_EQ(contentOf(localDir / "locked/secret.bin"), readFile(serverDir / "locked/secret.bin"));
  EXPECT_THAT(partialFiles(localDir.path()), IsEmpty());
}

TEST_F(RemoteSync, IgnoreRulesUploadedByAPassApplyToItsSecondComparison) {
  // The older server rules bring back what the newer local rules ignore; the
  // pass uploads the local rules, and its second comparison ignores the logs.
  putLocal(".gitignore", "*.log\n", 0);
  // Dated 600 seconds before the local rules. With no stamp for the path the newer copy wins, so
  // the local file is the one that travels.
  putServer(".gitignore", "!*.log\n", 600);
  putLocal("both.log", "same log");
  putServer("both.log", "same log");
  putLocal("new.log", "local log");
  putLocal("page.html", "<p>");
  auto outcome = pass(SyncDirection::both);
  // These are .gitignore, new.log and page.html. new.log still goes up because the first
  // comparison does not ignore it, and both.log is already equal on both sides.
  EXPECT_EQ(outcome.uploaded, 3);
  EXPECT_EQ(contentOf(serverDir / ".gitignore"), "*.log\n");
  // both.log and new.log now exist on both sides but get no stamp, because the stored baseline
  // follows the rules as they stand after the upload.
  EXPECT_EQ(keys(outcome.baseline), (std::set<std::string>{".gitignore", "page.html"}));

  putLocal("later.log", "ignored from now on", 0);
  // Both sides now hold the same rules, so the new log is ignored from the first comparison on.
  auto next = pass(SyncDirection::both);
  EXPECT_EQ(next.uploaded + next.downloaded, 0);
  EXPECT_FALSE(fs::exists(serverDir / "later.log"));
}

TEST_F(RemoteSync, SeveralRemoteClientsAreSeveralEndpoints) {
  for (int i = 0; i < 9; ++i) putServer("f" + std::to_string(i) + ".bin", randomBytes(100000, i), 0);
  std::vector<std::shared_ptr<ObservedClient>> clients;
  // Each client wraps a connection of its own, not the fixture's.
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_shared<ObservedClient>(server.connectedClient()));
  // Each connection holds its first download until all three have one, so a
  // run that used fewer endpoints would show fewer connections downloading.
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by the mutex while the pass runs, as the callbacks may come from different threads; it
  // is read without the lock only after the pass has returned.
  int started = 0;
  std::vector<std::shared_ptr<bool>> waiting;
  for (auto& client : clients) {
    // One flag for each client, shared with its callback, so only the client's first download is
    // counted and held.
    auto first = std::make_shared<bool>(true);
    client->onDownloadStart = [&, first](const std::string&) {
      std::unique_lock lock(mutex);
      // The exchange returns true once and false from then on, so later downloads pass straight
      // through.
      if (!std::exchange(*first, false)) return;
      ++started;
      cv.notify_all();
      // Waiting releases the mutex, which lets the other clients count themselves. The limit of 10
      // seconds keeps a run with fewer endpoints from hanging; it goes on and fails the check on
      // `started` instead.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 3; });
    };
  }
  auto outcome = pass(SyncDirection::download, "", {clients[0], clients[1], clients[2]});
  EXPECT_EQ(outcome.downloaded, 9);
  EXPECT_EQ(started, 3);
  for (int i = 0; i < 9; ++i) {
    std::string name = "f" + std::to_string(i) + ".bin";
    EXPECT_EQ(contentOf(localDir / name), readFile(serverDir / name));
  }
  // Only the first client is used to list folders; the others serve transfers alone.
  EXPECT_GT(clients[0]->lists, 0);
  EXPECT_EQ(clients[1]->lists, 0);
  EXPECT_EQ(clients[2]->lists, 0);
}

// Two-way sync as users of such tools know it, for a tool that never deletes:
// from a synced state, each path changes on one side, both sides or neither.
TEST_F(RemoteSync, TwoWayScenarios) {
  // What happens to one side of a path between the two passes. `bytes` and `age` matter only for
  // `write`.
  struct Change {
    enum Kind { keep, write, remove } kind = keep;
    std::string bytes;
    int age = 0;
  };
  const Change keep{}, gone{Change::remove, {}, 0};
  auto write = [](std::string bytes, int age = 0) { return Change{Change::write, std::move(bytes), age}; };
  using Text = std::optional<std::string>;
  // One path from its synced state through a change on each side to the contents expected after
  // the second pass. An empty Text means that no file is there.
  struct Case {
    const char* path;
    Text before;  // on both sides after the first pass
    Change local, server;
    Text localAfter, serverAfter;
    bool skipped;
  };
  const Text none;
  // All rows share one pass, so each needs a path of its own, and a new row may also change the
  // totals checked at the end. A deletion on one side is undone by copying the file back from the
  // other.
  const Case cases[] = {
      {"new-local.txt", none, write("L"), keep, "L", "L", false},
      {"new-server.txt", none, keep, write("S"), "S", "S", false},
      {"changed-local.txt", "v1", write("v2 local"), keep, "v2 local", "v2 local", false},
      {"changed-server.txt", "v1", keep, write("v2 server"), "v2 server", "v2 server", false},
      {"changed-both.txt", "v1", write("local edit"), write("server edit!"), "local edit", "server edit!", true},
      {"same-edit-both.txt", "v1", write("same edit"), write("same edit"), "same edit", "same edit", false},
      {"deleted-local.txt", "v1", gone, keep, "v1", "v1", false},
      {"deleted-server.txt", "v1", keep, gone, "v1", "v1", false},
      {"deleted-local-changed-server.txt", "v1", gone, write("v2 server"), "v2 server", "v2 server", false},
      {"changed-local-deleted-server.txt", "v1", write("v2 local"), gone, "v2 local", "v2 local", false},
      {"deleted-both.txt", "v1", gone, gone, none, none, false},
      // New on both sides: without a stamp the newer copy wins.
      {"new-both-different.txt", none, write("older local", 600), write("newer server"), "newer server", "newer server",
       false},
      {"new-both-same.txt", none, write("same"), write("same"), "same", "same", false},
      {"new-folder/inner.txt", none, write("in a new folder"), keep, "in a new folder", "in a new folder", false},
  };
  // Rows without a starting text are left out, so their paths have no stamp when the changes are
  // made.
  for (const auto& c : cases)
    if (c.before) {
      putLocal(c.path, *c.before);
      putServer(c.path, *c.before);
    }
  // A file on one side against a folder on the other is never settled.
  putLocal("kind-clash", "a file");
  putServer("kind-clash/inside.txt", "in a folder");

  auto first = pass(SyncDirection::both);
  EXPECT_EQ(first.uploaded + first.downloaded, 0);
  // The clash is reported once, under the path both sides share, and not for the file inside the
  // folder.
  EXPECT_THAT(first.skipped, ElementsAre("kind-clash"));
  // Kept as a copy to compare the stamps of skipped paths after the second pass.
  const SyncBaseline synced = baseline;

  // Leaves the file alone for `keep`; a write also creates missing folders, which
  // new-folder/inner.txt relies on.
  auto apply = [&](const Change& change, const fs::path& file, Owner owner) {
    if (change.kind == Change::write) putFile(file, change.bytes, change.age, owner);
    if (change.kind == Change::remove) fs::remove(file);
  };
  for (const auto& c : cases) {
    apply(c.local, localDir / c.path, nullptr);
    apply(c.server, serverDir / c.path, sftpOwner);
  }
  auto outcome = pass(SyncDirection::both);

  std::vector<std::string> skipped{"kind-clash"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(contentOf(localDir / c.path), c.localAfter);
    EXPECT_EQ(contentOf(serverDir / c.path), c.serverAfter);
    if (c.skipped) {
      skipped.push_back(c.path);
      // A conflict must keep the stamp from before both edits, or the next pass would take it for
      // settled.
      EXPECT_EQ(baseline.at(c.path), synced.at(c.path));
    } else if (c.localAfter) {
      EXPECT_TRUE(baseline.count(c.path));
    } else {
      // Reached by deleted-both.txt, whose stamp from the first pass must go once the file is gone
      // on both sides.
      EXPECT_FALSE(baseline.count(c.path));
    }
  }
  // Compared in any order, since the expected list follows the table and not the order in which
  // the pass reports.
  EXPECT_THAT(outcome.skipped, UnorderedElementsAreArray(skipped));
  EXPECT_EQ(outcome.uploaded, 5);    // new, changed, deleted on the server (twice), in a new folder
  EXPECT_EQ(outcome.downloaded, 5);  // new, changed, deleted locally (twice), newer on the server
  EXPECT_EQ(contentOf(localDir / "kind-clash"), "a file");
  EXPECT_EQ(contentOf(serverDir / "kind-clash/inside.txt"), "in a folder");
  EXPECT_FALSE(baseline.count("kind-clash"));
}
