/*
 * Checks the record of a folder comparison in memory, with no files on disk: the text form of its
 * enums, how a merge changes the stored entries, the queries over them, and the JSON form. A merge
 * takes FolderDifference values and keeps a ComparisonEntry for each relative path that is not the
 * same on both sides. The query tests put entries in place directly, so they do not depend on
 * merge being right. The last test goes the whole way, from differences through merge into JSON
 * text and back.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "engines/compare/FolderComparison.h"

using namespace velto;
using Set = std::unordered_set<std::string>;

namespace {

// Leaves isDirectory, local and remote at their defaults; a test that needs the files sets them on
// the returned value.
FolderDifference diff(std::string path, ComparisonStatus status, std::optional<ComparisonSide> newer = std::nullopt) {
  FolderDifference d;
  d.relativePath = std::move(path);
  d.status = status;
  d.newer = newer;
  return d;
}

// Assigns the map as a whole and so bypasses merge. That allows combinations chosen just to test a
// query, such as an unreadable entry with a newer side.
FolderComparison withEntries(std::initializer_list<std::pair<const std::string, ComparisonEntry>> entries) {
  FolderComparison c("/local", "/remote");
  c.entries = entries;
  return c;
}

constexpr auto same = ComparisonStatus::same;
constexpr auto different = ComparisonStatus::different;
constexpr auto localOnly = ComparisonStatus::localOnly;
constexpr auto remoteOnly = ComparisonStatus::remoteOnly;
constexpr auto unreadable = ComparisonStatus::unreadable;
constexpr auto L = ComparisonSide::local;
constexpr auto R = ComparisonSide::remote;

}  // namespace

// Both same and unreadable count as no difference: a path that could not be read says nothing
// about its content.
TEST(ComparisonStatus, RawValuesAndDifferenceFlag) {
  struct Case {
    ComparisonStatus status;
    const char* text;
    bool isDifference;
  };
  const Case cases[] = {{same, "same", false},
                        {different, "different", true},
                        {localOnly, "localOnly", true},
                        {remoteOnly, "remoteOnly", true},
                        {unreadable, "unreadable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rawValue(c.status), c.text);
    EXPECT_EQ(comparisonStatusFromRawValue(c.text), c.status);
    EXPECT_EQ(isDifference(c.status), c.isDifference);
  }
  // Parsing is exact, so another case, a leading space or a mere prefix such as "local" gives no
  // value instead of a near match.
  for (const char* bad : {"", "Same", "localonly", "local", " same"})
    EXPECT_FALSE(comparisonStatusFromRawValue(bad)) << bad;
  EXPECT_EQ(comparisonSideFromRawValue("local"), L);
  EXPECT_EQ(comparisonSideFromRawValue("remote"), R);
  EXPECT_EQ(rawValue(R), "remote");
  EXPECT_FALSE(comparisonSideFromRawValue("Local"));
}

// The table fixes two steps of a merge: keys below the scope go first, then the differences apply
// in list order, where a same stores nothing. With scope "a", the keys "a/b" and "a/b/c" go, "a"
// itself stays, and a later "a/x" is added.
TEST(FolderComparison, MergeTable) {
  // Starting entries for every case.
  const auto start = [] {
    // "ab/c" begins with the scope "a" without lying below it, so a removal by bare text prefix
    // would wrongly drop it.
    return withEntries({{"a", {different, L}},
                        {"a/b", {localOnly, {}}},
                        {"a/b/c", {remoteOnly, {}}},
                        {"ab/c", {different, R}},
                        {"z", {unreadable, {}}}});
  };
  struct Case {
    const char* what;
    std::string scope;
    std::vector<FolderDifference> differences;
    std::map<std::string, ComparisonEntry> expected;
  };
  // The scope limits what is removed, not what is written: with scope "a", a difference for "ab/c"
  // still overwrites that entry. Replacing "a" by remoteOnly also clears its newer side, since the
  // whole entry is replaced.
  const Case cases[] = {
      {"empty scope and empty list leave nothing", "", {}, {}},
      {"empty scope replaces everything",
       "",
       {diff("q", localOnly), diff("a", same), diff("r", unreadable)},
       {{"q", {localOnly, {}}}, {"r", {unreadable, {}}}}},
      {"scope removes only keys below it",
       "a",
       {},
       {{"a", {different, L}}, {"ab/c", {different, R}}, {"z", {unreadable, {}}}}},
      {"the scope's own entry changes only by a non-same difference",
       "a",
       {diff("a", same), diff("a/x", different, R)},
       {{"a", {different, L}}, {"a/x", {different, R}}, {"ab/c", {different, R}}, {"z", {unreadable, {}}}}},
      {"a difference replaces and a same outside the scope removes nothing",
       "a",
       {diff("a", remoteOnly), diff("z", same), diff("ab/c", localOnly)},
       {{"a", {remoteOnly, {}}}, {"ab/c", {localOnly, {}}}, {"z", {unreadable, {}}}}},
      {"later differences for one path win",
       "a/b",
       {diff("a/b/c", different, L), diff("a/b/c", localOnly)},
       {{"a", {different, L}},
        {"a/b", {localOnly, {}}},
        {"a/b/c", {localOnly, {}}},
        {"ab/c", {different, R}},
        {"z", {unreadable, {}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto comparison = start();
    comparison.merge(c.differences, c.scope);
    // What the merge saw of each side has a test of its own.
    auto entries = comparison.entries;
    // Merge fills seen as well, which the expected entries leave unset, so it is cleared on a copy
    // before comparing.
    for (auto& [path, entry] : entries) entry.seen.reset();
    EXPECT_EQ(entries, c.expected);
    // Equality is expressed by having no entry, so same must not appear as a stored status.
    for (const auto& [path, entry] : comparison.entries) EXPECT_NE(entry.status, same) << path;
  }
}

// Of the five entries, different, localOnly and remoteOnly make 3 differences and the other two
// are unreadable. The set of differing paths also holds parent folders: "a/b/c" brings in "a/b"
// and "a", while "y/z" is unreadable and brings in neither itself nor "y".
TEST(FolderComparison, CountsAndDiffering) {
  auto c = withEntries({{"a/b/c", {different, {}}},
                        {"a/d", {localOnly, {}}},
                        {"x", {unreadable, {}}},
                        {"y/z", {unreadable, {}}},
                        {"top", {remoteOnly, R}}});
  EXPECT_EQ(c.differenceCount(), 3);
  EXPECT_EQ(c.unreadableCount(), 2);
  EXPECT_EQ(c.differing(), (Set{"a/b/c", "a/b", "a", "a/d", "top"}));

  EXPECT_EQ(withEntries({{"a/b/c", {different, {}}}}).differing(), (Set{"a/b/c", "a/b", "a"}));
  EXPECT_TRUE(withEntries({{"x", {unreadable, {}}}}).differing().empty());
  EXPECT_EQ(withEntries({}).differenceCount(), 0);
}

// Each path adds itself and its parent folders up to the first component; the root, an empty path,
// is not part of the result.
TEST(FolderComparison, PathsWithAncestors) {
  struct Case {
    std::vector<std::string> paths;
    Set expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{"a"}, {"a"}},
      {{"a/b/c", "a/b/d", "a/e"}, {"a/b/c", "a/b/d", "a/b", "a", "a/e"}},
      // A path met first as an ancestor still adds nothing twice; the deep
      // path after it must still reach its own ancestors.
      {{"a/b", "a/b/c/d"}, {"a/b", "a", "a/b/c/d", "a/b/c"}},
      {{"x/y", "x/y"}, {"x/y", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pathsWithAncestors(c.paths), c.expected);
}

// An entry is chosen by its newer side and by lying strictly below the folder, so "docs" is left
// out of its own listing but appears for the empty folder. "docs2/c.txt" and "docs-x" share the
// prefix "docs" and must still stay out.
TEST(FolderComparison, NewerFilesTable) {
  auto comparison = withEntries({{"docs", {different, L}},
                                 {"docs/a.txt", {different, L}},
                                 {"docs/sub/b.txt", {localOnly, L}},
                                 {"docs/r.txt", {different, R}},
                                 {"docs/none.txt", {different, {}}},
                                 {"docs2/c.txt", {different, L}},
                                 {"docs-x", {different, L}},
                                 {"a", {unreadable, L}},
                                 {"a-b", {different, L}},
                                 {"a/b", {different, L}},
                                 {"B", {different, L}}});
  struct Case {
    ComparisonSide side;
    std::string under;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {L, "docs", {"docs/a.txt", "docs/sub/b.txt"}},
      {R, "docs", {"docs/r.txt"}},
      // Code-point order: "B" before "a", "a-b" before "a/b"; status is not looked at.
      {L, "", {"B", "a", "a-b", "a/b", "docs", "docs-x", "docs/a.txt", "docs/sub/b.txt", "docs2/c.txt"}},
      {L, "docs/sub", {"docs/sub/b.txt"}},
      {L, "nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.under);
    EXPECT_EQ(comparison.newerFiles(c.side, c.under), c.expected);
  }
}

TEST(FolderComparison, JsonRoundTripAndForm) {
  auto c = withEntries({{"a/é b.txt", {different, R}}, {"x", {unreadable, {}}}});
  auto json = c.toJson();
  EXPECT_EQ(json["localRoot"], "/local");
  EXPECT_EQ(json["entries"]["a/é b.txt"], (Json{{"status", "different"}, {"newer", "remote"}}));
  EXPECT_EQ(json["entries"]["x"], (Json{{"status", "unreadable"}}));  // no "newer" member when absent
  // Going through dump and parse tests the written text as well, including the non-ASCII key.
  EXPECT_EQ(FolderComparison::fromJson(Json::parse(json.dump())), c);

  // With no entries the member must still be an empty object, since decoding refuses a missing
  // member or an array. The is_object check is needed because empty() is also true for null.
  auto empty = FolderComparison("/l", "/r").toJson();
  ASSERT_TRUE(empty.contains("entries"));
  EXPECT_TRUE(empty["entries"].is_object());
  EXPECT_TRUE(empty["entries"].empty());
}

TEST(FolderComparison, JsonDecodingTable) {
  // Unknown members are skipped at both levels, and a null newer reads like an absent one.
  const Json good = Json::parse(R"({"localRoot":"/l","remoteRoot":"/r","extra":1,
      "entries":{"b":{"status":"localOnly","newer":null},"a":{"status":"different","newer":"local","x":2}}})");
  auto c = FolderComparison::fromJson(good);
  EXPECT_EQ(c.entries.at("a"), (ComparisonEntry{different, L}));
  EXPECT_EQ(c.entries.at("b"), (ComparisonEntry{localOnly, {}}));

  // Each text is valid JSON, so parse succeeds and the DecodingError must come from fromJson. The
  // cases cover missing members, wrong types and unknown names.
  const char* failures[] = {
      R"({"remoteRoot":"/r","entries":{}})",
      R"({"localRoot":"/l","entries":{}})",
      R"({"localRoot":"/l","remoteRoot":"/r"})",
      R"({"localRoot":"/l","remoteRoot":"/r","entries":[]})",
      R"({"localRoot":"/l","remoteRoot":"/r","entries":{"a":{"newer":"local"}}})",
      R"({"localRoot":"/l","remoteRoot":"/r","entries":{"a":{"status":"equal"}}})",
      R"({"localRoot":"/l","remoteRoot":"/r","entries":{"a":{"status":"same","newer":"left"}}})",
      R"({"localRoot":"/l","remoteRoot":"/r","entries":{"a":{"status":1}}})",
      R"({"localRoot":"/l","remoteRoot":"/r","entries":{"a":"different"}})",
      R"({"localRoot":5,"remoteRoot":"/r","entries":{}})",
  };
  for (const char* text : failures) EXPECT_THROW(FolderComparison::fromJson(Json::parse(text)), DecodingError) << text;
}

// Each variant changes a single field of the base, so a field left out of equality or of the hash
// shows up under its index. Unequal hashes are not guaranteed in general; the test relies on these
// values not colliding.
TEST(FolderDifference, EqualityAndHashTakeEveryField) {
  FolderDifference base = diff("a/b", different, L);
  base.local = FileItem("/l/a/b", std::nullopt, false, false, 3, Date{1});
  std::vector<FolderDifference> variants(6, base);
  variants[0].relativePath = "a/c";
  variants[1].isDirectory = true;
  variants[2].local->size = 4;
  variants[3].remote = FileItem("/r/a/b", std::nullopt, false, false, 3);
  variants[4].status = localOnly;
  variants[5].newer.reset();
  std::hash<FolderDifference> hasher;
  EXPECT_EQ(base, FolderDifference(base));
  EXPECT_EQ(hasher(base), hasher(FolderDifference(base)));
  for (size_t i = 0; i < variants.size(); ++i) {
    EXPECT_NE(variants[i], base) << i;
    EXPECT_NE(hasher(variants[i]), hasher(base)) << i;
  }
  // The id is the relative path alone, so two unequal differences for one path share it.
  EXPECT_EQ(base.id(), "a/b");
}

TEST(FolderComparison, MergeRecordsWhatItSawOfEachSideAndTheRecordRoundTrips) {
  FolderDifference changed = diff("a.txt", different, L);
  changed.local = FileItem("/local/a.txt", std::nullopt, false, false, 5, Date{1000.5});
  changed.remote = FileItem("/remote/a.txt", std::nullopt, false, false, 7, std::nullopt);
  FolderDifference lonely = diff("b.txt", localOnly);
  lonely.local = FileItem("/local/b.txt", std::nullopt, false, false, 1, Date{2000});
  FolderDifference folder = diff("c", localOnly);
  folder.isDirectory = true;
  folder.local = FileItem("/local/c", std::nullopt, true, false, 0, Date{3000});
  FolderComparison c("/local", "/remote");
  c.merge({changed, lonely, folder}, "");
  using Seen = ComparisonEntry::Seen;
  EXPECT_EQ(c.entries.at("a.txt").seen, (Seen{SeenFile{5, Date{1000.5}}, SeenFile{7, std::nullopt}}));
  EXPECT_EQ(c.entries.at("b.txt").seen, (Seen{SeenFile{1, Date{2000}}, std::nullopt})) << "no server file";
  // The record exists but both of its sides are empty, which is not the same as having no record.
  EXPECT_EQ(c.entries.at("c").seen, Seen{}) << "a folder is no file";
  // A match needs the exact date, so 1000.5 against 1001 fails. A folder does not match even when
  // size 0 and date 3000 both agree.
  EXPECT_TRUE((SeenFile{5, Date{1000.5}}.matches(*changed.local)));
  EXPECT_FALSE((SeenFile{5, Date{1000.5}}.matches(FileItem("/x", std::nullopt, false, false, 5, Date{1001}))));
  EXPECT_FALSE((SeenFile{0, Date{3000}}.matches(*folder.local)));

  auto json = c.toJson();
  // A side without a file is left out instead of being written as null.
  EXPECT_EQ(json["entries"]["b.txt"]["seen"], (Json{{"local", {{"size", 1}, {"modified", 2000.0}}}}));
  EXPECT_EQ(FolderComparison::fromJson(Json::parse(json.dump())), c);
}
