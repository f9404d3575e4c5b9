/*
 * Runs the JSON file store against real files in scratch folders, mostly as a round trip: write
 * makes a file, load parses it and hands it to a decoder, and the result is compared. An empty
 * result has two causes that are kept apart here. A file that does not exist leaves the folder
 * untouched, while one that cannot be parsed or decoded is renamed beside its old place, so that
 * the next write starts afresh. The folder tests change the process environment and put it back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "TestSupport.h"
#include "model/Date.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "model/Uuid.h"
#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"

using namespace velto;

namespace {

// The smallest decodable store. If a key is missing or has the wrong type, load comes back empty
// instead of giving a half-filled record.
struct Record {
  std::string id;
  Date when;
  static Record decode(const Json& json) {
    return {JsonRead::requiredString(json, "id"), JsonRead::requiredDate(json, "when")};
  }
};

// Matches the name plus its suffix, so the live file itself is not counted. Directory order is
// unspecified: callers with several results must not rely on their positions.
std::vector<std::filesystem::path> asideFiles(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(name + ".unreadable-")) out.push_back(entry.path());
  return out;
}

}  // namespace

TEST(JsonFile, FoldersFollowXdg) {
  // A path cannot be built from a null pointer, so both variables must be set before the test
  // starts. The path keeps its own copy of the text, which allows the restore at the end.
  const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
  const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
  EXPECT_EQ(AppFolders::data(), data / "VeltoFTP");
  EXPECT_EQ(AppFolders::connectionsFile(), data / "VeltoFTP/connections.json");
  EXPECT_EQ(AppFolders::comparisonsFolder(), data / "VeltoFTP/Comparisons");
  EXPECT_EQ(AppFolders::transfersFolder(), data / "VeltoFTP/Transfers");
  EXPECT_EQ(AppFolders::syncFolder(), data / "VeltoFTP/Sync");
  EXPECT_EQ(AppFolders::config(), config / "VeltoFTP");

  // Unset or relative values fall back to the home folder, as the XDG rules say.
  const std::filesystem::path home = std::getenv("HOME");
  // The cast gives both list elements the same type; a bare nullptr beside a string literal would
  // not deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/share"}) {
    SCOPED_TRACE(value ? value : "unset");
    if (value)
      ::setenv("XDG_DATA_HOME", value, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    // EXPECT rather than ASSERT: a failure has to go on to the restore below, or later tests in
    // this process would see the changed variable.
    EXPECT_EQ(AppFolders::data(), home / ".local/share/VeltoFTP");
  }
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
}

TEST(JsonFile, WritesCompactJsonWhoseDatesAndUuidsReadBackExactly) {
  test::ScratchDir dir("json");
  auto file = dir / "Sync" / "profiles.json";  // the folder is created
  // Doubles of this size lie about 1.2e-7 apart, so the literal is already rounded here. The exact
  // comparison below holds only if the written digits give back the same double.
  const Date when{789456123.123456789};
  const Uuid id;
  JsonFile::write(file, Json{{"id", id.text()}, {"when", when.secondsSince2001}});
  std::string bytes = test::readFile(file);
  // Neither value contains white space, so a blank or line break could only come from formatting.
  EXPECT_EQ(bytes.find(' '), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find('\n'), std::string::npos) << bytes;
  auto back = JsonFile::load<Record>(file, &Record::decode);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->when, when);
  EXPECT_EQ(Uuid::parse(back->id), id);
  EXPECT_EQ(back->id, id.text());
  // Looks for any one of these letters, not the whole word: the id's text has upper-case hex
  // digits.
  EXPECT_EQ(back->id.find_first_of("abcdef"), std::string::npos);
}

TEST(JsonFile, ReplacesAtomicallyKeepingPermissionBitsAndLeavesNoTemporaryFile) {
  test::ScratchDir dir("json");
  auto file = dir / "connections.json";
  JsonFile::write(file, Json::array());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "a new store file is private";
  // Differs from the 0600 of a new file, so a replacement that did not carry the old mode over
  // would show.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  JsonFile::write(file, Json::array({1}));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(test::readFile(file), "[1]");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(JsonFile, AFailedReplaceThrowsAndLeavesNoTemporaryFile) {
  test::ScratchDir dir("json");
  // A folder where the file should be: the final rename fails (also as root).
  auto file = dir / "connections.json";
  std::filesystem::create_directories(file / "inside");
  EXPECT_THROW(JsonFile::write(file, Json::array({2})), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(JsonFile, MissingFileIsEmptyAndIsNotMovedAnywhere) {
  test::ScratchDir dir("json");
  EXPECT_FALSE(JsonFile::load<Record>(dir / "none.json", &Record::decode));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(JsonFile, AStoreThatFailsToDecodeIsMovedAsideWithItsBytesAndTheNewFileWritten) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The first and last cases fail in parsing, the middle two are valid JSON and fail in decode.
  // The binary case gives its length, 4, because a plain C string would end at its leading zero
  // byte.
  const Case cases[] = {
      {"not JSON", "{\"id\": \"A\", \"when\": 3"},
      {"wrong type", R"({"id":"A","when":"yesterday"})"},
      {"missing key", R"({"id":"A"})"},
      {"binary", std::string("\0\xff\xfe{", 4)},
  };
  test::ScratchDir dir("json");
  auto file = dir / "profiles.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(file, c.bytes);
    EXPECT_FALSE(JsonFile::load<Record>(file, &Record::decode));
    EXPECT_FALSE(std::filesystem::exists(file));
    auto aside = asideFiles(dir.path(), "profiles.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), c.bytes);
    JsonFile::write(file, Json{{"id", "B"}, {"when", 1.5}});
    auto back = JsonFile::load<Record>(file, &Record::decode);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, "B");
    // The next case again expects exactly one file set aside.
    std::filesystem::remove(aside[0]);
  }
}

TEST(JsonFile, MovingAsideNeverReplacesAnEarlierCopy) {
  test::ScratchDir dir("json");
  auto file = dir / "connections.json";
  for (int i = 0; i < 3; ++i) {
    test::writeFile(file, "broken " + std::to_string(i));
    // The loads follow one another without a pause, so the names must differ even when the clock
    // has hardly moved.
    EXPECT_FALSE(JsonFile::loadJson(file));
  }
  auto aside = asideFiles(dir.path(), "connections.json");
  ASSERT_EQ(aside.size(), 3u);
  std::set<std::string> contents;
  for (const auto& path : aside) contents.insert(test::readFile(path));
  EXPECT_EQ(contents, (std::set<std::string>{"broken 0", "broken 1", "broken 2"}));
}
