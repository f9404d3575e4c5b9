/*
 * Checks when the wrapper builds an update controller, how it reads the stored switch for
 * automatic checks, and what writing that switch does to the store, the signal and the controller.
 * The tests hand the wrapper a maker function; the settings passed to it and the values later
 * pushed to the controller land in two vectors that the assertions read. Preferences live in a
 * scratch folder, so a second object over the same file can play the next launch.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "state/app/Updates.h"
#include "state/stores/Preferences.h"

using namespace velto;
using Value = Preferences::Value;

namespace {

// Stands in for the updater: records what the wrapper tells it.
struct RecordingController : UpdateController {
  // Points into the Maker, because the controller itself is handed over to the caller as a
  // unique_ptr and the test keeps no handle on it.
  std::vector<bool>* automatic;
  explicit RecordingController(std::vector<bool>* calls) : automatic(calls) {}
  void checkForUpdates() override {}
  void setAutomaticallyChecksForUpdates(bool on) override { automatic->push_back(on); }
};

struct Maker {
  std::vector<UpdateSettings> made;
  std::vector<bool> automatic;
  // The lambda captures this, so the Maker must neither move nor die before the last call; the
  // tests declare it ahead of the Updates, which is therefore destroyed first.
  UpdateControllerMaker function() {
    return [this](const UpdateSettings& settings) -> std::unique_ptr<UpdateController> {
      made.push_back(settings);
      return std::make_unique<RecordingController>(&automatic);
    };
  }
};

}  // namespace

TEST(Updates, HasAControllerOnlyWithAFeedAndAKey) {
  struct Case {
    std::string feed;
    std::string key;
    bool controller;
  };
  const Case cases[] = {
      {"", "", false},
      {"https://updates.example/feed.json", "", false},
      {"", "MCowBQYDK2VwAyEA", false},
      {"https://updates.example/feed.json", "MCowBQYDK2VwAyEA", true},
  };
  test::ScratchDir dir;
  Preferences preferences(dir / "preferences.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed + " | " + c.key);
    Maker maker;
    Updates updates(preferences, {c.feed, c.key}, maker.function());
    EXPECT_EQ(updates.controller() != nullptr, c.controller);
    // Ends the test on a mismatch, since made[0] below needs an element to read.
    ASSERT_EQ(maker.made.size(), c.controller ? 1u : 0u);
    if (c.controller) {
      EXPECT_EQ(maker.made[0].feedURL, c.feed);
      EXPECT_EQ(maker.made[0].publicKey, c.key);
    }
    // The updater reads the preference itself; making it tells it nothing.
    EXPECT_TRUE(maker.automatic.empty());
  }
}

TEST(Updates, ReadsTheAutomaticChecksPreference) {
  struct Case {
    const char* what;
    std::optional<Value> stored;
    bool expected;
  };
  // The text "no" and the number 0 could both be taken for false; expecting true shows that they
  // fall back to the default instead of being converted.
  const Case cases[] = {
      {"fresh installation", std::nullopt, true},
      {"stored false", Value(false), false},
      {"stored true", Value(true), true},
      {"a text is not a Boolean", Value(std::string("no")), true},
      {"a number is not a Boolean", Value(int64_t{0}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    {
      // The scope destroys this object before the second one opens the file. If the value were not
      // on disk by then, "stored false" would read as true.
      Preferences earlier(dir / "preferences.json");
      if (c.stored) earlier.set(PreferenceKey::automaticUpdateChecks, *c.stored);
    }
    Preferences preferences(dir / "preferences.json");
    Updates updates(preferences, {}, {});
    EXPECT_EQ(updates.automaticChecks(), c.expected);
  }
}

TEST(Updates, WritingAutomaticChecksStoresItAndTellsTheController) {
  test::ScratchDir dir;
  Preferences preferences(dir / "preferences.json");
  Maker maker;
  Updates updates(preferences, {"https://updates.example/feed.json", "key"}, maker.function());
  QSignalSpy spy(&updates, &Updates::automaticChecksChanged);

  // The current value: stored and passed on, but nobody is told of a change.
  updates.setAutomaticChecks(true);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(preferences.value(PreferenceKey::automaticUpdateChecks), std::optional<Value>(Value(true)));
  EXPECT_EQ(maker.automatic, std::vector<bool>{true});

  updates.setAutomaticChecks(false);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toBool(), false);
  EXPECT_FALSE(updates.automaticChecks());
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(maker.automatic, (std::vector<bool>{true, false}));

  // The next launch reads what was stored.
  preferences.flush();
  Preferences reread(dir / "preferences.json");
  EXPECT_FALSE(Updates(reread, {}, {}).automaticChecks());
}

TEST(Updates, WithoutAControllerTheSwitchStillStores) {
  test::ScratchDir dir;
  Preferences preferences(dir / "preferences.json");
  Updates updates(preferences, {}, {});
  ASSERT_EQ(updates.controller(), nullptr);
  updates.setAutomaticChecks(false);
  EXPECT_EQ(preferences.value(PreferenceKey::automaticUpdateChecks), std::optional<Value>(Value(false)));
}
