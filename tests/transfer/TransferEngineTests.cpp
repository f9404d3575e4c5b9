/*
 * Runs the transfer engine against the local disk and a fake server kept in a scratch directory,
 * checking the copied bytes, the calls in the fake's log and the checkpoint left behind. A typical
 * test lists its sources into steps, wraps them in a tracker and passes that with pairs of source
 * and destination clients to run; hooks on the fake look at the tracker or interrupt the work
 * midway. Retries reuse the tracker or rebuild it from a snapshot, since its partial entries
 * decide whether earlier bytes are continued.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <regex>

#include "FakeServer.h"
#include "FullDiskScenario.h"
#include "ResumeScenario.h"
#include "TestSupport.h"
#include "clients/TemporaryFolder.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/TransferEngine.h"

using namespace velto;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using velto::test::FakeServer;
using velto::test::randomBytes;
using velto::test::readFile;
using velto::test::ScratchDir;
using velto::test::writeFile;

namespace fs = std::filesystem;

namespace {

// A step for a file as the client lists it, so that its size and date match.
TransferStep listedStep(FileSystemClient& client, const std::string& source, const std::string& destination) {
  // A date that differs from a later listing makes the engine treat the source as changed and
  // start over, so size and date are taken from the client itself.
  auto item = TransferEngine::listing(source, client);
  EXPECT_TRUE(item.has_value()) << source;
  return {source, destination, false, item ? item->size : 0, item ? item->modified : std::nullopt};
}

std::shared_ptr<FakeServer> fake(const ScratchDir& dir) { return std::make_shared<FakeServer>(dir.path()); }
std::shared_ptr<LocalFileSystem> localDisk() { return std::make_shared<LocalFileSystem>("/"); }

std::vector<std::string> filesIn(const fs::path& root) {
  std::vector<std::string> out;
  // Folders are listed as well as files, so empty ones count in comparisons, and the sort makes up
  // for the unspecified order of directory iteration.
  for (auto& entry : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(entry.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(TransferEngine, PartialFileNameFollowsFromBothPaths) {
  TransferStep step{"/remote/a.bin", "/Users/u/a.bin", false, 1, {}};
  auto part = TransferEngine::partURL(step);
  // The exact name is pinned because a later attempt finds its part by computing the name again;
  // another derivation would leave earlier parts unfound.
  EXPECT_EQ(part, fs::path("/Users/u/.0cecc693f4327e0f3c3a5900.veltopart"));
  EXPECT_TRUE(std::regex_match(part.filename().string(), std::regex(R"(\.[0-9a-f]{24}\.veltopart)")));

  TransferStep swapped{"/Users/u/a.bin", "/remote/a.bin", false, 1, {}};
  // The part sits beside the destination, and the order of the two paths counts in its name.
  auto other = TransferEngine::partURL(swapped);
  EXPECT_EQ(other.parent_path(), fs::path("/remote"));
  EXPECT_NE(other.filename(), part.filename());
  // Size and date play no part: a later attempt finds the same file.
  TransferStep later = step;
  later.size = 99;
  later.modified = Date{4};
  EXPECT_EQ(TransferEngine::partURL(later), part);
}

TEST(TransferEngine, UploadOffsetTable) {
  struct Case {
    std::optional<int64_t> remote;
    int64_t sent;
    bool appendOnly;
    int64_t expected;
  };
  // Nothing is continued when the file is absent or sent is not positive. Otherwise an append-only
  // server must go on from exactly what it holds, 600 of 1000, and starts over when it holds more
  // than was sent, because it cannot step back. One that writes at an offset takes the smaller of
  // the two, so 1500 held and 1000 sent gives 1000.
  std::vector<Case> cases = {
      {std::nullopt, 1000, true, 0},
      {std::nullopt, 1000, false, 0},
      {500, 0, false, 0},
      {500, -3, true, 0},
      {600, 1000, true, 600},
      {1500, 1000, true, 0},
      {1000, 1000, true, 1000},
      {600, 1000, false, 600},
      {1500, 1000, false, 1000},
      {0, 1000, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TransferEngine::uploadOffset(c.remote, c.sent, c.appendOnly), c.expected)
        << (c.remote ? std::to_string(*c.remote) : "absent") << " " << c.sent << " " << c.appendOnly;
}

TEST(TransferEngine, LocalToLocalRunsCopyTreesByteForByteWithAnyNumberOfEndpoints) {
  ScratchDir source;
  fs::create_directories(source / "tree/a/b/c");
  fs::create_directories(source / "tree/empty");
  int n = 0;
  // The counter n runs on across the four folders, 0 to 159, and is the seed too, so contents
  // differ and sizes go from an empty file to 159 * 37 = 5883 bytes.
  for (const char* folder : {"tree", "tree/a", "tree/a/b", "tree/a/b/c"})
    for (int i = 0; i < 40; ++i, ++n) writeFile(source / folder / ("f" + std::to_string(i)), randomBytes(n * 37, n));
  writeFile(source / "tree/a/big.bin", randomBytes(3 * 1024 * 1024 + 5, 99));
  writeFile(source / "single.txt", "one");

  for (int endpointCount : {1, 2, 4}) {
    ScratchDir target;
    auto local = localDisk();
    auto selection = local->list(source.str());
    auto steps = BatchOperations::plan(selection, *local, target.str());
    TransferTracker tracker{TransferCheckpoint(steps)};
    std::vector<TransferEngine::Endpoint> endpoints;
    for (int i = 0; i < endpointCount; ++i) {
      // Endpoints may share a client or hold their own.
      auto client = i % 2 ? localDisk() : local;
      endpoints.push_back({client, client});
    }
    TransferEngine::run(tracker, endpoints);

    ASSERT_EQ(filesIn(target.path()), filesIn(source.path())) << endpointCount;
    for (const auto& relative : filesIn(source.path())) {
      if (fs::is_regular_file(source / relative)) {
        ASSERT_EQ(readFile(target / relative), readFile(source / relative)) << relative;
      }
    }
    auto state = tracker.snapshot();
    EXPECT_EQ(state.completed.size(), steps.size());
    EXPECT_THAT(state.partial, IsEmpty());
    EXPECT_DOUBLE_EQ(tracker.fraction(), 1.0);
    EXPECT_THAT(tracker.activeNames(), IsEmpty());
  }
}

TEST(TransferEngine, CompletedOrEndpointlessRunsDoNothing) {
  ScratchDir a, b;
  TransferCheckpoint checkpoint({{"/d", "/e", true, 0, {}}, {"/x", "/y", false, 5, {}}});
  for (int count : {0, 1, 3}) {
    auto source = fake(a), destination = fake(b);
    TransferCheckpoint done = checkpoint;
    // With both steps complete the paths are not even looked at, so ones that do not exist on
    // either side cause no error and no client call, whatever the number of endpoints.
    done.completed = {0, 1};
    TransferTracker tracker(done);
    TransferEngine::run(tracker, std::vector<TransferEngine::Endpoint>(count, {source, destination}));
    EXPECT_THAT(source->log(), IsEmpty());
    EXPECT_THAT(destination->log(), IsEmpty());
    EXPECT_EQ(tracker.snapshot(), done);
  }
  auto source = fake(a), destination = fake(b);
  TransferTracker untouched(checkpoint);
  // Open steps without an endpoint are not an error: run returns and leaves the checkpoint as it
  // was.
  TransferEngine::run(untouched, {});
  EXPECT_EQ(untouched.snapshot(), checkpoint);
  EXPECT_THAT(destination->log(), IsEmpty());
}

TEST(TransferEngine, DownloadResumeDecisions) {
  auto bytes = randomBytes(1000, 5);
  struct Case {
    const char* what;
    std::optional<int64_t> recorded;  // the checkpoint's entry from an earlier attempt
    std::optional<std::string> part;  // what the partial file holds beforehand
    bool resumes = true;
    bool sourceChanged = false;
    bool empty = false;                       // a zero-byte file
    std::optional<int64_t> expectedDownload;  // offset asked of the client; nothing: no download
  };
  // An entry in the checkpoint marks a retry, and the part's own size, not the recorded amount,
  // gives the offset: 400 bytes on disk ask for 400 even with 0 recorded, but for 0 when there is
  // no entry. A complete part needs no download and is just put in place, except that an empty
  // file is fetched again from 0.
  std::vector<Case> cases = {
      {"first attempt with a stale part", std::nullopt, bytes.substr(0, 400), true, false, false, 0},
      {"second attempt continues", 400, bytes.substr(0, 400), true, false, false, 400},
      {"recorded amount does not matter", 0, bytes.substr(0, 400), true, false, false, 400},
      {"changed source date", 400, bytes.substr(0, 400), true, true, false, 0},
      {"part larger than the file", 400, std::string(1200, 'x'), true, false, false, 0},
      {"part holds the whole file", 1000, bytes, true, false, false, std::nullopt},
      {"source that does not resume", 400, bytes.substr(0, 400), false, false, false, 0},
      {"part missing", 400, std::nullopt, true, false, false, 0},
      {"zero-byte file, first attempt", std::nullopt, std::nullopt, true, false, true, 0},
      {"zero-byte file, again", 0, std::string(), true, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir server, target;
    auto source = fake(server);
    source->resumeDownloads = c.resumes;
    std::string content = c.empty ? std::string() : bytes;
    writeFile(server / "f", content);
    writeFile(target / "f", "old contents");
    auto step = listedStep(*source, "/f", (target / "f").string());
    // One minute's difference makes the listing disagree with the step. The part's name ignores
    // the date, so the 400 bytes are still found and must be rejected because of the date alone.
    if (c.sourceChanged) step.modified = Date{step.modified.value().secondsSince2001 - 60};
    if (c.part) writeFile(TransferEngine::partURL(step), *c.part);

    TransferCheckpoint checkpoint({step});
    if (c.recorded) checkpoint.partial[0] = *c.recorded;
    TransferTracker tracker(checkpoint);
    std::optional<int64_t> recordedAtStart;
    // Reads the entry as the client starts; at would throw if the engine had not begun the step
    // first.
    source->onStart = [&](auto&, auto&, int64_t) { recordedAtStart = tracker.snapshot().partial.at(0); };
    TransferEngine::run(tracker, {{source, localDisk()}});

    std::vector<std::string> downloads;
    for (const auto& line : source->log())
      if (line.rfind("download", 0) == 0) downloads.push_back(line);
    if (c.expectedDownload) {
      EXPECT_THAT(downloads, ElementsAre("download /f " + std::to_string(*c.expectedDownload)));
      EXPECT_EQ(recordedAtStart, c.expectedDownload);  // the bytes in place show before the transfer
    } else {
      EXPECT_THAT(downloads, IsEmpty());
    }
    EXPECT_EQ(readFile(target / "f"), content);
    EXPECT_EQ(filesIn(target.path()), std::vector<std::string>{"f"});  // the part became the target
    EXPECT_EQ(tracker.snapshot().completed, std::set<int64_t>{0});
    EXPECT_THAT(tracker.snapshot().partial, IsEmpty());
  }
}

TEST(TransferEngine, CutDownloadKeepsThePartOnlyWhenTheSourceResumes) {
  auto bytes = randomBytes(1000, 8);
  for (bool resumes : {true, false}) {
    SCOPED_TRACE(resumes ? "resumes" : "does not resume");
    ScratchDir server, target;
    auto source = fake(server);
    source->resumeDownloads = resumes;
    writeFile(server / "f", bytes);
    writeFile(target / "f", "old contents");
    auto step = listedStep(*source, "/f", (target / "f").string());
    TransferTracker tracker{TransferCheckpoint({step})};

    source->cutAt(300);
    EXPECT_THROW(TransferEngine::run(tracker, {{source, localDisk()}}), TransportError);
    EXPECT_EQ(readFile(target / "f"), "old contents");  // never touched by a failed attempt
    auto state = tracker.snapshot();
    // The amount is recorded in both cases, although the part is gone when the source does not
    // resume; the retry then still starts at 0.
    EXPECT_EQ(state.partial, (std::map<int64_t, int64_t>{{0, 300}}));
    EXPECT_THAT(state.completed, IsEmpty());
    EXPECT_THAT(tracker.activeNames(), IsEmpty());
    EXPECT_EQ(fs::exists(TransferEngine::partURL(step)), resumes);

    // The cut applies once, so the same fake lets this second run through. The tracker is the same
    // too, and its entry for step 0 marks the run as a retry.
    TransferEngine::run(tracker, {{source, localDisk()}});
    EXPECT_EQ(source->log().back(), resumes ? "download /f 300" : "download /f 0");
    EXPECT_EQ(readFile(target / "f"), bytes);
    EXPECT_FALSE(fs::exists(TransferEngine::partURL(step)));
    EXPECT_EQ(tracker.snapshot().completed, std::set<int64_t>{0});
  }
}

TEST(TransferEngine, CancelledResumeLookupKeepsWhatAnEarlierAttemptLeft) {
  auto bytes = randomBytes(1000, 6);
  ScratchDir server, target;
  auto source = fake(server);
  source->resumeDownloads = true;
  writeFile(server / "f", bytes);
  auto step = listedStep(*source, "/f", (target / "f").string());
  writeFile(TransferEngine::partURL(step), bytes.substr(0, 400));
  TransferCheckpoint checkpoint({step});
  checkpoint.partial[0] = 400;
  TransferTracker tracker(checkpoint);

  std::stop_source stop;
  // A retry lists the source's folder before it resumes, and the stop arrives within that lookup.
  // A lookup without a result must not pass for a changed source here, or the 400 bytes would be
  // dropped.
  source->onList = [&] { stop.request_stop(); };
  EXPECT_THROW(TransferEngine::run(tracker, {{source, localDisk()}}, stop.get_token()), CancellationError);
  EXPECT_EQ(fs::file_size(TransferEngine::partURL(step)), 400u);

  source->onList = nullptr;
  TransferEngine::run(tracker, {{source, localDisk()}});
  EXPECT_EQ(source->log().back(), "download /f 400");
  EXPECT_EQ(readFile(target / "f"), bytes);

  // The same for an upload: the recorded bytes survive a cancelled lookup.
  ScratchDir local;
  auto destination = fake(server);
  destination->resumeUploads = true;
  writeFile(local / "u", bytes);
  writeFile(server / "u", bytes.substr(0, 600));
  auto disk = localDisk();
  TransferCheckpoint upload({listedStep(*disk, (local / "u").string(), "/u")});
  upload.partial[0] = 600;
  TransferTracker uploadTracker(upload);
  std::stop_source uploadStop;
  destination->onList = [&] { uploadStop.request_stop(); };
  EXPECT_THROW(TransferEngine::run(uploadTracker, {{disk, destination}}, uploadStop.get_token()), CancellationError);
  // Had the cancelled lookup been taken for a missing file, an offset of 0 would have replaced the
  // 600 on record.
  EXPECT_EQ(uploadTracker.snapshot().partial.at(0), 600);
  destination->onList = nullptr;
  TransferEngine::run(uploadTracker, {{disk, destination}});
  EXPECT_EQ(destination->log().back(), "upload /u 600");
  EXPECT_EQ(readFile(server / "u"), bytes);
}

TEST(TransferEngine, UploadResumeDecisions) {
  auto bytes = randomBytes(2000, 11);
  struct Case {
    const char* what;
    std::optional<int64_t> recorded;
    std::optional<int64_t> remoteHolds;
    bool resumes = true;
    bool appendOnly = false;
    bool sourceChanged = false;
    int64_t expectedOffset;
    bool looksUp;
  };
  // The offsets follow the uploadOffset table; what these cases add is when the server gets asked.
  // With no record, a record of 0 or a server that does not resume, the offset is 0 in advance and
  // the listing is saved.
  std::vector<Case> cases = {
      {"append-only server behind the record", 1000, 600, true, true, false, 600, true},
      {"append-only server ahead of the record", 1000, 1500, true, true, false, 0, true},
      {"server ahead of the record", 1000, 1500, true, false, false, 1000, true},
      {"file missing on the server", 1000, std::nullopt, true, false, false, 0, true},
      {"changed local file", 1000, 600, true, false, true, 0, true},
      {"nothing sent yet", 0, 600, true, false, false, 0, false},
      {"first attempt", std::nullopt, 600, true, false, false, 0, false},
      {"server that does not resume", 1000, 600, false, false, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir local, server;
    auto destination = fake(server);
    destination->resumeUploads = c.resumes;
    destination->appendOnly = c.appendOnly;
    writeFile(local / "f", bytes);
    if (c.remoteHolds) writeFile(server / "f", bytes.substr(0, static_cast<size_t>(*c.remoteHolds)));
    auto disk = localDisk();
    auto step = listedStep(*disk, (local / "f").string(), "/f");
    if (c.sourceChanged) step.modified = Date{step.modified.value().secondsSince2001 + 60};

    TransferCheckpoint checkpoint({step});
    if (c.recorded) checkpoint.partial[0] = *c.recorded;
    TransferTracker tracker(checkpoint);
    std::optional<int64_t> recordedAtStart;
    destination->onStart = [&](auto&, auto&, int64_t) { recordedAtStart = tracker.snapshot().partial.at(0); };
    TransferEngine::run(tracker, {{disk, destination}});

    auto log = destination->log();
    EXPECT_EQ(log.back(), "upload /f " + std::to_string(c.expectedOffset));
    EXPECT_EQ(recordedAtStart, c.expectedOffset);
    // A changed local file is noticed on the source side, and the server's size is then of no use,
    // so no listing of the server is expected either.
    if (c.looksUp && !c.sourceChanged)
      EXPECT_THAT(log, Contains("list /"));
    else
      EXPECT_THAT(log, Not(Contains("list /")));
    // This holds for a restart at 0 over 1500 bytes too: the earlier content is replaced, not
    // added to.
    EXPECT_EQ(readFile(server / "f"), bytes);
    EXPECT_EQ(tracker.snapshot().completed, std::set<int64_t>{0});
  }
}

TEST(TransferEngine, FailingWorkerEndsOnlyItselfAndTheRunThrowsAfterwards) {
  ScratchDir local, serverA, serverB;
  fs::create_directory(local / "d");
  for (const char* name : {"a", "b", "c"}) writeFile(local / name, randomBytes(700, name[0]));
  auto disk = localDisk();
  auto failing = fake(serverA), working = fake(serverB);
  failing->failUploads();

  // The working endpoint waits until the failing one has taken its file, so
  // that both really run at once.
  std::mutex gateLock;
  std::condition_variable gate;
  bool failed = false;
  failing->onStart = [&](auto&, auto&, int64_t) {
    // The flag changes under the mutex so that the waiting worker cannot miss it between its check
    // and its sleep.
    std::lock_guard guard(gateLock);
    failed = true;
    gate.notify_all();
  };
  working->onStart = [&](auto&, auto&, int64_t) {
    std::unique_lock guard(gateLock);
    // The predicate covers a failure that came before the wait. The ten seconds keep the test from
    // hanging if the failing endpoint gets no file, which the ASSERT on failed then reports.
    gate.wait_for(guard, std::chrono::seconds(10), [&] { return failed; });
  };
  std::vector<TransferStep> steps = {{(local / "d").string(), "/d", true, 0, {}}};
  for (const char* name : {"a", "b", "c"})
    steps.push_back(listedStep(*disk, (local / name).string(), "/" + std::string(name)));
  TransferTracker tracker{TransferCheckpoint(steps)};

  try {
    TransferEngine::run(tracker, {{disk, failing}, {disk, working}});
    FAIL() << "the run must throw the worker's failure";
  } catch (const TransportError& error) {
    EXPECT_STREQ(error.what(), "upload refused");
  }
  ASSERT_TRUE(failed);
  auto state = tracker.snapshot();
  // Folders go to the first endpoint only.
  EXPECT_THAT(failing->log(), Contains("mkdir /d"));
  EXPECT_THAT(working->log(), Not(Contains("mkdir /d")));
  // The failed file keeps its entry; the other worker copied the other two.
  ASSERT_EQ(state.partial.size(), 1u);
  // Which file the failing worker picked depends on thread timing, so its index is read from the
  // state instead of assumed.
  int64_t failedIndex = state.partial.begin()->first;
  // The folder and the two files of the other worker.
  EXPECT_EQ(state.completed.size(), 3u);
  EXPECT_FALSE(state.completed.count(failedIndex));
  for (int64_t i = 1; i <= 3; ++i) {
    auto name = steps[static_cast<size_t>(i)].destination;
    EXPECT_EQ(fs::exists(serverB.path().string() + name), i != failedIndex) << name;
  }
  EXPECT_THAT(tracker.activeNames(), IsEmpty());
}

TEST(TransferEngine, WhenEveryWorkerFailsTheRemainingStepsStayUntouched) {
  ScratchDir local, serverA, serverB;
  auto disk = localDisk();
  std::vector<TransferStep> steps;
  for (const char* name : {"a", "b", "c", "d"}) {
    writeFile(local / name, "x");
    steps.push_back(listedStep(*disk, (local / name).string(), "/" + std::string(name)));
  }
  auto a = fake(serverA), b = fake(serverB);
  a->failUploads();
  b->failUploads();
  TransferTracker tracker{TransferCheckpoint(steps)};
  EXPECT_THROW(TransferEngine::run(tracker, {{disk, a}, {disk, b}}), TransportError);
  auto state = tracker.snapshot();
  EXPECT_THAT(state.completed, IsEmpty());
  // Each worker takes one file, records its start at 0 and ends with the failure. Steps 2 and 3
  // have no entry since no worker was left to begin them.
  EXPECT_EQ(state.partial, (std::map<int64_t, int64_t>{{0, 0}, {1, 0}}));
}

TEST(TransferEngine, CancellationLeavesAResumableCheckpoint) {
  ScratchDir server, target;
  auto source = fake(server);
  source->resumeDownloads = true;
  std::vector<std::string> contents;
  std::vector<TransferStep> steps;
  for (int i = 0; i < 3; ++i) {
    contents.push_back(randomBytes(1000, 20 + i));
    writeFile(server / ("f" + std::to_string(i)), contents.back());
    steps.push_back(listedStep(*source, "/f" + std::to_string(i), (target / ("f" + std::to_string(i))).string()));
  }
  TransferTracker tracker{TransferCheckpoint(steps)};
  std::stop_source stop;
  // The stop comes from inside the transfer, at the first progress report of 512 bytes or more, so
  // the bytes up to there are both in the part and on record.
  source->onChunk = [&](int64_t bytes) {
    if (bytes >= 512) stop.request_stop();
  };
  EXPECT_THROW(TransferEngine::run(tracker, {{source, localDisk()}}, stop.get_token()), CancellationError);
  auto state = tracker.snapshot();
  EXPECT_EQ(state.partial, (std::map<int64_t, int64_t>{{0, 512}}));  // the others never started
  EXPECT_THAT(state.completed, IsEmpty());
  EXPECT_EQ(fs::file_size(TransferEngine::partURL(steps[0])), 512u);
  EXPECT_FALSE(fs::exists(target / "f0"));

  // The journal's copy continues in a later run.
  auto restored = TransferCheckpoint::fromJson(Json::parse(state.toJson().dump()));
  TransferTracker again(restored);
  source->onChunk = nullptr;
  TransferEngine::run(again, {{source, localDisk()}});
  // Only step 0 had an entry, so it alone resumes; its lookup comes before its download, and the
  // other two start without one. That makes the three downloads the last lines of a log that also
  // holds the first run.
  auto log = source->log();
  EXPECT_THAT(std::vector(log.end() - 3, log.end()),
              ElementsAre("download /f0 512", "download /f1 0", "download /f2 0"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(readFile(target / ("f" + std::to_string(i))), contents[i]);
  EXPECT_DOUBLE_EQ(again.fraction(), 1.0);

  // A run cancelled before it starts creates nothing.
  std::stop_source early;
  // The token is already stopped when run receives it, so it has to be checked before the first
  // folder is made.
  early.request_stop();
  TransferTracker fresh{TransferCheckpoint({{"/x", (target / "sub").string(), true, 0, {}}})};
  EXPECT_THROW(TransferEngine::run(fresh, {{source, localDisk()}}, early.get_token()), CancellationError);
  EXPECT_FALSE(fs::exists(target / "sub"));
}

TEST(TransferEngine, HostileNamesFromAServerNeverWriteOutsideTheTarget) {
  ScratchDir server, outer;
  fs::create_directories(server / "r");
  writeFile(server / "r/ok", "fine");
  // This file really exists on the server, so an accepted name would download and show up in the
  // outer folder, one level above the target.
  writeFile(server / "escape", "hostile");
  fs::create_directory(outer / "target");
  auto target = outer / "target";
  auto source = fake(server);
  // The scripted listing mixes two names containing a slash and the name .. with one ordinary
  // file. The plan must leave out those three and still keep ok.
  source->script(
      "/r", {FileItem("/r/../escape", "../escape", false, false, 7), FileItem("/escape", "escape/..", false, false, 7),
             FileItem("/r", "..", true, false, 0), FileItem("/r/ok", "ok", false, false, 4)});

  auto steps = BatchOperations::plan({FileItem("/r", "r", true, false, 0)}, *source, target.string());
  TransferTracker tracker{TransferCheckpoint(steps)};
  TransferEngine::run(tracker, {{source, localDisk()}});
  EXPECT_EQ(filesIn(outer.path()), (std::vector<std::string>{"target", "target/r", "target/r/ok"}));

  // A step list that reaches outside (a damaged journal, say) is refused too.
  TransferTracker hostileFile{TransferCheckpoint({{"/r/ok", (target / "r/ok2").string(), false, 4, {}},
                                                  {"/escape", target.string() + "/../escape", false, 7, {}}})};
  // The single endpoint takes the steps in order, so ok2 is written before the second step is
  // refused; that is why it appears in the last listing.
  EXPECT_THROW(TransferEngine::run(hostileFile, {{source, localDisk()}}), FileError);
  TransferTracker hostileFolder{TransferCheckpoint({{"/r", target.string() + "/../made", true, 0, {}}})};
  EXPECT_THROW(TransferEngine::run(hostileFolder, {{source, localDisk()}}), FileError);
  EXPECT_EQ(filesIn(outer.path()), (std::vector<std::string>{"target", "target/r", "target/r/ok", "target/r/ok2"}));
}

TEST(TransferEngine, ServerToServerStepsUseAScratchCopyWithoutResume) {
  ScratchDir a, b;
  auto from = fake(a), to = fake(b);
  // Both fakes can resume, so the offsets of 0 below come from the server-to-server route and not
  // from a missing ability.
  from->resumeDownloads = to->resumeUploads = true;
  std::string name = "relay.bin";
  auto bytes = randomBytes(1500, 4);
  writeFile(a / name, bytes);
  auto step = listedStep(*from, "/" + name, "/copy");
  auto scratchLeft = [&] {
    int count = 0;
    // The fake remembers the local paths it was told to download to. The private temporary folder
    // is two levels up because each scratch file gets a folder of its own.
    for (const auto& scratch : from->localFiles()) {
      EXPECT_EQ(scratch.parent_path().parent_path(), privateTemporaryFolder());
      count += fs::exists(scratch);
    }
    return count;
  };

  TransferCheckpoint retried({step});
  retried.partial[0] = 700;  // an earlier attempt: still no resume between servers
  TransferTracker tracker(retried);
  std::vector<int64_t> seenAtUpload;
  // The entry still shows the 700 of the earlier attempt as the upload starts: bytes fetched into
  // the scratch copy do not count as progress of the step.
  to->onStart = [&](auto&, auto&, int64_t) { seenAtUpload.push_back(tracker.snapshot().partial.at(0)); };
  TransferEngine::run(tracker, {{from, to}});
  EXPECT_EQ(readFile(b / "copy"), bytes);
  EXPECT_THAT(from->log(), ElementsAre("list /", "download /" + name + " 0"));  // the list is listedStep's
  EXPECT_THAT(to->log(), ElementsAre("upload /copy 0"));
  EXPECT_THAT(seenAtUpload, ElementsAre(700));  // nothing recorded before the upload
  EXPECT_EQ(scratchLeft(), 0);

  TransferTracker failing{TransferCheckpoint({step})};
  // The hook reads the first tracker, which has no entry for step 0 now that it is complete, so at
  // would throw during the next run.
  to->onStart = nullptr;
  to->failUploads();
  EXPECT_THROW(TransferEngine::run(failing, {{from, to}}), TransportError);
  // One scratch path for each run, so the count of zero below covers the failed upload as well.
  EXPECT_EQ(from->localFiles().size(), 2u);
  EXPECT_EQ(scratchLeft(), 0);
}

TEST(TransferEngine, ListingFindsOnlyFilesAndNeverThrows) {
  ScratchDir dir;
  FakeServer server(dir.path());
  server.script("/p", {FileItem("/p/dir", "dir", true, false, 0), FileItem("/p/file", "file", false, false, 42)});
  server.refuseListing("/q");
  // The parent folder is listed and searched for the file, so a folder entry, a missing name and a
  // refused listing all come out as nothing; a caller cannot tell a failure from an absent file.
  EXPECT_EQ(TransferEngine::listing("/p/file", server).value().size, 42);
  EXPECT_EQ(TransferEngine::listing("/p/dir", server), std::nullopt);
  EXPECT_EQ(TransferEngine::listing("/p/none", server), std::nullopt);
  EXPECT_EQ(TransferEngine::listing("/q/file", server), std::nullopt);

  LocalFileSystem local("/");
  writeFile(dir / "here", "12345");
  EXPECT_EQ(TransferEngine::listing((dir / "here").string(), local).value().size, 5);
  EXPECT_EQ(TransferEngine::listing((dir / "missing/x").string(), local), std::nullopt);
}

TEST(TransferEngine, DiscardPartialsRemovesOnlyThePartsOfStartedFileSteps) {
  ScratchDir dir;
  auto d = dir.str();
  TransferCheckpoint checkpoint({{"/s/folder", d + "/folder", true, 0, {}},
                                 {"/s/a", d + "/a", false, 10, {}},
                                 {"/s/b", d + "/b", false, 10, {}},
                                 {"/s/c", d + "/c", false, 10, {}}});
  // Step 2 has a part but no entry, so it counts as not started and its part stays. Step 3 has an
  // entry without a part, and 99 and -1 have no step; these must pass without an error.
  checkpoint.partial = {{0, 0}, {1, 5}, {3, 5}, {99, 1}, {-1, 1}};
  for (size_t i : {0, 1, 2}) writeFile(TransferEngine::partURL(checkpoint.steps[i]), "part");
  TransferEngine::discardPartials(checkpoint);
  EXPECT_FALSE(fs::exists(TransferEngine::partURL(checkpoint.steps[1])));
  EXPECT_TRUE(fs::exists(TransferEngine::partURL(checkpoint.steps[2])));
  // Step 0 is a folder: an entry alone does not make the part path computed for it something to
  // remove.
  EXPECT_TRUE(fs::exists(TransferEngine::partURL(checkpoint.steps[0])));
}

TEST(TransferEngine, ResumeScenarioForClientTests) {
  auto bytes = randomBytes(5000, 30);
  for (bool resumes : {true, false}) {
    SCOPED_TRACE(resumes ? "resumes" : "does not resume");
    ScratchDir server, local;
    auto client = fake(server);
    client->resumeDownloads = client->resumeUploads = resumes;
    writeFile(server / "down.bin", bytes);
    // The stop is asked for at 2000 bytes but takes hold at 2048, and that amount is what the
    // retry must use as its offset.
    auto down = velto::test::downloadResumeScenario(client, "/down.bin", local.path(), bytes, 2000);
    EXPECT_TRUE(isCancellation(down.firstFailure));
    EXPECT_EQ(down.recordedAtCut, 2048);
    EXPECT_EQ(down.offsets, (std::vector<int64_t>{0, resumes ? 2048 : 0}));

    writeFile(local / "up.bin", bytes);
    auto up =
        velto::test::uploadResumeScenario(client, local / "up.bin", "/up.bin", 3000, [&] { client->cutAt(3072); });
    // Here cutAt breaks the transfer, so the first failure is a transport error and not a
    // cancellation as in the download.
    EXPECT_FALSE(isCancellation(up.firstFailure));
    EXPECT_EQ(up.recordedAtCut, 3072);
    EXPECT_EQ(up.offsets, (std::vector<int64_t>{0, resumes ? 3072 : 0}));
  }
}

// Local files copied onto a disk that fills up on the way (the local client's
// copy cleans up its own part, so nothing is continued) and finished after
// room was made.
TEST(TransferEngine, FullTargetDiskEndsTheRunCleanlyAndARetryFinishesIt) {
  ScratchDir source;
  fs::create_directory(source / "folder");
  const int64_t KiB = 1024;
  // Different seeds and sizes make a file stored under the wrong name visible.
  std::map<std::string, std::string> files = {{"a.bin", randomBytes(64 * KiB, 31)},
                                              {"b.bin", randomBytes(96 * KiB, 32)},
                                              {"c.bin", randomBytes(400 * KiB, 33)},
                                              {"d.bin", randomBytes(1200 * KiB, 34)}};
  for (auto& [name, bytes] : files) writeFile(source / "folder" / name, bytes);
  // With two endpoints another copy may be under way when the disk fills, and its worker has to
  // end cleanly too.
  for (int endpoints : {1, 2}) {
    SCOPED_TRACE(endpoints);
    velto::test::fullDiskDownloadScenario(localDisk(), (source / "folder").string(), files, endpoints);
  }
}
