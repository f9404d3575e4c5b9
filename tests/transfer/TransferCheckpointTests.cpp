/*
 * Checks that the saved state of a transfer survives a trip through JSON and that the tracker
 * built from it reports progress correctly. A checkpoint is a list of steps plus two records keyed
 * by step index, the completed set and the partial byte counts. The tracker takes a checkpoint,
 * moves steps through begin, record, markComplete and finish, and hands the state back by
 * snapshot. Decoding is strict about types but not about values, so indices without a step and
 * negative or huge sizes reach the tracker, which has to keep its fraction between 0 and 1.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferTracker.h"

using namespace velto;

namespace {

TransferStep file(std::string source, int64_t size, std::optional<Date> modified = std::nullopt) {
  return {std::move(source), "/dest/x", false, size, modified};
}
TransferStep folder(std::string source, int64_t size = 0) { return {std::move(source), "/dest/d", true, size, {}}; }

}  // namespace

TEST(TransferStepJson, RoundTripsAndWritesModifiedOnlyWhenPresent) {
  TransferStep dated{"/srv/a.txt", "/home/u/a.txt", false, 1234, Date{7.25}};
  TransferStep undated{"/srv/d", "/home/u/d", true, 4096, {}};
  Json j = dated.toJson();
  EXPECT_EQ(j, Json::parse(R"({"source":"/srv/a.txt","destination":"/home/u/a.txt","isDirectory":false,
                               "size":1234,"modified":7.25})"));
  EXPECT_FALSE(undated.toJson().contains("modified"));
  EXPECT_EQ(TransferStep::fromJson(j), dated);
  EXPECT_EQ(TransferStep::fromJson(undated.toJson()), undated);
  // Steps that compare equal must hash alike, or an unordered container would miss a step read
  // back from a journal.
  EXPECT_EQ(std::hash<TransferStep>()(TransferStep::fromJson(j)), std::hash<TransferStep>()(dated));

  // Absent and present dates differ; a null date reads as absent; unknown keys are ignored.
  TransferStep copy = dated;
  copy.modified.reset();
  EXPECT_NE(copy, dated);
  Json nullDate = j;
  nullDate["modified"] = nullptr;
  nullDate["extra"] = "ignored";
  EXPECT_EQ(TransferStep::fromJson(nullDate), copy);
}

TEST(TransferStepJson, MissingOrMistypedRequiredKeyFailsTheRecord) {
  Json good = TransferStep{"/a", "/b", false, 5, Date{1}}.toJson();
  for (const char* key : {"source", "destination", "isDirectory", "size"}) {
    Json missing = good;
    missing.erase(key);
    EXPECT_THROW(TransferStep::fromJson(missing), DecodingError) << key;
  }
  // No conversion is made between JSON types: 1 is neither a string nor a boolean, "5" is no
  // number, and 1.5 is refused as a size rather than cut to 1. The date may be absent or null, but
  // text in its place fails.
  for (auto [key, value] : std::vector<std::pair<const char*, Json>>{
           {"source", 1}, {"isDirectory", 1}, {"size", "5"}, {"size", 1.5}, {"modified", "yesterday"}}) {
    Json wrong = good;
    wrong[key] = value;
    EXPECT_THROW(TransferStep::fromJson(wrong), DecodingError) << key << " = " << value;
  }
}

TEST(TransferCheckpointJson, PartialIsKeyedByDecimalTextAndRoundTrips) {
  TransferCheckpoint checkpoint({folder("/r"), file("/r/a", 1000), file("/r/b", 10, Date{3})});
  checkpoint.completed = {0, 2};
  checkpoint.partial = {{1, 500}};
  Json j = checkpoint.toJson();
  EXPECT_EQ(j["partial"], Json::parse(R"({"1":500})"));
  EXPECT_EQ(TransferCheckpoint::fromJson(Json::parse(j.dump())), checkpoint);

  Json repeated = j;
  // The repeated 2 collapses in the set. Keys may carry one sign, so "+1" reads as 1, and "-4" is
  // kept although no step has that index.
  repeated["completed"] = Json::array({2, 0, 2});
  repeated["partial"] = Json::parse(R"({"+1":500,"-4":3})");
  auto decoded = TransferCheckpoint::fromJson(repeated);
  EXPECT_EQ(decoded.completed, (std::set<int64_t>{0, 2}));
  EXPECT_EQ(decoded.partial, (std::map<int64_t, int64_t>{{1, 500}, {-4, 3}}));
}

TEST(TransferCheckpointJson, DecodingFailsAsAWhole) {
  Json good = Json::parse(R"({"steps":[{"source":"/a","destination":"/b","isDirectory":false,"size":1}],
                              "completed":[],"partial":{"0":1}})");
  // The undamaged record has to decode, otherwise the throws below could come from something other
  // than the damage.
  ASSERT_NO_THROW(TransferCheckpoint::fromJson(good));
  std::vector<std::pair<std::string, std::function<void(Json&)>>> damages = {
      {"no steps", [](Json& j) { j.erase("steps"); }},
      {"no completed", [](Json& j) { j.erase("completed"); }},
      {"no partial", [](Json& j) { j.erase("partial"); }},
      {"step without size", [](Json& j) { j["steps"][0].erase("size"); }},
      {"partial as array", [](Json& j) { j["partial"] = Json::array({1}); }},
      {"completed not integers", [](Json& j) { j["completed"] = Json::array({"1"}); }},
  };
  // A key must be a whole decimal integer with nothing around it: spaces, hexadecimal, a double or
  // lone sign are refused, and so is the last number, which does not fit int64_t.
  for (const char* name : {"x", "", "1.5", " 1", "1 ", "0x1", "+-1", "-", "99999999999999999999"})
    damages.emplace_back(std::string("partial key '") + name + "'", [name](Json& j) {
      j["partial"] = Json{{name, 1}};
    });
  for (auto& [what, damage] : damages) {
    Json j = good;
    damage(j);
    EXPECT_THROW(TransferCheckpoint::fromJson(j), DecodingError) << what;
  }
}

TEST(TransferCheckpoint, IsSingleFile) {
  EXPECT_TRUE(TransferCheckpoint({file("/a", 1)}).isSingleFile());
  EXPECT_FALSE(TransferCheckpoint({folder("/a")}).isSingleFile());
  EXPECT_FALSE(TransferCheckpoint({file("/a", 1), file("/b", 1)}).isSingleFile());
  EXPECT_FALSE(TransferCheckpoint().isSingleFile());
}

TEST(TransferTracker, FractionCountsCompletedWholeAndPartialUpToTheSize) {
  struct Case {
    const char* what;
    std::vector<TransferStep> steps;
    std::set<int64_t> completed;
    std::map<int64_t, int64_t> partial;
    // The summed sizes with a floor of 1, so a list of nothing but empty files gives 0 / 1 instead
    // of a division by zero. The fraction then stays 0 even when those steps are complete.
    int64_t total;
    // Completed steps give their size, begun ones the smaller of recorded bytes and size. For
    // sizes 100 and 300 with step 1 complete and 50 bytes of step 0, that is (300 + 50) / 400.
    double fraction;
  };
  std::vector<Case> cases = {
      {"all zero sizes, nothing done", {file("/a", 0), folder("/d")}, {}, {}, 1, 0.0},
      {"all zero sizes, all done", {file("/a", 0), folder("/d")}, {0, 1}, {}, 1, 0.0},
      {"folder sizes count", {folder("/d", 100), file("/a", 300)}, {0}, {}, 400, 0.25},
      {"partial above size counts its size", {file("/a", 100), file("/b", 100)}, {}, {{0, 5000}}, 200, 0.5},
      {"partial and completed", {file("/a", 100), file("/b", 300)}, {1}, {{0, 50}}, 400, 350.0 / 400},
      {"every step done", {file("/a", 7), file("/b", 3)}, {0, 1}, {}, 10, 1.0},
      // Sizes a server or a stored file may claim: sums stop at the largest
      // number, and anything below zero counts as nothing.
      {"largest size and one more", {file("/a", INT64_MAX), file("/b", 1)}, {1}, {}, INT64_MAX, 1.0 / INT64_MAX},
      {"largest sizes, all done", {file("/a", INT64_MAX), file("/b", INT64_MAX)}, {0, 1}, {}, INT64_MAX, 1.0},
      {"largest sizes, largest partials",
       {file("/a", INT64_MAX), file("/b", INT64_MAX)},
       {},
       {{0, INT64_MAX}, {1, INT64_MAX}},
       INT64_MAX,
       1.0},
      {"negative size counts nothing", {file("/a", -100), file("/b", 100)}, {0}, {{1, 50}}, 100, 0.5},
      {"lowest size alone", {file("/a", INT64_MIN)}, {0}, {}, 1, 0.0},
      {"negative partial counts nothing", {file("/a", 100)}, {}, {{0, INT64_MIN}}, 100, 0.0},
  };
  for (const auto& c : cases) {
    TransferCheckpoint checkpoint(c.steps);
    checkpoint.completed = c.completed;
    checkpoint.partial = c.partial;
    TransferTracker tracker(checkpoint);
    EXPECT_EQ(tracker.total(), c.total) << c.what;
    EXPECT_DOUBLE_EQ(tracker.fraction(), c.fraction) << c.what;
    // Limits apply to the sum alone: 5000 bytes recorded for a 100-byte step come back as 5000.
    EXPECT_EQ(tracker.snapshot(), checkpoint) << c.what;
  }
}

TEST(TransferTracker, BeginFinishRecordAndCompleteMoveAStepThroughItsStates) {
  // Active names are the last component of the source path: a trailing slash is ignored, giving b,
  // and the bare root stays /.
  TransferTracker tracker(TransferCheckpoint({file("/r/a/b/", 10), file("/", 10), file("/r/c.txt", 10)}));
  EXPECT_EQ(tracker.begin(0), std::nullopt);  // first attempt
  // Beginning writes an entry of 0 at once; its presence is what tells a retry from a first
  // attempt.
  EXPECT_EQ(tracker.snapshot().partial, (std::map<int64_t, int64_t>{{0, 0}}));
  EXPECT_EQ(tracker.begin(1), std::nullopt);
  EXPECT_EQ(tracker.activeNames(), (std::vector<std::string>{"b", "/"}));

  tracker.record(0, 8);
  tracker.record(0, 3);  // a smaller value replaces a larger one
  tracker.finish(0);
  EXPECT_EQ(tracker.activeNames(), (std::vector<std::string>{"/"}));
  EXPECT_EQ(tracker.snapshot().partial.at(0), 3);
  EXPECT_EQ(tracker.begin(0), 3);  // a retry sees what the last attempt left

  tracker.markComplete(1);
  tracker.finish(1);
  auto state = tracker.snapshot();
  EXPECT_EQ(state.completed, (std::set<int64_t>{1}));
  EXPECT_EQ(state.partial.count(1), 0u);
  EXPECT_EQ(tracker.activeNames(), (std::vector<std::string>{"b"}));

  tracker.finish(0);
  EXPECT_EQ(tracker.begin(0), 3);
  EXPECT_EQ(tracker.begin(2), std::nullopt);
  tracker.record(2, 0);
  tracker.finish(2);
  EXPECT_EQ(tracker.begin(2), 0);  // started before, even with nothing sent
}

TEST(TransferTracker, ConcurrentRecordsAndReadsStayConsistent) {
  std::vector<TransferStep> steps;
  for (int i = 0; i < 8; ++i) steps.push_back(file("/f" + std::to_string(i), 1000));
  TransferTracker tracker{TransferCheckpoint(steps)};
  {
    // A jthread joins when destroyed, so the end of the inner scope waits for the eight writers
    // and the checks after it see their final state.
    std::vector<std::jthread> writers;
    for (int64_t i = 0; i < 8; ++i)
      writers.emplace_back([&tracker, i] {
        tracker.begin(i);
        for (int64_t b = 0; b <= 1000; ++b) tracker.record(i, b);
        tracker.markComplete(i);
        tracker.finish(i);
      });
    // These reads overlap the writers. When a step completes, its size must replace its partial
    // bytes in one move; counting both for a moment could push the fraction above 1.
    for (int n = 0; n < 200; ++n) {
      double f = tracker.fraction();
      EXPECT_GE(f, 0.0);
      EXPECT_LE(f, 1.0);
      (void)tracker.activeNames();
      (void)tracker.snapshot();
    }
  }
  EXPECT_DOUBLE_EQ(tracker.fraction(), 1.0);
  EXPECT_TRUE(tracker.activeNames().empty());
  EXPECT_TRUE(tracker.snapshot().partial.empty());
}

// A checkpoint file written by hand with the numbers a damaged or hostile
// journal could hold: it reads back as it stands, and the progress shown
// from it stays between nothing and all.
TEST(TransferTracker, ACraftedCheckpointFileGivesProgressWithinRange) {
  auto checkpoint = TransferCheckpoint::fromJson(Json::parse(R"({
      "steps": [{"source":"/a","destination":"/x/a","isDirectory":false,"size":9223372036854775807},
                {"source":"/b","destination":"/x/b","isDirectory":false,"size":9223372036854775807},
                {"source":"/c","destination":"/x/c","isDirectory":false,"size":-9223372036854775808},
                {"source":"/d","destination":"/x/d","isDirectory":false,"size":1}],
      "completed": [0, 2, 3, 9223372036854775807, -9223372036854775808],
      "partial": {"1": 9223372036854775807, "2": -9223372036854775808, "-9223372036854775808": 5}})"));
  EXPECT_EQ(checkpoint.steps[2].size, INT64_MIN);
  TransferTracker tracker(checkpoint);
  // The two largest sizes saturate at INT64_MAX, the negative size adds nothing and the last byte
  // no longer fits. Step 0 alone then fills the total, and indices beyond the four steps add
  // nothing.
  EXPECT_EQ(tracker.total(), INT64_MAX);
  EXPECT_DOUBLE_EQ(tracker.fraction(), 1.0);

  // Steps not yet begun count nothing, however large.
  checkpoint.completed.clear();
  checkpoint.partial = {{3, 1}};
  TransferTracker fresh(checkpoint);
  double f = fresh.fraction();
  EXPECT_GE(f, 0.0);
  EXPECT_LE(f, 1.0);
  EXPECT_DOUBLE_EQ(f, 1.0 / INT64_MAX);
}

// The progress is kept up to date step by step rather than summed on every
// read: after any sequence of the engine's calls, including the odd ones a
// damaged checkpoint or a retry makes, it equals the progress summed afresh.
TEST(TransferTracker, ProgressKeptAsStepsAdvanceEqualsProgressSummedAfresh) {
  std::vector<TransferStep> steps{file("/a", 100), file("/b", 0),         folder("/d", 50),
                                  file("/c", -7),  file("/e", INT64_MAX), file("/f", 1000)};
  // The six steps have indices 0 to 5; -1, 6 and INT64_MAX refer to none.
  const std::vector<int64_t> indices{0, 1, 2, 3, 4, 5, -1, 6, INT64_MAX};
  const std::vector<int64_t> amounts{0, 1, 60, 100, 5000, -3, INT64_MIN, INT64_MAX};
  // A fixed seed, with the remainder instead of a library distribution, repeats the same calls on
  // each run, so a reported round and op can be replayed.
  std::mt19937 random(11);
  for (int round = 0; round < 40; ++round) {
    TransferCheckpoint start(steps);
    // Odd rounds start like a retry with bytes on record, rounds divisible by three with completed
    // steps; round 3 has both and round 2 neither. Both records also name an index without a step.
    if (round % 2) start.partial = {{0, 30}, {4, INT64_MAX}, {-1, 9}};
    if (round % 3 == 0) start.completed = {5, 7};
    TransferTracker tracker(start);
    for (int op = 0; op < 60; ++op) {
      int64_t index = indices[random() % indices.size()];
      switch (random() % 4) {
        case 0:
          tracker.begin(index);
          break;
        case 1:
          tracker.record(index, amounts[random() % amounts.size()]);
          break;
        case 2:
          tracker.markComplete(index);
          break;
        default:
          tracker.finish(index);
          break;
      }
      // A tracker built from the snapshot has to sum from nothing, so it serves as the reference.
      // Comparing after every call points at the first one that lets the kept sum drift.
      const auto state = tracker.snapshot();
      ASSERT_DOUBLE_EQ(tracker.fraction(), TransferTracker(state).fraction()) << "round " << round << ", op " << op;
      ASSERT_EQ(tracker.completedCount(), state.completed.size());
    }
  }
}
