/*
 * Runs leavesOut over three tables of paths, with one filter per table built from its own folders
 * and its ignore text, and compares each answer with the expected one.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "state/rules/WatchReportFilter.h"

using namespace velto;

// What a report leaves out, as paths relative to the watched folder.
TEST(WatchReportFilter, WhatAReportLeavesOut) {
  struct Case {
    const char* path;
    // The kind decides for a rule that ends in a slash: "build/" leaves out "build" as a folder,
    // but not as a file or once it is gone.
    std::optional<bool> isDirectory;  // nothing: gone
    bool leftOut;
  };
  struct Table {
    const char* name;
    // An entry covers itself and what lies below it, not names that merely start the same, such as
    // "VeltoFTP-old". An empty entry covers the whole watched folder.
    std::vector<std::string> own;
    std::string ignore;
    std::vector<Case> cases;
  };
  const Table tables[] = {
      {"the application's folders",
       {".local/share/VeltoFTP", ".config/VeltoFTP"},
       "\n\n",
       {{".local/share/VeltoFTP/Sync/profiles.json", false, true},
        {".local/share/VeltoFTP", true, true},
        {".config/VeltoFTP/preferences.json", std::nullopt, true},
        {".local/share/VeltoFTP-old/a.txt", false, false},
        {".local/share/other.txt", false, false},
        {".DS_Store", false, true},
        {"site/.1f2e.veltopart/x", false, true},
        {".git/index", false, false},  // no rules: the comparison lists it
        {"", true, false}}},
      {"a watched folder inside the application's", {""}, "", {{"Sync/profiles.json", false, true}, {"", true, true}}},
      {"rules",
       {},
       "*.log\nbuild/\n*.tmp\n!keep.tmp\ndocs/*.md",
       {{"build/out/app.o", false, true},
        {"build", true, true},
        {"build", false, false},
        {"build", std::nullopt, false},  // a file of that name would count
        {"a/b/draft.tmp", false, true},
        {"old.tmp", std::nullopt, true},
        {"keep.tmp", false, false},
        {"logs", true, false},
        {"logs/x.log", false, true},
        {"docs/a.md", false, true},
        {"docs/sub/a.md", false, false},
        {".git/index", false, true},
        {"src/main.cpp", false, false}}},
  };
  for (const Table& table : tables) {
    WatchReportFilter filter(table.own, table.ignore);
    for (const Case& c : table.cases)
      EXPECT_EQ(filter.leavesOut(c.path, c.isDirectory), c.leftOut)
          << table.name << ": " << c.path << (c.isDirectory ? (*c.isDirectory ? " (folder)" : " (file)") : " (gone)");
  }
}
