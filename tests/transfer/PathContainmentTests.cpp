/*
 * Runs two path checks over tables of strings and creates no files. One check throws FileError for
 * a local destination that isn't plain and absolute; the other answers whether a listed entry is a
 * direct child of the folder it was listed in.
 */
#include <gtest/gtest.h>

#include <string>

#include "engines/transfer/PathContainment.h"
#include "model/Errors.h"

using namespace velto;
using namespace std::string_literals;

TEST(PathContainment, LocalDestinationsMustBePlainAbsolutePaths) {
  struct Case {
    std::string path;
    bool plain;
  };
  // Only a name that is exactly "." or ".." counts as a step, so "..." and "..hidden" pass. The
  // zero-byte row needs its s suffix: a bare literal would end there and become "/home/me/file",
  // which the first row accepts.
  const Case cases[] = {
      {"/home/me/file", true},       {"/", true},
      {"/home/me/folder/", true},    {"/home//me/file", true},  // an empty name between two slashes leaves nothing
      {"/home/me/..hidden", true},   {"/home/me/.../file", true},
      {"/home/me/.config", true},    {"", false},
      {"home/me/file", false},       {"/home/me/../other/file", false},
      {"/home/me/..", false},        {"/home/./me/file", false},
      {"/home/me/file\0/x"s, false},
  };
  for (const auto& c : cases) {
    if (c.plain)
      EXPECT_NO_THROW(PathContainment::requirePlainLocalPath(c.path)) << c.path;
    else
      EXPECT_THROW(PathContainment::requirePlainLocalPath(c.path), FileError) << c.path;
  }
}

TEST(PathContainment, AListedEntryIsFollowedOnlyAsAPlainChildOfItsFolder) {
  struct Case {
    std::string folder;
    std::string name;
    std::string path;
    bool child;
  };
  // Extra slashes in the folder are forgiven, but the path must be folder plus name. That alone
  // isn't enough: "/srv/site/.." fits its name and is still refused.
  const Case cases[] = {
      {"/srv/site", "a", "/srv/site/a", true},
      {"/srv/site/", "a", "/srv/site/a", true},
      {"/", "a", "/a", true},
      {"/srv//site", "a", "/srv/site/a", true},
      {"/srv/site", "a", "/srv/other/a", false},
      {"/srv/site", "a", "/srv/site/b", false},
      {"/srv/site", "a", "/srv/site/x/a", false},
      {"/srv/site", "a", "/srv/a", false},
      {"/srv/site", "..", "/srv/site/..", false},
      {"/srv/site", ".", "/srv/site/.", false},
      {"/srv/site", "a/b", "/srv/site/a/b", false},
      {"/srv/site", "", "/srv/site", false},
  };
  for (const auto& c : cases) {
    FileItem entry;
    entry.path = c.path;
    entry.name = c.name;
    EXPECT_EQ(PathContainment::isDirectChild(c.folder, entry), c.child) << c.folder << " " << c.name << " " << c.path;
  }
}
