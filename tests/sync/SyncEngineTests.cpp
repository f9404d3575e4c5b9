/*
 * Tests SyncEngine::run with real files in two scratch folders, one reached through
 * LocalFileSystem and the other through ServerDisk, whose hooks and counters let a test spoil
 * listings, fail downloads and see which client did the work. A typical test lays out files with
 * put(), sets its hooks, then calls the fixture's sync(), which records the progress texts of that
 * pass alone. It checks the returned counts, skipped paths and baseline against the disk; some
 * tests also hand a baseline to a pass. File ages matter, since they steer which side wins and
 * whether contents get compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "ServerDisk.h"
#include "TestSupport.h"
#include "engines/sync/SyncEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The local disk and a "server" folder on this disk behind a client that is
// not the local one.
class SyncEngineTest : public ::testing::Test {
 protected:
  // The folders come before the clients: `local` is built from localDir's path, and members are
  // destroyed in reverse order, so the folders go last.
  ScratchDir localDir{"local"};
  ScratchDir serverDir{"server"};
  std::shared_ptr<LocalFileSystem> local = std::make_shared<LocalFileSystem>(localDir.str());
  std::shared_ptr<ServerDisk> server = std::make_shared<ServerDisk>();
  std::vector<std::string> progress;
  std::mutex progressMutex;

  static void put(const fs::path& file, const std::string& bytes, int ageSeconds = 0) {
    fs::create_directories(file.parent_path());
    writeFile(file, bytes);
    // Set after the write, which would itself date the file now; an age of 50 dates it 50 seconds
    // back.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  }

  SyncOutcome sync(SyncDirection direction, const SyncBaseline& baseline = {},
                   std::vector<std::shared_ptr<FileSystemClient>> remotes = {}, const std::string& ignore = "",
                   SyncEngine::ProgressCallback extra = nullptr) {
    if (remotes.empty()) remotes = {server};
    progress.clear();
    return SyncEngine::run(localDir.str(), serverDir.str(), direction, ignore, local, remotes, baseline, nullptr,
                           [&](const std::string& text) {
                             {
                               std::lock_guard lock(progressMutex);
                               progress.push_back(text);
                             }
                             if (extra) extra(text);
                           });
  }

  std::vector<std::string> copyingTexts() const {
    std::vector<std::string> out;
    for (const auto& text : progress)
      if (text.rfind("Copying ", 0) == 0) out.push_back(text);
    return out;
  }

  static std::vector<std::string> partials(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      auto name = entry.path().filename().string();
      // ".veltopart" is 10 characters long, so a file called just that isn't counted, while
      // "a.veltopart" with 11 is.
      if (name.size() > 10 && name.ends_with(".veltopart")) out.push_back(entry.path().string());
    }
    return out;
  }

  static std::set<std::string> keys(const SyncBaseline& baseline) {
    std::set<std::string> out;
    for (const auto& [path, stamp] : baseline) out.insert(path);
    return out;
  }
};

}  // namespace

// The local folder doesn't exist either, so an engine that read it before checking the clients
// would fail with some other error or report progress.
TEST_F(SyncEngineTest, WithoutRemoteClientsFailsBeforeReadingAnything) {
  try {
    SyncEngine::run("/nonexistent/velto-sync", "/r", SyncDirection::both, "", local, {}, {}, nullptr,
                    [&](const std::string& text) { progress.push_back(text); });
    FAIL() << "no error";
  } catch (const VeltoError& error) {
    EXPECT_EQ(error.kind(), VeltoError::Kind::invalidConfiguration);
    EXPECT_EQ(error.description(), "No connection to sync with.");
  }
  EXPECT_THAT(progress, IsEmpty());
}

TEST_F(SyncEngineTest, FirstPassCopiesBothWaysThenASecondPassCopiesNothing) {
  put(localDir / "a.txt", "local a", 50);
  put(localDir / "dir/b.txt", "local b", 50);
  put(serverDir / "c.txt", "server c", 50);
  put(serverDir / "dir2/d.txt", "server d", 50);

  auto first = sync(SyncDirection::both);
  EXPECT_EQ(first.uploaded, 2);
  EXPECT_EQ(first.downloaded, 2);
  EXPECT_THAT(first.skipped, IsEmpty());
  EXPECT_EQ(readFile(serverDir / "dir/b.txt"), "local b");
  EXPECT_EQ(readFile(localDir / "dir2/d.txt"), "server d");
  EXPECT_EQ(keys(first.baseline), (std::set<std::string>{"a.txt", "c.txt", "dir/b.txt", "dir2/d.txt"}));
  auto local = LocalFileSystem::listFolder(localDir.str());
  for (const auto& item : local) {
    if (item.name == "a.txt") {
      // The stamp must hold the date each side lists after the copy, here the local one and below
      // the remote one; the second pass gets these stamps and must see no change.
      EXPECT_EQ(first.baseline["a.txt"].local, item.modified);
    }
  }
  for (const auto& item : LocalFileSystem::listFolder(serverDir.str())) {
    if (item.name == "a.txt") {
      EXPECT_EQ(first.baseline["a.txt"].remote, item.modified);
    }
  }

  // Comparison reports, the upload text, the download text, comparison reports.
  EXPECT_THAT(copyingTexts(), ElementsAre("Copying 3 items", "Copying 3 items"));
  // Each copying text counts two files and their folder: a.txt, dir and dir/b.txt going up.
  // Skipping two entries assumes the two texts are adjacent; a report between them would leave the
  // second in `after` and fail the comparison.
  auto upText = std::find(progress.begin(), progress.end(), "Copying 3 items");
  std::set<std::string> before(progress.begin(), upText);
  std::set<std::string> after(upText + 2, progress.end());
  EXPECT_EQ(before, (std::set<std::string>{"a.txt", "c.txt", "dir", "dir/b.txt", "dir2", "dir2/d.txt"}));
  EXPECT_EQ(after, before);

  auto second = sync(SyncDirection::both, first.baseline);
  EXPECT_EQ(second.uploaded + second.downloaded, 0);
  EXPECT_THAT(copyingTexts(), IsEmpty());
  EXPECT_THAT(second.skipped, IsEmpty());
  EXPECT_EQ(second.baseline, first.baseline);
}

TEST_F(SyncEngineTest, CopyingTextCountsEveryStepButOutcomeCountsFiles) {
  fs::create_directories(localDir / "e1");
  fs::create_directories(localDir / "e2");
  put(serverDir / "one.txt", "1", 10);
  // Up go the folders e1 and e2, down comes one file, so the texts say 2 and 1 while the file
  // counts are 0 and 1.
  auto outcome = sync(SyncDirection::both);
  EXPECT_THAT(copyingTexts(), ElementsAre("Copying 2 items", "Copying 1 item"));
  EXPECT_EQ(outcome.uploaded, 0);
  EXPECT_EQ(outcome.downloaded, 1);
  EXPECT_TRUE(fs::is_directory(serverDir / "e2"));
  EXPECT_THAT(keys(outcome.baseline), ElementsAre("one.txt"));
}

TEST_F(SyncEngineTest, NewBaselineKeepsOldStampsOfSkippedPathsAndDropsVanishedOnes) {
  // flaky.txt needs its content compared (same size, dates apart); the first
  // server read fails as not found, so the first comparison finds it
  // unreadable and the plan skips it, while the second finds it the same.
  put(localDir / "flaky.txt", "same bytes", 100);
  put(serverDir / "flaky.txt", "same bytes", 10);
  put(localDir / "kept.txt", "k", 10);
  put(serverDir / "kept.txt", "k", 10);
  // Dates that no file made by put() carries, so finding this stamp afterwards shows it was
  // carried over, not listed afresh.
  const SyncStamp old(Date{1}, Date{2});
  struct Case {
    const char* what;
    SyncBaseline baseline;
    bool keepsOldStamp;
  };
  const Case cases[] = {
      {"with an old stamp", {{"flaky.txt", old}, {"gone.txt", old}, {"kept.txt", old}}, true},
      {"without an old stamp", {{"gone.txt", old}, {"kept.txt", old}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> reads{0};
    // The hook refers to this round's `reads`, so it is set anew each round and must not be used
    // by a pass after the loop.
    server->onDownload = [&](const std::string& path, const fs::path&) {
      // Counts flaky.txt only: the first read sees 0 and throws, the second sees 1 and goes
      // through, leaving 2.
      if (path.ends_with("/flaky.txt") && reads++ == 0) throw VeltoError::notFound(path);
    };
    auto outcome = sync(SyncDirection::upload, c.baseline);
    EXPECT_THAT(outcome.skipped, ElementsAre("flaky.txt"));
    EXPECT_EQ(reads.load(), 2);  // read again, and found the same, by the second comparison
    EXPECT_FALSE(outcome.baseline.count("gone.txt"));
    // The second comparison finding flaky.txt the same earns it no new stamp: a path the plan
    // skipped keeps what it had, or nothing.
    if (c.keepsOldStamp)
      EXPECT_EQ(outcome.baseline.at("flaky.txt"), old);
    else
      EXPECT_FALSE(outcome.baseline.count("flaky.txt"));
    // A file found the same gets the dates the second comparison listed.
    ASSERT_TRUE(outcome.baseline.count("kept.txt"));
    EXPECT_NE(outcome.baseline.at("kept.txt"), old);
    EXPECT_TRUE(outcome.baseline.at("kept.txt").local && outcome.baseline.at("kept.txt").remote);
  }
}

TEST_F(SyncEngineTest, FailingDownloadBatchRemovesItsPartialFiles) {
  put(serverDir / "sub/big.bin", randomBytes(300000), 10);
  put(serverDir / "small.txt", "small", 10);
  put(localDir / "up.txt", "uploaded first", 10);
  for (bool resumes : {true, false}) {
    SCOPED_TRACE(resumes ? "server resumes downloads" : "server does not resume");
    server->resumes = resumes;
    server->onDownload = [](const std::string& path, const fs::path& destination) {
      if (!path.ends_with("/big.bin")) return;
      writeFile(destination, randomBytes(1000));  // some bytes arrived, then the connection dropped
      throw TransportError(56, "connection reset");
    };
    EXPECT_THROW(sync(SyncDirection::both), TransportError);
    EXPECT_THAT(partials(localDir.path()), IsEmpty());
    EXPECT_FALSE(fs::exists(localDir / "sub/big.bin"));
    EXPECT_EQ(readFile(serverDir / "up.txt"), "uploaded first");  // copies done before the failure stay
  }
  // The same pass without the hook must now succeed, so the failed ones left nothing that blocks
  // or spoils the file.
  server->onDownload = nullptr;
  auto outcome = sync(SyncDirection::both);
  EXPECT_EQ(readFile(localDir / "sub/big.bin"), readFile(serverDir / "sub/big.bin"));
  EXPECT_TRUE(outcome.baseline.count("sub/big.bin"));
}

TEST_F(SyncEngineTest, EveryRemoteClientIsAnEndpointButOnlyTheFirstLists) {
  std::vector<std::shared_ptr<ServerDisk>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(std::make_shared<ServerDisk>());
  for (int i = 0; i < 6; ++i)
    put(serverDir / ("f" + std::to_string(i)), randomBytes(1000, i));  // dated now: no hashing afterwards
  // Each client holds its first download until all three have started one, so
  // a run that used fewer endpoints shows up as fewer clients downloading.
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;
  for (auto& client : clients) {
    // std::function may copy the lambda, and the shared pointer makes the copies use one flag per
    // client.
    client->onDownload = [&, first = std::make_shared<bool>(true)](const std::string&, const fs::path&) {
      std::unique_lock lock(mutex);
      // exchange returns the old value: true on the client's first download, which goes on to
      // wait, false on later ones, which return at once.
      if (!std::exchange(*first, false)) return;
      ++started;
      cv.notify_all();
      // Waiting releases the mutex so the other clients can get in. With just one endpoint in use
      // the wait ends after 5 seconds, the files still arrive, and `started` stays 1, which fails
      // the check below instead of hanging the test.
      cv.wait_for(lock, std::chrono::seconds(5), [&] { return started >= 3; });
    };
  }
  auto outcome = sync(SyncDirection::download, {}, {clients[0], clients[1], clients[2]});
  EXPECT_EQ(outcome.downloaded, 6);
  EXPECT_EQ(started, 3);
  EXPECT_EQ(clients[0]->downloads + clients[1]->downloads + clients[2]->downloads, 6);
  EXPECT_GT(clients[0]->lists, 0);
  EXPECT_EQ(clients[1]->lists, 0);
  EXPECT_EQ(clients[2]->lists, 0);
}

TEST_F(SyncEngineTest, IgnoreRulesCopiedByThePassApplyToTheSecondComparison) {
  // The older server rules un-ignore what the newer local rules ignore; once
  // the pass has uploaded the local file, the logs are ignored.
  put(localDir / ".gitignore", "*.log\n", 10);
  put(serverDir / ".gitignore", "!*.log\n", 300);
  put(localDir / "both.log", "log", 10);
  put(serverDir / "both.log", "log", 10);
  put(localDir / "new.log", "new", 10);
  put(localDir / "page.html", "page", 10);
  auto outcome = sync(SyncDirection::both);
  EXPECT_EQ(outcome.uploaded, 3);  // .gitignore, new.log, page.html
  EXPECT_EQ(readFile(serverDir / ".gitignore"), "*.log\n");
  EXPECT_TRUE(fs::exists(serverDir / "new.log"));
  // both.log and new.log are on both sides now, yet the second comparison ignores them, so they
  // get no stamp.
  EXPECT_EQ(keys(outcome.baseline), (std::set<std::string>{".gitignore", "page.html"}));
}

TEST_F(SyncEngineTest, ExtraIgnoreRulesOverrideTheGitignoreFiles) {
  put(serverDir / ".gitignore", "!keep.tmp\n", 10);
  put(serverDir / "keep.tmp", "k", 10);
  put(serverDir / "other.tmp", "o", 10);
  // The extra rule has the last word, so the server's "!keep.tmp" cannot bring keep.tmp back. The
  // empty client list means the fixture's own server.
  auto outcome = sync(SyncDirection::download, {}, {}, "*.tmp");
  EXPECT_EQ(outcome.downloaded, 1);  // only .gitignore
  EXPECT_FALSE(fs::exists(localDir / "keep.tmp"));
  EXPECT_FALSE(fs::exists(localDir / "other.tmp"));
}

TEST_F(SyncEngineTest, NothingIsWrittenOutsideTheLocalFolder) {
  ScratchDir outside{"outside"};
  put(serverDir / "d/f.txt", "payload", 10);
  put(serverDir / "ok.txt", "fine", 10);
  // A hostile server lists names that climb out of the folder.
  server->onList = [&](const std::string& path, std::vector<FileItem>& items) {
    if (fs::path(path) != serverDir.path()) return;
    // Each item points at the real 7-byte d/f.txt, so an engine that accepted such a name would
    // have bytes to copy. Both "../escape.txt" and "x/../../escape.txt" lead to the folder above.
    for (const char* name : {"..", ".", "../escape.txt", "x/../../escape.txt", ""})
      items.push_back(FileItem(serverDir.str() + "/d/f.txt", std::string(name), false, false, 7, Date::now()));
  };
  // While the pass compares, the local folder d (not there yet) appears as a
  // link to a folder outside.
  bool linked = false;
  auto outcome = sync(SyncDirection::both, {}, {}, "", [&](const std::string& text) {
    // The comparison reports the path before anything is copied, which puts the link in place in
    // time. The flag stops a later report of the same path from creating it again, which would
    // throw.
    if (text == "d/f.txt" && !linked) {
      linked = true;
      fs::create_directory_symlink(outside.path(), localDir / "d");
    }
  });
  // Had the link never been made, the check that `outside` is empty would pass without proving
  // anything.
  ASSERT_TRUE(linked);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(localDir.path().parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(serverDir.path().parent_path() / "escape.txt"));
  EXPECT_EQ(readFile(localDir / "ok.txt"), "fine");
  // Refusing one path doesn't end the pass: ok.txt arrived, while d/f.txt is reported and gets no
  // stamp.
  EXPECT_THAT(outcome.skipped, ::testing::Contains("d/f.txt"));
  EXPECT_FALSE(outcome.baseline.count("d/f.txt"));
  EXPECT_THAT(partials(localDir.path()), IsEmpty());
}
