#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/rules/FolderNames.h"

using namespace velto;

// Which names a folder takes for one: on an SMB share letter case does not
// count, code point by code point; elsewhere every byte does.
TEST(FolderNames, WhichNamesAFolderTakesForOne) {
  struct Case {
    std::string a, b;
    bool sameOnAShare;
  };
  const Case cases[] = {
      {"Report.txt", "report.txt", true}, {"ÄRGER.md", "ärger.md", true},       {"ΣΟΦΊΑ", "σοφία", true},
      {"straße", "STRASSE", false},       // one code point against two: the share keeps them apart
      {"a\xff.txt", "A\xff.txt", false},  // not UTF-8: compared by its bytes
      {"a\xff.txt", "a\xff.txt", true},   {"report.txt", "report.txt ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    FolderNames share(true), disk(false);
    share.insert(c.a);
    disk.insert(c.a);
    EXPECT_EQ(share.contains(c.b), c.sameOnAShare);
    EXPECT_EQ(disk.contains(c.b), c.a == c.b);
  }
}

// Create New's free name passes over the names the folder holds in any case
// it takes for the same, and never splits a folder's name at a dot.
TEST(FolderNames, FreeNamesPassOverNamesHeldInAnotherCase) {
  struct Case {
    bool ignoresCase;
    std::vector<std::string> held;
    std::string name;
    bool isDirectory;
    std::string free;
  };
  const Case cases[] = {
      {true, {"report.txt", "Report 2.txt", "REPORT 3.TXT"}, "report.txt", false, "report 4.txt"},
      {false, {"report.txt", "Report 2.txt"}, "report.txt", false, "report 2.txt"},
      {true, {"Photos.2024", "photos.2024 2"}, "photos.2024", true, "photos.2024 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    FolderNames names(c.ignoresCase);
    for (const auto& name : c.held) names.insert(name);
    EXPECT_EQ(names.freeName(c.name, c.isDirectory), c.free);
  }
}
