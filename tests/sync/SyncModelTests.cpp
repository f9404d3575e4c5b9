/*
 * Checks the value types of folder sync: the direction enum, the saved profile and a stamp of two
 * optional dates. Encoded values are mostly turned into JSON text and parsed again before
 * decoding, so number formatting takes part in the round trip. The decoding tests start from a
 * document that decodes and break one thing at a time, expecting DecodingError. The full profile
 * comes from sampleProfile(), which the round-trip, strictness and equality tests share.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "engines/sync/SyncDirection.h"
#include "engines/sync/SyncProfile.h"
#include "engines/sync/SyncStamp.h"

using namespace velto;

TEST(SyncDirection, RawValuesTitlesAndOrder) {
  struct Case {
    SyncDirection direction;
    const char* raw;
    const char* title;
  };
  const Case cases[] = {
      {SyncDirection::upload, "upload", "Upload to server"},
      {SyncDirection::download, "download", "Download to this computer"},
      {SyncDirection::both, "both", "Both ways"},
  };
  // The loop below indexes the list with 0 to 2, so a wrong count has to stop the test here.
  ASSERT_EQ(allSyncDirections.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allSyncDirections[i], c.direction);
    EXPECT_EQ(rawValue(c.direction), c.raw);
    EXPECT_EQ(title(c.direction), c.title);
    EXPECT_EQ(syncDirectionFromRawValue(c.raw), c.direction);
    // The raw text is a char pointer; hashing it as std::string compares by content, not by
    // address.
    EXPECT_EQ(std::hash<SyncDirection>()(c.direction), std::hash<std::string>()(c.raw));
    EXPECT_EQ(toJson(c.direction), Json(c.raw));
    EXPECT_EQ(syncDirectionFromJson(Json::parse(toJson(c.direction).dump())), c.direction);
  }
  // Matching is exact: other letter case, surrounding spaces, a mere prefix such as "up" and the
  // empty text are all refused. The raw-value lookup answers with an empty optional, while the
  // JSON decoder throws.
  for (const char* text : {"Upload", "BOTH", "Download", "", " both", "both ", "up", "two-way"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(syncDirectionFromRawValue(text).has_value());
    EXPECT_THROW(syncDirectionFromJson(Json(text)), DecodingError);
  }
  EXPECT_THROW(syncDirectionFromJson(Json(0)), DecodingError);
  // A valid name wrapped in an array is still not a string.
  EXPECT_THROW(syncDirectionFromJson(Json::array({"both"})), DecodingError);
}

namespace {
SyncProfile sampleProfile() {
  // Uuid() gives a new value each time, so two calls of this function never yield equal profiles.
  // Tests keep one result and compare copies of it.
  SyncProfile p("Site", Uuid(), "/home/u/site", "/var/www", SyncDirection::download, "*.log\nbuild/", 15, true);
  p.lastRun = Date{789456123.123456789};
  p.lastResult = "3 uploaded, 1 downloaded";
  // Out of alphabetical order, so that a round trip which sorted the list would fail the
  // comparison.
  p.skipped = {"b/c.txt", "a.txt"};
  return p;
}
}  // namespace

TEST(SyncProfile, NewProfileAndAutomaticRuns) {
  Uuid connection;
  // Both profiles get identical arguments, so only the generated id can make them unequal.
  SyncProfile a("", connection, "/l", "/r", SyncDirection::upload, "", 0, false);
  SyncProfile b("", connection, "/l", "/r", SyncDirection::upload, "", 0, false);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.connectionID, connection);
  EXPECT_FALSE(a.lastRun || a.lastResult);
  EXPECT_TRUE(a.skipped.empty());

  struct Case {
    int64_t interval;
    bool watches;
    bool automatic;
  };
  // Either a positive interval or watching the folder is enough. An interval of -5 alone counts as
  // off, and -1 does not cancel watching.
  const Case cases[] = {{0, false, false}, {1, false, true}, {-5, false, false}, {0, true, true}, {-1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval) + (c.watches ? " watching" : ""));
    a.intervalMinutes = c.interval;
    a.watchesLocalFolder = c.watches;
    EXPECT_EQ(a.runsAutomatically(), c.automatic);
  }
}

TEST(SyncProfile, EncodingWritesOptionalsOnlyWhenPresentAndRoundTripsExactly) {
  SyncProfile fresh("n", Uuid(), "/l", "/r", SyncDirection::both, "", 0, false);
  auto j = fresh.toJson();
  // An unset optional leaves its key out instead of writing null. The skipped list is written even
  // when empty, because decoding requires that key.
  EXPECT_FALSE(j.contains("lastRun"));
  EXPECT_FALSE(j.contains("lastResult"));
  ASSERT_TRUE(j.at("skipped").is_array());
  EXPECT_TRUE(j.at("skipped").empty());
  EXPECT_EQ(j.at("id"), fresh.id.text());
  EXPECT_EQ(j.at("direction"), "both");
  EXPECT_EQ(SyncProfile::fromJson(Json::parse(j.dump())), fresh);

  auto full = sampleProfile();
  auto back = SyncProfile::fromJson(Json::parse(full.toJson().dump()));
  EXPECT_EQ(back, full);
  // Compared without tolerance: the JSON text must carry enough digits to give back the very same
  // double.
  EXPECT_EQ(back.lastRun.value().secondsSince2001, 789456123.123456789);
  EXPECT_EQ(back.skipped, (std::vector<std::string>{"b/c.txt", "a.txt"}));
  EXPECT_EQ(std::hash<SyncProfile>()(back), std::hash<SyncProfile>()(full));
}

TEST(SyncProfile, DecodingIsStrict) {
  const Json good = sampleProfile().toJson();
  // The tolerated deviations: an optional key may be missing or null, and an unknown key is
  // ignored.
  auto lenient = good;
  lenient.erase("lastRun");
  lenient["lastResult"] = nullptr;
  lenient["futureKey"] = {1, 2};
  auto decoded = SyncProfile::fromJson(lenient);
  EXPECT_FALSE(decoded.lastRun.has_value());
  EXPECT_FALSE(decoded.lastResult.has_value());

  // These are the required keys; lastRun and lastResult are left out because their absence is
  // legal.
  for (const char* key : {"id", "name", "connectionID", "localFolder", "remoteFolder", "direction", "ignoreRules",
                          "intervalMinutes", "watchesLocalFolder", "skipped"}) {
    SCOPED_TRACE(std::string("missing ") + key);
    auto j = good;
    j.erase(key);
    EXPECT_THROW(SyncProfile::fromJson(j), DecodingError);
  }
  struct Case {
    const char* key;
    Json value;
  };
  // Nothing is converted to fit: 1.5 is not cut to 1, the number 1 is not taken as true, and one
  // bad element fails the whole list. Null is refused here because neither name nor skipped is
  // optional.
  const Case wrong[] = {
      {"direction", "Both"},
      {"direction", "sideways"},
      {"direction", 2},
      {"id", "not-a-uuid"},
      {"connectionID", 7},
      {"name", nullptr},
      {"intervalMinutes", "5"},
      {"intervalMinutes", 1.5},
      {"watchesLocalFolder", 1},
      {"skipped", "a.txt"},
      {"skipped", Json::array({"a", 3})},
      {"skipped", nullptr},
      {"lastRun", "yesterday"},
      {"lastResult", 12},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    // A fresh copy each time, so exactly one key is wrong and the exception can be put down to it.
    auto j = good;
    j[c.key] = c.value;
    EXPECT_THROW(SyncProfile::fromJson(j), DecodingError);
  }
  EXPECT_THROW(SyncProfile::fromJson(Json::array()), DecodingError);
}

TEST(SyncProfile, EqualityCoversEveryField) {
  const auto base = sampleProfile();
  using Change = void (*)(SyncProfile&);
  // Each entry alters a single field. lastResult appears twice, once with other text and once
  // emptied, and the last entry changes only the order of the skipped paths.
  const Change changes[] = {
      [](SyncProfile& p) { p.id = Uuid(); },
      [](SyncProfile& p) { p.name += "x"; },
      [](SyncProfile& p) { p.connectionID = Uuid(); },
      [](SyncProfile& p) { p.localFolder += "x"; },
      [](SyncProfile& p) { p.remoteFolder += "x"; },
      [](SyncProfile& p) { p.direction = SyncDirection::both; },
      [](SyncProfile& p) { p.ignoreRules += "x"; },
      [](SyncProfile& p) { p.intervalMinutes += 1; },
      [](SyncProfile& p) { p.watchesLocalFolder = !p.watchesLocalFolder; },
      [](SyncProfile& p) { p.lastRun.reset(); },
      [](SyncProfile& p) { p.lastResult = "other"; },
      [](SyncProfile& p) { p.lastResult.reset(); },
      [](SyncProfile& p) { std::swap(p.skipped[0], p.skipped[1]); },
  };
  std::unordered_set<SyncProfile> set{base};
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(i);
    auto changed = base;
    changes[i](changed);
    EXPECT_NE(changed, base);
    set.insert(changed);
  }
  // The 13 changed copies and the base make 14 members. A smaller count would mean that two
  // different changes compared equal to each other.
  EXPECT_EQ(set.size(), std::size(changes) + 1);
  // Finding the decoded copy needs both its hash and its equality to agree with the stored base.
  EXPECT_TRUE(set.count(SyncProfile::fromJson(base.toJson())));
}

TEST(SyncStamp, JsonAndEquality) {
  struct Case {
    SyncStamp stamp;
    const char* json;
  };
  const Case cases[] = {
      {SyncStamp(), "{}"},
      {SyncStamp(Date{10.5}, std::nullopt), R"({"local":10.5})"},
      {SyncStamp(std::nullopt, Date{-3.25}), R"({"remote":-3.25})"},
      {SyncStamp(Date{1}, Date{2}), R"({"local":1.0,"remote":2.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(c.stamp.toJson(), Json::parse(c.json));
    EXPECT_EQ(SyncStamp::fromJson(Json::parse(c.stamp.toJson().dump())), c.stamp);
  }
  // Null reads as a missing date, a whole number is accepted as a date, and the unknown key is
  // ignored.
  EXPECT_EQ(SyncStamp::fromJson(Json::parse(R"({"local":null,"remote":4,"x":"y"})")), SyncStamp(std::nullopt, Date{4}));
  EXPECT_THROW(SyncStamp::fromJson(Json::parse(R"({"local":"4"})")), DecodingError);
  EXPECT_THROW(SyncStamp::fromJson(Json::parse("[]")), DecodingError);

  // Stamps compare exactly, even a microsecond apart; the two-second slack belongs to the planner.
  EXPECT_NE(SyncStamp(Date{1}, Date{2}), SyncStamp(Date{1}, Date{2.000001}));
  // A missing date is not the same as date zero.
  EXPECT_NE(SyncStamp(Date{1}, std::nullopt), SyncStamp(Date{1}, Date{0}));
  EXPECT_EQ(SyncStamp(Date{789456123.123456789}, std::nullopt), SyncStamp(Date{789456123.123456789}, std::nullopt));
  double precise = 789456123.123456789;
  EXPECT_EQ(SyncStamp::fromJson(Json::parse(SyncStamp(Date{precise}, Date{precise}).toJson().dump()))
                .local.value()
                .secondsSince2001,
            precise);
}
