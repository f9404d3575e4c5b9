/*
 * Exercises the store that keeps sync profiles in profiles.json and a profile's sync state in a
 * JSON file named after its id, both in AppFolders::syncFolder(). Profiles are saved and removed
 * by direct calls, while state goes through coroutine tasks that the helpers drive to their end on
 * the event loop. What reached the disk is judged by building another store or by looking at the
 * files. The tests share one data folder, so the fixture deletes it before a test starts.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "engines/sync/SyncProfile.h"
#include "state/stores/AppFolders.h"
#include "state/stores/SyncProfileStore.h"
#include "state/tasks/Task.h"

using namespace velto;
using velto::test::readFile;

namespace {

// Writes a file, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  test::writeFile(path, bytes);
}

// Uuid() yields a new value at each call, so two profiles made here differ in their connection;
// the "connection" row of the table below depends on that. The profile's own id comes from the
// constructor, and a copy of a profile keeps it.
SyncProfile profileNamed(const std::string& name) {
  return SyncProfile(name, Uuid(), "/home/user/site", "/var/www", SyncDirection::upload, "", 0, false);
}

// Has one stamp with both dates and one without the second, plus fractional dates, so a round trip
// that loses either shows up as a difference.
SyncState someState() {
  SyncState state;
  state.baseline["index.html"] = SyncStamp(Date(1000.5), Date(1001.25));
  state.baseline["css/site.css"] = SyncStamp(Date(2000), std::nullopt);
  state.hashes["/var/www/index.html|12|1.5"] = std::string(64, 'a');
  return state;
}

// The store's state calls, awaited from the event loop as a run awaits them.
void writeState(SyncProfileStore& store, const Uuid& id, const SyncState& state) {
  auto task = tasks::spawn([&]() -> tasks::Async<void> {
    auto writing = store.writeState(id, state.baseline, std::make_shared<HashCache>(state.hashes));
    co_await writing;
  });
  // A failed ASSERT returns from this helper and not from the calling test. result() rethrows what
  // the write threw, so a failed write is not mistaken for a finished one.
  ASSERT_TRUE(test::runUntilDone(task));
  task.result();
}

SyncState loadState(SyncProfileStore& store, const Uuid& id) {
  auto task = tasks::spawn([&]() -> tasks::Async<SyncState> {
    auto reading = store.loadState(id);
    co_return co_await reading;
  });
  // This has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(test::runUntilDone(task));
  return task.result();
}

class SyncProfileStoreTest : public ::testing::Test {
 protected:
  // A profiles.json left by an earlier test would be loaded by the next store and upset the
  // expected lists and counts.
  void SetUp() override { std::filesystem::remove_all(AppFolders::data()); }
};

}  // namespace

TEST_F(SyncProfileStoreTest, StartsEmptyAndReadsBackWhatItWrote) {
  SyncProfileStore store;
  EXPECT_TRUE(std::filesystem::is_directory(AppFolders::syncFolder()));
  EXPECT_EQ(store.folder(), AppFolders::syncFolder());
  EXPECT_TRUE(store.profiles().empty());

  SyncProfile first = profileNamed("first"), second = profileNamed("second");
  second.lastRun = Date(12345.678);
  second.lastResult = "2 uploaded · 0 downloaded";
  second.skipped = {"a/b.txt"};
  QSignalSpy changed(&store, &SyncProfileStore::profilesChanged);
  store.save(first);
  store.save(second);
  // No event loop turn lies between the saves and this count, so the signal must be emitted inside
  // save() itself, once per call.
  EXPECT_EQ(changed.count(), 2);

  // The first store is still alive here, so the profiles must be on disk by the time save()
  // returns, not when the store is destroyed.
  SyncProfileStore reread;
  EXPECT_EQ(reread.profiles(), (std::vector<SyncProfile>{first, second}));

  writeState(store, first.id, someState());
  EXPECT_EQ(loadState(store, first.id), someState());
  EXPECT_EQ(store.stateFile(first.id), AppFolders::syncFolder() / (first.id.text() + ".json"));
  const Json stored = Json::parse(readFile(store.stateFile(first.id)));
  EXPECT_TRUE(stored.contains("baseline") && stored.contains("hashes")) << stored.dump();
}

// Which edits of a stored profile keep its state file: only a change of the
// connection or of a folder makes the baseline stale.
TEST_F(SyncProfileStoreTest, StateFileKeepOrDropTable) {
  struct Case {
    const char* name;
    std::function<void(SyncProfile&)> edit;
    bool keeps;
  };
  // Folders are compared as text: "/home/user/site" and "/home/user/site/" count as different, so
  // the added slash drops the state. The "nothing" row saves an unchanged profile and must keep
  // it.
  const Case cases[] = {
      {"name", [](SyncProfile& p) { p.name = "renamed"; }, true},
      {"direction", [](SyncProfile& p) { p.direction = SyncDirection::both; }, true},
      {"rules", [](SyncProfile& p) { p.ignoreRules = "*.log"; }, true},
      {"interval", [](SyncProfile& p) { p.intervalMinutes = 15; }, true},
      {"watch switch", [](SyncProfile& p) { p.watchesLocalFolder = true; }, true},
      {"nothing", [](SyncProfile&) {}, true},
      {"local folder", [](SyncProfile& p) { p.localFolder = "/home/user/other"; }, false},
      {"local folder, trailing slash", [](SyncProfile& p) { p.localFolder += "/"; }, false},
      {"remote folder", [](SyncProfile& p) { p.remoteFolder = "/srv"; }, false},
      {"connection", [](SyncProfile& p) { p.connectionID = Uuid(); }, false},
  };
  SyncProfileStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncProfile profile = profileNamed(c.name);
    store.save(profile);
    writeState(store, profile.id, someState());
    c.edit(profile);
    store.save(profile);
    EXPECT_EQ(std::filesystem::exists(store.stateFile(profile.id)), c.keeps);
    // The first save of a row appends its profile and the second replaces it in place, so it is
    // still the last one, whether or not its state was dropped.
    EXPECT_EQ(store.profiles().back(), profile);
  }
}

TEST_F(SyncProfileStoreTest, SaveKeepsPositionAndDeleteRemovesEveryTwinAndItsState) {
  SyncProfile a = profileNamed("a"), twin = profileNamed("twin"), b = profileNamed("b");
  // The file is written by hand because save() replaces a profile whose id is already stored and
  // so cannot produce two entries with one id.
  writeFile(AppFolders::syncFolder() / "profiles.json",
            Json::array({a.toJson(), twin.toJson(), b.toJson(), twin.toJson()}).dump());
  SyncProfileStore store;
  ASSERT_EQ(store.profiles().size(), 4u);
  writeState(store, twin.id, someState());
  writeState(store, a.id, someState());

  SyncProfile fresh = profileNamed("fresh");
  writeState(store, fresh.id, someState());  // a state without a stored profile is not touched by its first save
  store.save(fresh);
  EXPECT_TRUE(std::filesystem::exists(store.stateFile(fresh.id)));
  twin.name = "first twin";
  // The first entry with the id is replaced and the later one stays as it was: a, twin, b, twin,
  // fresh becomes a, first twin, b, twin, fresh.
  store.save(twin);
  std::vector<std::string> names;
  for (const auto& p : store.profiles()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "first twin", "b", "twin", "fresh"}));

  // Both entries with the id go, at positions 1 and 3, although their names differ by now. The
  // state of "a" must survive.
  store.remove(twin.id);
  names.clear();
  SyncProfileStore reread;
  for (const auto& p : reread.profiles()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "fresh"}));
  EXPECT_FALSE(std::filesystem::exists(store.stateFile(twin.id)));
  EXPECT_TRUE(std::filesystem::exists(store.stateFile(a.id)));
}

// A profiles.json that does not decode is moved aside before the next write;
// a state file that does not decode reads as an empty state and is kept aside too.
TEST_F(SyncProfileStoreTest, UnreadableFilesAreKeptAside) {
  // One entry with an unknown direction makes the whole file unreadable: the good entry beside it
  // is not loaded either.
  Json bad = profileNamed("bad").toJson();
  bad["direction"] = "sideways";
  const std::string original = Json::array({profileNamed("good").toJson(), bad}).dump();
  const auto file = AppFolders::syncFolder() / "profiles.json";
  writeFile(file, original);

  SyncProfileStore store;
  EXPECT_TRUE(store.profiles().empty());
  SyncProfile fresh = profileNamed("fresh");
  store.save(fresh);
  EXPECT_EQ(SyncProfileStore().profiles(), std::vector<SyncProfile>{fresh});

  const Uuid id;
  // Valid JSON, but without "hashes", which is enough for the state to count as undecodable.
  const std::string halfState = R"({"baseline":{}})";
  writeFile(store.stateFile(id), halfState);
  EXPECT_EQ(loadState(store, id), SyncState{});
  // An id without a state file also reads as empty, but leaves nothing aside; the exact comparison
  // below would show a third entry.
  EXPECT_EQ(loadState(store, Uuid()), SyncState{});

  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(AppFolders::syncFolder()))
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
      aside.push_back(readFile(entry.path()));
  // Directory iteration has no defined order, so both lists are sorted. Contents are compared and
  // not names, since the rest of the name after ".unreadable-" is not fixed here.
  std::sort(aside.begin(), aside.end());
  std::vector<std::string> expected{original, halfState};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(aside, expected);
}

// State writes run on the store's own thread. One that is still queued or
// under way when its profile is edited to other folders, or deleted, must not
// bring back the state of the old folders after the file was removed.
TEST_F(SyncProfileStoreTest, AStateWriteOvertakenByAnEditOrADeleteLeavesNoState) {
  SyncState large = someState();
  // The 20,000 extra entries make the write long enough for the change to arrive while it is going
  // on.
  for (int i = 0; i < 20'000; ++i) large.baseline["many/file-" + std::to_string(i)] = SyncStamp(Date(i), Date(i));
  SyncProfileStore store;
  struct Case {
    const char* name;
    std::function<void(SyncProfileStore&, SyncProfile&)> change;
  };
  const Case cases[] = {
      {"local folder edited",
       [](SyncProfileStore& s, SyncProfile& p) {
         p.localFolder = "/elsewhere";
         s.save(p);
       }},
      {"deleted", [](SyncProfileStore& s, SyncProfile& p) { s.remove(p.id); }},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      SyncProfile profile = profileNamed(c.name);
      store.save(profile);
      bool asked = false;
      auto task = tasks::spawn([&]() -> tasks::Async<void> {
        asked = true;
        auto writing = store.writeState(profile.id, large.baseline, std::make_shared<HashCache>(large.hashes));
        co_await writing;
      });
      // The body runs on this same thread, so once the loop sees the flag the body has already
      // gone on to its co_await.
      ASSERT_TRUE(test::runUntil([&] { return asked; }));
      // Some rounds while the write is queued, others while it is under way.
      if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(round * 15));
      c.change(store, profile);
      ASSERT_TRUE(test::runUntilDone(task));
      // An overtaken write ends without an exception; its caller is not told that the state was
      // dropped.
      task.result();
      store.flush();
      EXPECT_FALSE(std::filesystem::exists(store.stateFile(profile.id)));
      // Asks the store as well as the disk, so a state still held in memory would be noticed too.
      EXPECT_EQ(loadState(store, profile.id), SyncState{});
    }
  }
}
