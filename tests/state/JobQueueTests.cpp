/*
 * Checks how queued jobs start, end, resume and leave the list, and how the folders they touch
 * turn into comparison requests. The JobQueue tests go through a whole ConnectionSession, so the
 * queue, the comparison and the transfers act together; the JobQueueOnItsOwn tests drive a bare
 * queue with works from Script. In both, a job's work is a coroutine that ends, throws or stays
 * suspended as the test decides, and runUntil turns the event loop until the awaited state is
 * there. A check made without such a turn after a call therefore states what that call does
 * synchronously. Sessions and queues are closed at the end of each test or round.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "clients/LocalFileSystem.h"
#include "engines/transfer/TransferEngine.h"
#include "model/Errors.h"
#include "model/VeltoError.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/JsonFile.h"
#include "state/tasks/Task.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;

namespace {

// A tab over the local disk as its "server" (the queue needs no network),
// opened with a stored comparison of the two roots when they are given.
std::shared_ptr<ConnectionSession> openTab(const ScratchDir& local, const std::string& localRoot = {},
                                           const std::string& remoteRoot = {}) {
  // Only the profile and password are taken from this object, which is gone when the function
  // returns; the session's file system is the LocalFileSystem passed below.
  SftpServer server;
  auto profile = server.profile("queue", local.str());
  if (!localRoot.empty()) {
    // The comparison has to be on disk under the profile's id before the session is created,
    // because the session is given no other hint that one exists.
    FolderComparison stored(localRoot, remoteRoot);
    JsonFile::write(ComparisonStore::url(profile.id),
                    Json{{"comparison", stored.toJson()}, {"hashes", Json::object()}});
  }
  // The "server" is rooted at /, so the remote paths in these tests are plain absolute paths.
  auto session =
      ConnectionSession::create(profile, server.password, std::make_shared<LocalFileSystem>("/"), local.str());
  return session;
}

// Each comparison adds 0 or 1, so the sum is the number of running jobs. A work that calls this
// counts itself too.
int runningCount(const ConnectionSession& session) {
  int n = 0;
  for (const auto& job : session.jobQueue().jobs()) n += job->state().kind == Kind::running;
  return n;
}

}  // namespace

// Four jobs end in four ways: a VeltoError, a cancellation, a foreign exception and success. None
// of them may stop the queue or let two works run at once.
TEST(JobQueue, JobsRunOneAfterAnotherWhateverTheOutcomeOfTheOneBefore) {
  ScratchDir local("queue");
  auto session = openTab(local);
  std::vector<std::string> started;
  int overlaps = 0;
  // Builds a work that records its start, reports half its progress, suspends once and then ends
  // through `end`. The name and `end` are captured by value because the coroutine runs after this
  // call has returned; the log, counter and session are references to locals that outlive the
  // jobs.
  auto work = [&](std::string name, std::function<void()> end) -> TransferJob::Work {
    return [&started, &overlaps, &session, name, end](TransferJob& job) -> tasks::Async<void> {
      started.push_back(name);
      // The calling job is already marked running here, so 1 is the right count and a 2 would mean
      // that another job overlaps it.
      if (runningCount(*session) != 1) ++overlaps;
      job.setFraction(0.5);
      job.setDetail(name + " half");
      // The suspension gives the event loop a turn in the middle of the work, which is when a
      // queue that started the next job too early would show an overlap.
      co_await tasks::sleepFor(1ms);
      end();
    };
  };
  auto fails =
      session->jobQueue().enqueue("fails", {}, nullptr, work("fails", [] { throw VeltoError::server("Disk full."); }));
  auto cancels =
      session->jobQueue().enqueue("cancels", {}, nullptr, work("cancels", [] { throw CancellationError(); }));
  auto plain =
      session->jobQueue().enqueue("plain", {}, nullptr, work("plain", [] { throw std::runtime_error("odd"); }));
  auto ok = session->jobQueue().enqueue("ok", {}, nullptr, work("ok", [] {}));
  // No event loop turn lies between enqueue and these checks, so the first job must be marked
  // running inside enqueue itself, while the second is left waiting behind it.
  EXPECT_EQ(fails->state().kind, Kind::running) << "the first job starts at once";
  EXPECT_EQ(cancels->state().kind, Kind::waiting);
  // The last job can finish only after the three before it have ended, so waiting for this one
  // covers them all.
  ASSERT_TRUE(runUntil([&] { return ok->state().kind == Kind::finished; }));

  EXPECT_EQ(started, (std::vector<std::string>{"fails", "cancels", "plain", "ok"}));
  EXPECT_EQ(overlaps, 0);
  struct Expected {
    std::shared_ptr<TransferJob> job;
    TransferJob::State state;
    double fraction;
    std::string detail;
  };
  // A job that failed or was cancelled keeps the 0.5 and the detail its work last set. A finished
  // one is moved on to 1 and its detail is emptied, although its work also stopped at 0.5 with "ok
  // half". The runtime_error becomes a failure with its own what() text.
  const Expected expected[] = {
      {fails, TransferJob::State::failed("Disk full."), 0.5, "fails half"},
      {cancels, TransferJob::State::cancelled(), 0.5, "cancels half"},
      {plain, TransferJob::State::failed("odd"), 0.5, "plain half"},
      {ok, TransferJob::State::finished(), 1, ""},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.job->title());
    EXPECT_EQ(e.job->state(), e.state);
    EXPECT_EQ(e.job->fraction(), e.fraction);
    EXPECT_EQ(e.job->detail(), e.detail);
    // An ended job has let go of its work, and with it of everything the work captured, but still
    // has the task it ran in.
    EXPECT_FALSE(e.job->work());
    EXPECT_TRUE(e.job->task().has_value());
  }

  // Behind ended jobs a new one starts at once.
  auto late = session->jobQueue().enqueue("late", {}, nullptr, work("late", [] {}));
  EXPECT_EQ(late->state().kind, Kind::running);
  ASSERT_TRUE(runUntil([&] { return late->state().kind == Kind::finished; }));
  session->close();
}

// Cancelling acts at once on a waiting job, but on a running one it is a request that takes effect
// when the work ends.
TEST(JobQueue, ACancelledWaitingJobNeverStartsAndACancelledRunningOneKeepsItsProgress) {
  ScratchDir local("cancel");
  auto session = openTab(local);
  bool secondStarted = false;
  // The hour of sleep never runs out within the test, so this job can end only through its
  // cancellation.
  auto running = session->jobQueue().enqueue("big", {}, nullptr, [](TransferJob& job) -> tasks::Async<void> {
    job.setFraction(0.3);
    job.setDetail("big.iso");
    co_await tasks::sleepFor(std::chrono::hours(1));
  });
  auto waiting = session->jobQueue().enqueue("next", {}, nullptr, [&](TransferJob&) -> tasks::Async<void> {
    secondStarted = true;
    co_return;
  });
  // The detail is set after the fraction, so once it is visible both values that are checked later
  // are in place.
  ASSERT_TRUE(runUntil([&] { return running->detail() == "big.iso"; }));

  waiting->cancel();
  // Nothing has to unwind for a job that never ran: it is cancelled within the call, drops its
  // work and has no task.
  EXPECT_EQ(waiting->state(), TransferJob::State::cancelled());
  EXPECT_FALSE(waiting->work());
  EXPECT_FALSE(waiting->task().has_value());

  running->cancel();
  EXPECT_EQ(running->state(), TransferJob::State::running()) << "running until the work gives up";
  ASSERT_TRUE(runUntil([&] { return running->state().kind == Kind::cancelled; }));
  EXPECT_EQ(running->fraction(), 0.3);
  EXPECT_EQ(running->detail(), "big.iso");

  // Ended jobs ignore cancel and resume (no run); nothing starts the cancelled one.
  running->cancel();
  // This job was enqueued with a null run, so resuming it must leave it cancelled, and the
  // startNext after it must find nothing to start.
  session->transfers().resume(*waiting);
  session->jobQueue().startNext();
  bool settled = false;
  // A wrongly started work might only run on a later turn of the event loop, so the test lets
  // posted calls run before it checks that nothing started.
  tasks::postToMain([&] { settled = true; });
  runUntil([&] { return settled; });
  EXPECT_FALSE(secondStarted);
  EXPECT_EQ(waiting->state(), TransferJob::State::cancelled());
  session->close();
}

// A touched path becomes a scope by being made relative to its own side's root. Paths outside that
// root give no scope, and without any scope no comparison is queued.
TEST(JobQueue, TouchedFoldersBecomeScopesOfTheComparisonAfterTheLastJob) {
  struct Case {
    std::string label;
    std::string remoteRoot;  // empty: the tab has no comparison
    // The flag in each entry is true for a path on the remote side and false for a local one.
    std::vector<TransferJob::Touched> touched;
    std::set<std::string> scopes;  // empty: no comparison queued
  };
  const std::string site = "/Users/user/site";
  // Worked examples: /Users/user/site/img under /Users/user/site gives "img", and the root itself
  // gives "". The folder sitemap begins with the same letters as site but is not inside it, so a
  // bare prefix test would be wrong. Under the root / there is no second slash to skip, and
  // /var/log gives "var/log". A scope of "" covers everything, so it absorbs "a/b" instead of
  // standing beside it.
  const std::vector<Case> cases{
      {"download into a local subfolder", "/var/www", {{false, site + "/img"}}, {"img"}},
      {"upload into the remote root", "/var/www", {{true, "/var/www"}}, {""}},
      {"a local folder beside the root", "/var/www", {{false, "/Users/user/sitemap"}}, {}},
      // Both sides are marked; the root then covers a/b.
      {"a move: both sides", "/var/www", {{true, "/var/www/a/b"}, {false, site}}, {""}},
      {"two folders", "/var/www", {{true, "/var/www/a/b"}, {false, site + "/c"}}, {"a/b", "c"}},
      {"remote root /", "/", {{true, "/var/log"}}, {"var/log"}},
      {"the remote side does not match local paths", "/var/www", {{true, site + "/img"}}, {}},
      {"no comparison", "", {{false, site + "/img"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir local("scopes");
    auto session = c.remoteRoot.empty() ? openTab(local) : openTab(local, site, c.remoteRoot);
    std::vector<TabComparison::Request> requests;
    // Replaces the real comparison with one that only records its request and finishes, so each
    // case sees what was asked for without any folder being read.
    session->comparison().setWork([&](TransferJob&, TabComparison::Request request) -> tasks::Async<void> {
      requests.push_back(request);
      co_return;
    });
    auto job =
        session->jobQueue().enqueue("copy", c.touched, nullptr, [](TransferJob&) -> tasks::Async<void> { co_return; });
    ASSERT_TRUE(runUntil([&] { return job->state().kind == Kind::finished; }));
    // Already empty at the moment the copy is seen as finished: the scopes were either handed to a
    // queued comparison or never arose.
    EXPECT_TRUE(session->comparison().dirtyScopes().empty());
    if (c.scopes.empty()) {
      EXPECT_EQ(session->jobQueue().jobs().size(), 1u);
      EXPECT_TRUE(requests.empty());
    } else {
      // The list is back to one job only when the comparison has finished and left it; the request
      // alone would show that it had started.
      ASSERT_TRUE(runUntil([&] { return requests.size() == 1 && session->jobQueue().jobs().size() == 1; }));
      EXPECT_EQ(requests[0].scopes, c.scopes);
      EXPECT_EQ(requests[0].localRoot, site);
      EXPECT_EQ(requests[0].remoteRoot, c.remoteRoot);
      EXPECT_FALSE(requests[0].full);
    }
    session->close();
  }
}

// Scopes marked while a comparison is already queued are held back and become a second comparison
// after it, rather than being lost or added to the queued one.
TEST(JobQueue, ScopesWaitForTheQueuedComparisonAndAFailedComparisonStays) {
  ScratchDir local("waits");
  auto session = openTab(local, "/l", "/r");
  std::vector<TabComparison::Request> requests;
  // The work reads this flag after its sleep, so it must not be set before the earlier comparisons
  // are through, or they would fail too.
  bool failNext = false;
  session->comparison().setWork([&](TransferJob&, TabComparison::Request request) -> tasks::Async<void> {
    requests.push_back(request);
    co_await tasks::sleepFor(1ms);
    if (failNext) throw VeltoError::notFound("/r/gone");
  });
  // Keeps the copy running until the test completes it, so the full comparison is certain to be
  // queued behind it.
  tasks::Completion<bool> release;
  auto copy = session->jobQueue().enqueue("copy", {{false, "/l/img"}}, nullptr,
                                          [&](TransferJob&) -> tasks::Async<void> { co_await release; });
  auto full = session->comparison().run("/l", "/r", {""}, true);
  EXPECT_EQ(full->state().kind, Kind::waiting);
  EXPECT_TRUE(full->isCompare());
  release.complete(true);
  ASSERT_TRUE(runUntil([&] { return copy->state().kind == Kind::finished; }));
  // The copy has ended and marked "img", but the full comparison is still ahead, so the scope
  // stays in the dirty set.
  EXPECT_EQ(session->comparison().dirtyScopes(), std::unordered_set<std::string>{"img"})
      << "kept while the comparison waits";

  ASSERT_TRUE(runUntil([&] { return requests.size() == 2; }));
  // Order matters here: first the full comparison asked for by the test, then a partial one made
  // from the kept scope.
  EXPECT_TRUE(requests[0].full);
  EXPECT_EQ(requests[1].scopes, std::set<std::string>{"img"});
  EXPECT_FALSE(requests[1].full);
  ASSERT_TRUE(runUntil([&] { return session->jobQueue().jobs().size() == 1; }))
      << "finished comparisons leave the list";
  EXPECT_EQ(session->jobQueue().jobs()[0], copy);

  failNext = true;
  auto failing = session->comparison().run("/l", "/r", {"x"}, false);
  ASSERT_TRUE(runUntil([&] { return failing->state().kind == Kind::failed; }));
  // The text shown to the user is built by VeltoError::notFound from the path the work threw.
  EXPECT_EQ(failing->state().message, "/r/gone doesn't exist on the server.");
  // The two jobs are the finished copy and the failed comparison. Unlike a successful comparison,
  // a failed one is not taken off the list, since its message would go with it.
  EXPECT_EQ(session->jobQueue().jobs().size(), 2u) << "a failed comparison stays with its message";
  EXPECT_TRUE(session->transfersPanelOpen());
  session->close();
}

// Clearing drops every ended job, but deletes a partial file only if the job did not finish and
// its destination is the local pane.
TEST(JobQueue, ClearingRemovesEndedJobsAndOnlyTheLocalDownloadsPartialFiles) {
  ScratchDir local("clear");
  auto session = openTab(local);
  // A run of one file step with bytes in a hidden partial file beside its destination.
  auto runInto = [&](FilePane& destination, const std::string& name) {
    // Source and destination are opposite panes, and the destination pane is what makes the run a
    // download or an upload. The partial files of all three runs really lie in the same local
    // folder, so the pane alone can explain why one is deleted and another kept.
    auto run = std::make_shared<TransferRun>();
    run->source = &destination == &session->local() ? session->remotePane() : session->localPane();
    run->destination = destination.shared_from_this();
    run->target = local.str();
    TransferStep step{"/srv/" + name, (local / name).string(), false, 100, std::nullopt};
    TransferCheckpoint checkpoint({step});
    // Step 0 has 10 of its 100 bytes, matching the ten bytes written to the partial file below.
    // The entry is made before the checkpoint is passed to the tracker.
    checkpoint.partial[0] = 10;
    run->tracker = std::make_shared<TransferTracker>(checkpoint);
    writeFile(TransferEngine::partURL(step), std::string(10, 'p'));
    return std::make_pair(run, TransferEngine::partURL(step));
  };
  auto [failedRun, failedPart] = runInto(session->local(), "failed.bin");
  auto [cancelledRun, cancelledPart] = runInto(session->remote(), "upload.bin");
  auto [finishedRun, finishedPart] = runInto(session->local(), "finished.bin");
  auto endsWith = [](std::function<void()> end) {
    return [end](TransferJob&) -> tasks::Async<void> {
      co_await tasks::sleepFor(1ms);
      end();
    };
  };
  auto finished = session->jobQueue().enqueue("finished", {}, finishedRun, endsWith([] {}));
  auto failed =
      session->jobQueue().enqueue("failed", {}, failedRun, endsWith([] { throw VeltoError::server("Lost."); }));
  auto cancelled =
      session->jobQueue().enqueue("cancelled", {}, cancelledRun, endsWith([] { throw CancellationError(); }));
  // Holds one job in the running state with another waiting behind it, so clearing is tried on a
  // list with jobs in all five states.
  tasks::Completion<bool> release;
  auto running = session->jobQueue().enqueue("running", {}, nullptr,
                                             [&](TransferJob&) -> tasks::Async<void> { co_await release; });
  auto waiting = session->jobQueue().enqueue("waiting", {}, nullptr, endsWith([] {}));
  // The held job starts only after the three before it have ended, so from here on all of those
  // can be cleared.
  ASSERT_TRUE(runUntil([&] { return running->state().kind == Kind::running; }));

  // The checks follow without an event loop turn: both the list and the deleted file must be up to
  // date when the call returns.
  session->transfers().clearFinished();
  EXPECT_EQ(session->jobQueue().jobs(), (std::vector<std::shared_ptr<TransferJob>>{running, waiting}));
  EXPECT_FALSE(std::filesystem::exists(failedPart)) << "the failed download's partial file";
  EXPECT_TRUE(std::filesystem::exists(cancelledPart)) << "an upload's destination is left alone";
  EXPECT_TRUE(std::filesystem::exists(finishedPart)) << "a finished job's files are left alone";
  release.complete(true);
  ASSERT_TRUE(runUntil([&] { return waiting->state().kind == Kind::finished; }));
  session->close();
}

// The queue on its own, without a tab or a server.
namespace {

// Works that log their starts and run until the test lets them end (or their
// task is cancelled), then end as they were told. The works share the log
// with the test, so a work cancelled as a test ends may finish after it.
struct Script {
  struct Shared {
    std::vector<std::string> log;
    std::set<std::string> released;
  };
  // Must be declared before the two references, which are bound to its contents in declaration
  // order.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<std::string>& log = shared->log;
  std::set<std::string>& released = shared->released;

  // `end` (when given) runs once the work is let go: it may throw.
  TransferJob::Work work(std::string name, std::function<void()> end = nullptr) {
    // The work holds its own pointer to the shared log, not a reference to the Script, so it can
    // still write there after the Script is gone.
    return [shared = shared, name, end](TransferJob&) -> tasks::Async<void> {
      // The log entry is made when the work's body begins, which can be later than the job's
      // change to running. Tests that need the work to be under way therefore wait for the log and
      // not for the state.
      shared->log.push_back("start " + name);
      while (!shared->released.contains(name)) co_await tasks::sleepFor(1ms);
      if (end) end();
    };
  }
  // Logs every jobEnded with the states of all jobs at that moment.
  void watch(JobQueue& queue) {
    // The queue is also the context object, so the connection ends with it and the captured
    // reference cannot outlive it. Capturing a shared pointer to the queue instead would keep the
    // queue alive through its own connection.
    QObject::connect(&queue, &JobQueue::jobEnded, &queue,
                     [shared = shared, &queue](const std::shared_ptr<TransferJob>& job) {
                       // A line reads "end a: a=failed b=waiting c=waiting". Because the next job
                       // is still shown as waiting, the line proves that the end was told before
                       // that job started.
                       std::string line = "end " + job->title() + ":";
                       for (const auto& each : queue.jobs())
                         line += " " + each->title() + "=" + kindName(each->state().kind);
                       shared->log.push_back(line);
                     });
  }
  static std::string kindName(Kind kind) {
    switch (kind) {
      case Kind::failed:
        return "failed";
      case Kind::waiting:
        return "waiting";
      case Kind::running:
        return "running";
      case Kind::finished:
        return "finished";
      case Kind::cancelled:
        return "cancelled";
    }
    return "?";
  }
};

// Lets the event loop turn until what is posted now has run.
void settle() {
  // Tests call this before checking that something did not happen; without a turn of the event
  // loop such a check would pass too early.
  bool settled = false;
  tasks::postToMain([&] { settled = true; });
  runUntil([&] { return settled; });
}

// An empty run is enough where a test only needs a job that has one.
std::shared_ptr<TransferRun> someRun() { return std::make_shared<TransferRun>(); }

}  // namespace

// The log fixes the full order: start, end with all states, next start. It also covers jobs that
// were built first and then enqueued as objects.
TEST(JobQueueOnItsOwn, RunsInQueueOrderAndTellsEachEndBeforeTheNextStarts) {
  auto queue = std::make_shared<JobQueue>();
  Script script;
  script.watch(*queue);
  auto a = queue->enqueue("a", {}, nullptr, script.work("a", [] { throw VeltoError::server("Disk full."); }));
  auto b = queue->enqueue("b", {}, nullptr, script.work("b"));
  auto c = std::make_shared<TransferJob>("c", std::vector<TransferJob::Touched>{}, nullptr, script.work("c"));
  queue->enqueue(c);
  EXPECT_EQ(a->state().kind, Kind::running) << "the first job starts at once";
  EXPECT_EQ(b->state().kind, Kind::waiting);
  settle();
  EXPECT_EQ(script.log, std::vector<std::string>{"start a"});

  // All three are let go at once, so the order in the log comes from the queue and not from the
  // order of release.
  script.released = {"a", "b", "c"};
  ASSERT_TRUE(runUntil([&] { return c->state().kind == Kind::finished; }));
  EXPECT_EQ(script.log, (std::vector<std::string>{"start a", "end a: a=failed b=waiting c=waiting", "start b",
                                                  "end b: a=failed b=finished c=waiting", "start c",
                                                  "end c: a=failed b=finished c=finished"}))
      << "an appended job runs in its turn too";

  // Put ahead of the ended jobs, a job waits for startNext; a queued one starts at once.
  auto d = std::make_shared<TransferJob>("d", std::vector<TransferJob::Touched>{}, nullptr, script.work("d"));
  // Placing a job first does not start it, even though nothing is running. Queueing "e" then looks
  // for the first waiting job from the front of the list and finds "d", so "e" has to wait.
  queue->enqueue({d}, JobQueue::Panel::show, JobQueue::Place::first);
  settle();
  EXPECT_EQ(d->state().kind, Kind::waiting);
  auto e = queue->enqueue("e", {}, nullptr, script.work("e"));
  EXPECT_EQ(d->state().kind, Kind::running) << "the first waiting job, not the one just queued";
  EXPECT_EQ(e->state().kind, Kind::waiting);
  queue->close();
}

// Resuming needs both a run and an end by failure or cancellation. Otherwise it returns false and
// changes neither the state nor the log.
TEST(JobQueueOnItsOwn, OnlyAFailedOrCancelledRunWaitsAgainAndItStartsOnlyWhenAsked) {
  enum class Ending { finishes, fails, cancels, runs };
  struct Case {
    std::string label;
    Ending ending;
    bool hasRun;
    bool resumable;
  };
  const Case cases[] = {
      {"a failed run", Ending::fails, true, true},
      {"a cancelled run", Ending::cancels, true, true},
      {"a finished run", Ending::finishes, true, false},
      {"a running run", Ending::runs, true, false},
      {"a failed job without a run", Ending::fails, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto queue = std::make_shared<JobQueue>();
    Script script;
    // Stays empty for the finishing and the running case: the first is released and simply
    // returns, the second is never released and keeps waiting.
    std::function<void()> end;
    if (c.ending == Ending::fails) end = [] { throw VeltoError::server("Lost."); };
    if (c.ending == Ending::cancels) end = [] { throw CancellationError(); };
    auto job = queue->enqueue("job", {}, c.hasRun ? someRun() : nullptr, script.work("first", end));
    if (c.ending != Ending::runs) script.released.insert("first");
    // The running case never becomes inactive, so it waits for its first log line instead; the
    // others wait until the job has ended.
    ASSERT_TRUE(runUntil([&] { return c.ending == Ending::runs ? !script.log.empty() : !job->state().isActive(); }));
    const TransferJob::State before = job->state();

    // The second work has another name, so the log can tell a resumed start from a repeat of the
    // first one.
    EXPECT_EQ(queue->resume(*job, script.work("again")), c.resumable);
    settle();
    if (!c.resumable) {
      EXPECT_EQ(job->state(), before) << "nothing changed";
      EXPECT_EQ(script.log, std::vector<std::string>{"start first"});
    } else {
      EXPECT_EQ(job->state().kind, Kind::waiting);
      EXPECT_EQ(script.log, std::vector<std::string>{"start first"}) << "resume starts nothing";
      // Letting the work go does not start it. The job leaves the waiting state only through the
      // startNext that follows.
      script.released.insert("again");
      queue->startNext();
      ASSERT_TRUE(runUntil([&] { return job->state().kind == Kind::finished; }));
      EXPECT_EQ(script.log, (std::vector<std::string>{"start first", "start again"}));
    }
    queue->close();
  }
}

// Both stops refuse new jobs and start no waiting ones. They differ in what becomes of the jobs
// already there: close cancels the running and the waiting job, seal lets the running one finish
// and leaves the other waiting.
TEST(JobQueueOnItsOwn, CloseCancelsTheJobsWhileSealLeavesThemAndBothStartNothingMore) {
  struct Case {
    std::string label;
    void (JobQueue::*stop)();
    Kind running;  // what becomes of the running job once it is let go
    Kind waiting;
  };
  const Case cases[] = {
      {"close", &JobQueue::close, Kind::cancelled, Kind::cancelled},
      {"seal", &JobQueue::seal, Kind::finished, Kind::waiting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto queue = std::make_shared<JobQueue>();
    Script script;
    auto running = queue->enqueue("running", {}, nullptr, script.work("running"));
    auto waiting = queue->enqueue("waiting", {}, nullptr, script.work("waiting"));
    // The first work must have logged its start before the queue is stopped, since the final log
    // is expected to hold exactly that line.
    ASSERT_TRUE(runUntil([&] { return !script.log.empty(); }));

    ((*queue).*c.stop)();
    EXPECT_TRUE(queue->isClosed());
    // Releasing the waiting job as well means that only the stopped queue can keep it from
    // running, not a missing release.
    script.released = {"running", "waiting"};
    ASSERT_TRUE(runUntil([&] { return !running->state().isActive(); }));
    settle();
    EXPECT_EQ(running->state().kind, c.running);
    EXPECT_EQ(waiting->state().kind, c.waiting);
    // A stopped queue answers with a null pointer instead of a job, so callers of enqueue have to
    // expect one.
    EXPECT_EQ(queue->enqueue("late", {}, nullptr, script.work("late")), nullptr);
    queue->startNext();
    settle();
    EXPECT_EQ(script.log, std::vector<std::string>{"start running"}) << "no job started after";
    // Stopping does not empty the list: both jobs stay in it, and the refused "late" job was never
    // added.
    EXPECT_EQ(queue->jobs(), (std::vector<std::shared_ptr<TransferJob>>{running, waiting}));
  }
}

// Restored jobs are put at the front of the list in their given order, even ahead of a job that is
// running, without disturbing it.
TEST(JobQueueOnItsOwn, RestoredJobsGoAheadOfQueuedOnesAndStartNothing) {
  auto queue = std::make_shared<JobQueue>();
  Script script;
  auto running = queue->enqueue("running", {}, nullptr, script.work("running"));
  auto waiting = queue->enqueue("waiting", {}, nullptr, script.work("waiting"));
  ASSERT_TRUE(runUntil([&] { return !script.log.empty(); }));

  std::vector<std::shared_ptr<TransferJob>> restored;
  for (std::string title : {"restored 1", "restored 2"}) {
    // A restored job has a run but no work; the work is supplied by resume.
    auto job = std::make_shared<TransferJob>(title, std::vector<TransferJob::Touched>{}, someRun(), nullptr);
    // Set before the job is queued, because a newly made job counts as waiting and the queue could
    // otherwise pick it up without any work to run.
    job->setState(TransferJob::State::failed("Interrupted."));
    restored.push_back(job);
  }
  queue->enqueue(restored, JobQueue::Panel::showKeepingClose, JobQueue::Place::first);
  EXPECT_EQ(queue->jobs(), (std::vector<std::shared_ptr<TransferJob>>{restored[0], restored[1], running, waiting}));
  EXPECT_EQ(waiting->state().kind, Kind::waiting);

  // Resumed, a restored job runs ahead of the one queued before it was restored.
  ASSERT_TRUE(queue->resume(*restored[1], script.work("restored 2")));
  // "restored 1" is left out because it is never resumed. The running job ends first, then the
  // search from the front passes the failed job, takes "restored 2" and comes to "waiting" last.
  script.released = {"running", "waiting", "restored 2"};
  ASSERT_TRUE(runUntil([&] { return waiting->state().kind == Kind::finished; }));
  EXPECT_EQ(script.log, (std::vector<std::string>{"start running", "start restored 2", "start waiting"}));
  EXPECT_EQ(restored[0]->state().kind, Kind::failed) << "never started";
  queue->close();
}
