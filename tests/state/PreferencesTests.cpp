/*
 * Checks the preference store through its file: one store writes, its end or flush() gets the
 * changes to disk, and a second store or a plain JSON parse reads them back. This way a value's
 * type must survive as well as its content. The central table crosses each listed reader with the
 * same stored forms, to fix what a value of an unexpected type reads as. The rest covers key
 * names, foreign keys, write order, change signals and files that cannot be read.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cstdint>
#include <functional>
#include <string>

#include "TestSupport.h"
#include "model/Json.h"
#include "model/Uuid.h"
#include "state/stores/Preferences.h"

using namespace velto;
using Value = Preferences::Value;

namespace {

// One form a key can have on disk, with the label used in failure traces.
struct Stored {
  const char* name;
  std::optional<Value> value;  // nothing: the key is absent
};

// The order is part of the table: the expected lists below are matched to these rows by index
// alone.
const Stored storedForms[] = {
    {"absent", std::nullopt},
    {"true", Value(true)},
    {"false", Value(false)},
    {"integer 0", Value(int64_t{0})},
    {"integer 1", Value(int64_t{1})},
    {"integer 20", Value(int64_t{20})},
    {"double 5.0", Value(5.0)},
    {"double 0.5", Value(0.5)},
    {"string \"YES\"", Value(std::string("YES"))},
    {"string \"no\"", Value(std::string("no"))},
    {"string \"icons\"", Value(std::string("icons"))},
    {"string \"5\"", Value(std::string("5"))},
};

}  // namespace

// What every reader gives for every stored form. Rows follow storedForms.
TEST(Preferences, ReaderTable) {
  // A null key stands for the per-connection key, which is built in the loop from the connection's
  // id. The expected list needs one entry for each stored form.
  struct Family {
    const char* key;
    std::function<std::string(const Preferences&)> read;
    std::vector<std::string> expected;
  };
  // Turns a pointer to a bool getter into a function giving text, so that bool, number and string
  // readers fit one table.
  auto boolean = [](bool (Preferences::*reader)() const) {
    return [reader](const Preferences& p) { return std::string((p.*reader)() ? "true" : "false"); };
  };
  const Uuid connection;
  // Numbers count as true unless zero, even 0.5. The texts "YES" and "no" are understood; "icons"
  // and "5" are not and give the default, which is why only the absent row and those two differ
  // between this list and the next.
  const std::vector<std::string> defaultFalse = {"false", "true", "false", "false", "true",  "true",
                                                 "true",  "true", "true",  "false", "false", "false"};
  const std::vector<std::string> defaultTrue = {"true", "true", "false", "false", "true", "true",
                                                "true", "true", "true",  "false", "true", "true"};
  // Text readers convert nothing: a bool or a number reads as empty, just like an absent key.
  const std::vector<std::string> noText = {"", "", "", "", "", "", "", "", "YES", "no", "icons", "5"};
  // The two parallelTransfers rows show the limits: stored 0 and 1 read as 2 and 20 reads as 8,
  // while the stored reader gives 0, 1 and 20 back. A bool, a text or 0.5 gives the default 4 in
  // both. The update check is stricter than the other switches: only a real false turns it off,
  // not 0 or "no".
  const Family families[] = {
      {"hasSeenWelcome", boolean(&Preferences::hasSeenWelcome), defaultFalse},
      {"openLastConnectionOnLaunch", boolean(&Preferences::openLastConnectionOnLaunch), defaultFalse},
      {"doubleClickOpensExternal", boolean(&Preferences::doubleClickOpensExternal), defaultFalse},
      {"returnKeyRenames", boolean(&Preferences::returnKeyRenames), defaultFalse},
      {"synchronizedNavigation", boolean(&Preferences::synchronizedNavigation), defaultFalse},
      {"runInBackground", boolean(&Preferences::runInBackground), defaultFalse},
      {"showMenuBarIcon", boolean(&Preferences::showMenuBarIcon), defaultFalse},
      {"showHiddenFiles", boolean(&Preferences::showHiddenFiles), defaultFalse},
      {"alternatingRows", boolean(&Preferences::alternatingRows), defaultTrue},
      {"parallelTransfers",
       [](const Preferences& p) { return std::to_string(p.parallelTransfers()); },
       {"4", "4", "4", "2", "2", "8", "5", "4", "4", "4", "4", "4"}},
      {"parallelTransfers",
       [](const Preferences& p) { return std::to_string(p.storedParallelTransfers()); },
       {"4", "4", "4", "0", "1", "20", "5", "4", "4", "4", "4", "4"}},
      {"fileViewerStyle",
       [](const Preferences& p) { return std::string(p.fileViewerStyle() == FileViewStyle::icons ? "icons" : "list"); },
       {"list", "list", "list", "list", "list", "list", "list", "list", "list", "list", "icons", "list"}},
      {"ignoreRules.global", [](const Preferences& p) { return p.globalIgnoreRules(); }, noText},
      {nullptr, [&](const Preferences& p) { return p.ignoreRules(connection); }, noText},
      {"automaticallyCheckForUpdates",
       boolean(&Preferences::automaticUpdateChecks),
       {"true", "true", "false", "true", "true", "true", "true", "true", "true", "true", "true", "true"}},
  };
  test::ScratchDir dir("prefs");
  for (const auto& family : families) {
    const std::string key = family.key ? family.key : PreferenceKey::ignoreRules(connection);
    // Guards the indexing by row below; a short list would otherwise be read past its end.
    ASSERT_EQ(family.expected.size(), std::size(storedForms));
    for (size_t row = 0; row < std::size(storedForms); ++row) {
      SCOPED_TRACE(key + " stored as " + storedForms[row].name);
      // The row number keeps the forms of one key in separate files. The two parallelTransfers
      // families do share files, but each row stores the same value in both.
      auto file = dir / (std::to_string(row) + key + ".json");
      {
        // The scope ends the writer before the reader opens the file, and a store's end waits for
        // its pending writes.
        Preferences writer(file);
        if (storedForms[row].value) writer.set(key, *storedForms[row].value);
      }
      // Read back from the file, so the stored type must survive the disk.
      Preferences reader(file);
      EXPECT_EQ(family.read(reader), family.expected[row]);
    }
  }
}

TEST(Preferences, PerConnectionKeyIsThePrefixAndTheUpperCaseUuid) {
  auto uuid = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d").value();
  EXPECT_EQ(PreferenceKey::ignoreRules(uuid), "ignoreRules.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
  test::ScratchDir dir("prefs");
  Preferences prefs(dir / "p.json");
  prefs.setIgnoreRules(uuid, "build/\n*.o\n");
  // An empty text is stored as a value and does not remove the key: the check below expects an
  // empty string, not an absent value.
  prefs.setGlobalIgnoreRules("");
  prefs.flush();
  Preferences again(dir / "p.json");
  EXPECT_EQ(again.ignoreRules(uuid), "build/\n*.o\n");
  EXPECT_EQ(again.value("ignoreRules.global"), std::optional<Value>(std::string()));
  // A fresh id has no rules stored under it, so another connection's rules must not show through.
  EXPECT_EQ(again.ignoreRules(Uuid()), "");
}

TEST(Preferences, KeepsTypesInTheFileAndLeavesOtherKeysAlone) {
  test::ScratchDir dir("prefs");
  auto file = dir / "p.json";
  // Written by hand so that the file holds a key this store has no reader for, with an array as
  // its value.
  test::writeFile(file, R"({"someone.else":[1,2],"hasSeenWelcome":true})");
  {
    Preferences prefs(file);
    prefs.setInteger("parallelTransfers", 6);
    // A whole number on purpose: if it were written as 6, it would parse as an integer and the
    // double would be lost.
    prefs.setDouble("ratio", 6.0);
    prefs.setString("fileViewerStyle", "icons");
  }
  Json json = Json::parse(test::readFile(file));
  EXPECT_TRUE(json["parallelTransfers"].is_number_integer());
  EXPECT_TRUE(json["ratio"].is_number_float());
  EXPECT_TRUE(json["fileViewerStyle"].is_string());
  EXPECT_EQ(json["someone.else"], Json::array({1, 2}));
  EXPECT_EQ(json["hasSeenWelcome"], true);
  Preferences back(file);
  EXPECT_EQ(back.value("ratio"), std::optional<Value>(6.0));
  EXPECT_EQ(back.value("parallelTransfers"), std::optional<Value>(int64_t{6}));
  // An array is not a form that value() can give, so the key reads as absent although its content
  // stays in the file.
  EXPECT_EQ(back.value("someone.else"), std::nullopt);
}

// The file is written on the store's own thread: a burst of changes reaches it
// whole and in order, flush() waits for it, and the store's end waits too.
TEST(Preferences, ABurstOfChangesReachesTheFileInOrder) {
  test::ScratchDir dir("prefs");
  auto file = dir / "p.json";
  {
    Preferences prefs(file);
    // The last round has i = 200, which is even, so the final style is "list". An older write
    // landing last would leave another number or "icons".
    for (int64_t i = 1; i <= 200; ++i) {
      prefs.setInteger("parallelTransfers", i);
      prefs.setString("fileViewerStyle", i % 2 ? "icons" : "list");
    }
    prefs.flush();
    Json json = Json::parse(test::readFile(file));
    EXPECT_EQ(json["parallelTransfers"], 200);
    EXPECT_EQ(json["fileViewerStyle"], "list");
    // Read by another store while this one lives.
    EXPECT_EQ(Preferences(file).storedParallelTransfers(), 200);
    EXPECT_EQ(prefs.storedParallelTransfers(), 200) << "the store's own reads never wait for the file";
    // No flush follows: only the end of the store can bring this change to the file.
    prefs.setBool("showHiddenFiles", true);
  }
  Json json = Json::parse(test::readFile(file));
  EXPECT_EQ(json["showHiddenFiles"], true) << "the last change before the store ends is written";
  EXPECT_EQ(json["parallelTransfers"], 200);
}

TEST(Preferences, SignalsEachChangedKeyOnce) {
  test::ScratchDir dir("prefs");
  Preferences prefs(dir / "p.json");
  // The spy records from here on, so it must exist before the first change. Of the seven calls
  // below, the two that repeat the current value stay silent, which leaves five signals.
  QSignalSpy spy(&prefs, &Preferences::changed);
  prefs.setBool("showHiddenFiles", true);
  prefs.setBool("showHiddenFiles", true);  // same value: no signal
  prefs.setInteger("parallelTransfers", 1);
  prefs.setDouble("parallelTransfers", 1.0);  // same number, another type: a change
  prefs.setFileViewerStyle(FileViewStyle::icons);
  prefs.setFileViewerStyle(FileViewStyle::icons);
  prefs.setBool("showHiddenFiles", false);
  std::vector<QString> keys;
  for (const auto& args : spy) keys.push_back(args.at(0).toString());
  EXPECT_EQ(keys, (std::vector<QString>{"showHiddenFiles", "parallelTransfers", "parallelTransfers", "fileViewerStyle",
                                        "showHiddenFiles"}));
}

TEST(Preferences, AnUnreadableFileIsKeptAsideAndANewOneWritten) {
  test::ScratchDir dir("prefs");
  auto file = dir / "preferences.json";
  // The first text is cut off and does not parse. The second is valid JSON, but its top level is
  // an array and not an object of keys.
  for (const std::string& bytes : {std::string("{\"hasSeenWelcome\": tru"), std::string("[true]")}) {
    SCOPED_TRACE(bytes);
    test::writeFile(file, bytes);
    {
      Preferences prefs(file);
      EXPECT_FALSE(prefs.hasSeenWelcome());
      prefs.setBool("hasSeenWelcome", true);
    }
    EXPECT_EQ(Json::parse(test::readFile(file)), Json({{"hasSeenWelcome", true}}));
    // Counted by content as well as name, because the copy from the first round is still in the
    // folder during the second.
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().filename().string().starts_with("preferences.json.unreadable-") &&
          test::readFile(entry.path()) == bytes)
        ++kept;
    EXPECT_EQ(kept, 1);
  }
}

// XDG_CONFIG_HOME must be set, as a path cannot be built from a null pointer.
TEST(Preferences, DefaultFileIsInTheConfigFolder) {
  EXPECT_EQ(Preferences::defaultFile(),
            std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "VeltoFTP" / "preferences.json");
}
