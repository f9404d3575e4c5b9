/*
 * Checks how raw FTP listing text becomes file items, with no server involved: literal lines and
 * replies go into the static functions of FTPListingParser and the results are compared with
 * expected values. The tables of single lines share one row type and one checking function, where
 * a row gives either the complete item or nothing for a line that must be skipped. Expected dates
 * are built in UTC for MLSD and Unix lines but in the machine's own zone for DOS lines. The later
 * tests cover whole listings, link targets, file facts, MLST replies and the replies to questions
 * about links. LIST parsing gets the current time as an argument, which lets dates without a year
 * be tested against a fixed moment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/ftp/FTPListingParser.h"

namespace velto {
namespace {

// timegm reads the fields as UTC, so the result doesn't depend on the zone of the machine. tm
// counts years from 1900 and months from 0, hence the subtractions: 2024-01-05 is stored as 124,
// 0, 5.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return Date::fromUnix(static_cast<double>(timegm(&tm)));
}

// The counterpart of utc for DOS lines, which carry no zone: mktime reads the fields in the zone
// of the machine that runs the tests.
Date local(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  // -1 lets mktime work out whether summer time applies. The 0 left by the initialiser would claim
  // standard time and move summer dates by an hour in zones that change their clocks.
  tm.tm_isdst = -1;
  return Date::fromUnix(static_cast<double>(mktime(&tm)));
}

// One row of a line table. The whole item is given, so a row also pins the fields the line says
// nothing about.
struct Case {
  const char* line;
  std::optional<FileItem> expected;  // nothing: the line gives no item
};

// Checks the result of a single line, with the line itself added to the failure message. An empty
// expectation demands an empty result, and the early return keeps the code below from reading an
// optional that holds nothing.
void expectItems(const std::vector<FileItem>& items, const Case& c) {
  SCOPED_TRACE(c.line);
  if (!c.expected) {
    // The message is built only on failure, when the list isn't empty, so front() has an element
    // to read.
    EXPECT_TRUE(items.empty()) << "unexpected item " << items.front().name;
    return;
  }
  // Must stop the function on a mismatch, as the next line reads the first element.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0], *c.expected);
}

// Fact names and type values are matched in any case, and the name is what follows the first
// space, with its inner spaces kept. A fact that is missing or unreadable doesn't cost the item:
// the size becomes 0 and the date stays empty, as for month 13 in "20241332000000". A size of
// 9223372036854775808 is one above INT64_MAX and also gives 0. A line without a type counts as a
// file, while cdir, pdir, "." and ".." give no item.
TEST(FTPListingParserTest, MLSDLines) {
  const std::vector<Case> cases = {
      {"type=dir;size=4096;modify=20240105123000; docs",
       FileItem("/srv/docs", "docs", true, false, 4096, utc(2024, 1, 5, 12, 30))},
      {"Type=DIR;Modify=20240105123000.123; upper",
       FileItem("/srv/upper", "upper", true, false, 0, utc(2024, 1, 5, 12, 30))},
      {"type=file;size=12;create=20230102030405;UNIX.mode=0644; a b  c.txt",
       FileItem("/srv/a b  c.txt", "a b  c.txt", false, false, 12, std::nullopt, utc(2023, 1, 2, 3, 4, 5), "0644")},
      {"type=OS.unix=slink:/x;size=1; link", FileItem("/srv/link", "link", false, true, 1)},
      {"type=OS.unix=symlink;size=5;UNIX.mode=0777; sym link",
       FileItem("/srv/sym link", "sym link", false, true, 5, std::nullopt, std::nullopt, "0777")},
      {"Type=OS.UNIX=SLINK:../ab;size=4; upper link", FileItem("/srv/upper link", "upper link", false, true, 4)},
      {"size=abc;modify=2024; plain", FileItem("/srv/plain", "plain", false, false, 0)},
      {"type=file;size=+7;modify=20241332000000; bad-date", FileItem("/srv/bad-date", "bad-date", false, false, 7)},
      {"type=file;;=x;novalue=;size=3; gaps", FileItem("/srv/gaps", "gaps", false, false, 3)},
      // Numbers no file has: a size below zero is unknown, a year 0 no date.
      {"type=file;size=-5;modify=00000101000000; negative", FileItem("/srv/negative", "negative", false, false, 0)},
      {"type=file;size=-9223372036854775808; lowest", FileItem("/srv/lowest", "lowest", false, false, 0)},
      {"type=file;size=9223372036854775807;modify=99991231235959; largest",
       FileItem("/srv/largest", "largest", false, false, INT64_MAX, utc(9999, 12, 31, 23, 59, 59))},
      {"type=file;size=9223372036854775808; beyond", FileItem("/srv/beyond", "beyond", false, false, 0)},
      {"type=cdir;modify=20240105123000; /srv", std::nullopt},
      {"type=pdir; ..", std::nullopt},
      {"type=file; .", std::nullopt},
      {"type=dir; ..", std::nullopt},
      {"type=file;size=1;no-space-anywhere", std::nullopt},
  };
  for (const auto& c : cases) expectItems(FTPListingParser::parseMLSD(c.line, "/srv"), c);
}

TEST(FTPListingParserTest, UnixLines) {
  // Fixed just after a turn of the year so that both outcomes of the year-less rule occur. "Jan 2
  // 09:00" is 23 hours ahead and stays in 2024; "Jan 3 12:00" is 50 hours ahead and so becomes
  // 2023, as does "Dec 31 23:00".
  Date now = utc(2024, 1, 1, 10, 0);
  // The date is the anchor: the size is the column before it and the name starts one space after
  // it, so a missing group or an owner of two words does no harm. A date out of range, such as the
  // year 10000, leaves the item without a date, but a size that is no number ("big") drops the
  // line. " -> " splits the name only for entries of type l, and a time of "12:" counts as 12:00.
  const std::vector<Case> cases = {
      {"drwxr-xr-x 2 user group 4096 Jan 5 12:00 docs",
       FileItem("/d/docs", "docs", true, false, 4096, utc(2023, 1, 5, 12, 0), std::nullopt, "drwxr-xr-x")},
      {"-rw-r--r-- 1 user 1200 Mar 3 2021 a b.txt",
       FileItem("/d/a b.txt", "a b.txt", false, false, 1200, utc(2021, 3, 3), std::nullopt, "-rw-r--r--")},
      {"lrwxrwxrwx 1 u g 7 Jan 5 12:00 latest -> target",
       FileItem("/d/latest", "latest", false, true, 7, utc(2023, 1, 5, 12, 0), std::nullopt, "lrwxrwxrwx")},
      // Names keep their leading spaces and "->" when the entry is no link.
      {"-rw-r--r-- 1 u g 5 Feb 29 2020  two -> spaces",
       FileItem("/d/ two -> spaces", " two -> spaces", false, false, 5, utc(2020, 2, 29), std::nullopt, "-rw-r--r--")},
      // Year-less dates: at most one day ahead of now stays in this year.
      {"-rw-r--r-- 1 u g 1 Dec 31 23:00 dec",
       FileItem("/d/dec", "dec", false, false, 1, utc(2023, 12, 31, 23, 0), std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 1 Jan 2 09:00 soon",
       FileItem("/d/soon", "soon", false, false, 1, utc(2024, 1, 2, 9, 0), std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 1 Jan 3 12:00 later",
       FileItem("/d/later", "later", false, false, 1, utc(2023, 1, 3, 12, 0), std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 1 JAN 1 12: nominute",
       FileItem("/d/nominute", "nominute", false, false, 1, utc(2024, 1, 1, 12, 0), std::nullopt, "-rw-r--r--")},
      // An owner name with a space shifts the columns; the date is still found.
      {"-rw-r--r-- 1 John Smith staff 300 Jun 7 2019 shifted",
       FileItem("/d/shifted", "shifted", false, false, 300, utc(2019, 6, 7), std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g big Jun 7 2019 nosize", std::nullopt},
      // Years and sizes no file has: the year gives no date, a size below zero is unknown.
      {"-rw-r--r-- 1 u g 5 Jan 5 -9223372036854775808 lowest-year",
       FileItem("/d/lowest-year", "lowest-year", false, false, 5, std::nullopt, std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 9223372036854775807 Jan 5 9223372036854775807 largest",
       FileItem("/d/largest", "largest", false, false, INT64_MAX, std::nullopt, std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g -9223372036854775808 Jan 5 0 year-zero",
       FileItem("/d/year-zero", "year-zero", false, false, 0, std::nullopt, std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g -1 Dec 31 9999 last-year",
       FileItem("/d/last-year", "last-year", false, false, 0, utc(9999, 12, 31), std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 1 Jan 1 10000 after",
       FileItem("/d/after", "after", false, false, 1, std::nullopt, std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 1 Jan -9223372036854775808 2020 day",
       FileItem("/d/day", "day", false, false, 1, std::nullopt, std::nullopt, "-rw-r--r--")},
      {"-rw-r--r-- 1 u g 1 Jan 5 9223372036854775807:-9223372036854775808 time",
       FileItem("/d/time", "time", false, false, 1, std::nullopt, std::nullopt, "-rw-r--r--")},
      {"drwxr-xr-x 2 u g 4096 Jan 5 12:00 .", std::nullopt},
      {"drwxr-xr-x 2 u g 4096 Jan 5 12:00 ..", std::nullopt},
      {"-rw-r--r-- 1 u g 1 Jan 5 12:00", std::nullopt},
      {"-rw-r--r-- 1 u g 1 Jan 5 12:00 ", std::nullopt},
      {"total 12", std::nullopt},
      {"xrw-r--r-- 1 u g 1 Jan 5 12:00 wrongtype", std::nullopt},
  };
  // The folder ends in a slash here and not in the MLSD table; both must give paths with a single
  // slash before the name.
  for (const auto& c : cases) expectItems(FTPListingParser::parseLIST(c.line, "/d/", now), c);
}

// Two-digit years land in either century: 24 is 2024 and 99 is 1999. 12:00AM is hour 0 and 03:45PM
// is 15:45. "1,200" isn't read as a number and gives size 0, and spaces at the end of a name are
// cut off. Unlike in the Unix form, an impossible date or time (month 13, or 13:45PM) drops the
// whole line.
TEST(FTPListingParserTest, DOSLines) {
  const std::vector<Case> cases = {
      {"01-05-24  03:45PM       <DIR>          My Folder",
       FileItem("/w/My Folder", "My Folder", true, false, 0, local(2024, 1, 5, 15, 45))},
      {"01-05-2024 11:00AM 1200 report.txt",
       FileItem("/w/report.txt", "report.txt", false, false, 1200, local(2024, 1, 5, 11, 0))},
      {"12-31-99 12:00AM 1,200 old.txt  ",
       FileItem("/w/old.txt", "old.txt", false, false, 0, local(1999, 12, 31, 0, 0))},
      // The form keeps "." and ".."; the client drops them.
      {"01-05-24 03:45PM <DIR> .", FileItem("/w/.", ".", true, false, 0, local(2024, 1, 5, 15, 45))},
      {"01-05-2024 11:00AM -1200 negative",
       FileItem("/w/negative", "negative", false, false, 0, local(2024, 1, 5, 11, 0))},
      {"01-05-2024 11:00AM 9223372036854775807 largest",
       FileItem("/w/largest", "largest", false, false, INT64_MAX, local(2024, 1, 5, 11, 0))},
      {"13-45-24 03:45PM 10 x", std::nullopt},
      {"01-05-24 13:45PM 10 x", std::nullopt},
      {"01-05-24 03:45PM <DIR>", std::nullopt},
      {"0105 03:45PM 10 short", std::nullopt},
  };
  // The expected dates take their year from the line, so the real current time can be passed
  // without making the test depend on the day it runs.
  for (const auto& c : cases) expectItems(FTPListingParser::parseLIST(c.line, "/w", Date::now()), c);
}

TEST(FTPListingParserTest, WholeListingsKeepLineOrderAndSkipWhatTheyCannotRead) {
  // Puts a different line break after the entries: CRLF, LF, vertical tab, form feed and, in
  // UTF-8, next line (U+0085), line separator (U+2028) and paragraph separator (U+2029). If one of
  // them weren't a break, two entries would merge and a name would be missing. The cdir entry, the
  // blank line and "garbage" must vanish without stopping the rest.
  std::string mlsd =
      "type=cdir; /x\r\ntype=file;size=1; one\r\n\r\ngarbage\ntype=dir; two\vtype=file; three\xC2\x85"
      "type=file; four\xE2\x80\xA8type=file; five\xE2\x80\xA9type=file; six\f";
  std::vector<std::string> names;
  for (const auto& item : FTPListingParser::parseMLSD(mlsd, "/x")) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));

  // The form is decided for each line and not once for the listing, so a Unix line and a DOS line
  // can follow each other. The folder "/" must not lead to "//unix".
  std::string list =
      "total 8\r\n-rw-r--r-- 1 u g 1 Jan 5 2020 unix\r\n01-05-24 03:45PM 22 dos\r\nnonsense line here\r\n";
  auto items = FTPListingParser::parseLIST(list, "/", Date::now());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, "/unix");
  EXPECT_EQ(items[1].path, "/dos");
  EXPECT_EQ(items[1].size, 22);

  // No text at all, line breaks alone and a lone line separator: each gives an empty list in both
  // parsers.
  for (const char* empty : {"", "\r\n\n\r", "\xE2\x80\xA8"}) {
    EXPECT_TRUE(FTPListingParser::parseMLSD(empty, "/").empty());
    EXPECT_TRUE(FTPListingParser::parseLIST(empty, "/", Date::now()).empty());
  }
}

TEST(FTPListingParserTest, LinkTargetsOfALongListing) {
  // Only the first two lines belong in the map: "bare" is a link that shows no target, and the
  // last line is a plain file whose name contains the arrow. Keys are names without a folder, and
  // targets stay as the server wrote them, relative or absolute, spaces included.
  std::string list =
      "lrwxrwxrwx 1 u g 8 Jan 5 2020 cfg.txt -> real.txt\r\n"
      "lrwxrwxrwx 1 u g 19 Jan 5 2020 my file -> /srv/shared/a b.txt\r\n"
      "lrwxrwxrwx 1 u g 8 Jan 5 2020 bare\r\n"
      "-rw-r--r-- 1 u g 1 Jan 5 2020 plain -> not a link\r\n";
  EXPECT_EQ(FTPListingParser::linkTargetsInLIST(list, Date::now()),
            (std::map<std::string, std::string>{{"cfg.txt", "real.txt"}, {"my file", "/srv/shared/a b.txt"}}));
}

// What replacing a file reads of a long listing: the type, the mode, and the
// link count, owner and group only where the line has all of their columns.
TEST(FTPListingParserTest, FactsOfALongListing) {
  // "no group" has one column too few, so 1001 could be the owner or the group; both stay unset,
  // while the link count before it is still read.
  std::string list =
      "-rw-r----- 1 xfer www-data 12 Jan 5 2020 config.php\r\n"
      "-rw-r--r-- 2 nobody nogroup 3 Jan 5 2020 linked twice\r\n"
      "lrwxrwxrwx 1 root root 8 Jan 5 2020 cfg.txt -> real.txt\r\n"
      "drwxr-xr-x 3 u g 4096 Jan 5 2020 folder\r\n"
      "-rw-r--r-- 1 1001 5 Jan 5 2020 no group\r\n"
      "01-05-20  10:00AM                12 dos.txt\r\n";
  auto facts = FTPListingParser::factsInLIST(list, Date::now());
  // The mode is the permission text in octal: "rw-r-----" is 4+2, 4 and 0, so 0640. The link is
  // looked up by its own name, without the arrow and target.
  const struct {
    const char* name;
    ItemFacts::Kind kind;
    uint32_t mode;
    std::optional<int64_t> links;
    std::optional<std::string> owner, group;
  } rows[] = {
      {"config.php", ItemFacts::Kind::file, 0640, 1, "xfer", "www-data"},
      {"linked twice", ItemFacts::Kind::file, 0644, 2, "nobody", "nogroup"},
      {"cfg.txt", ItemFacts::Kind::link, 0777, 1, "root", "root"},
      {"folder", ItemFacts::Kind::directory, 0755, 3, "u", "g"},
      {"no group", ItemFacts::Kind::file, 0644, 1, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = facts.find(row.name);
    // Stops before the iterator is read, since end() must not be dereferenced.
    ASSERT_NE(found, facts.end());
    EXPECT_EQ(found->second.kind, row.kind);
    EXPECT_EQ(found->second.mode, row.mode);
    EXPECT_EQ(found->second.links, row.links);
    EXPECT_EQ(found->second.owner, row.owner);
    EXPECT_EQ(found->second.group, row.group);
  }
  EXPECT_EQ(facts.count("dos.txt"), 0u) << "a DOS line tells nothing of this";
}

// The reply may repeat the full path or only the bare name; either way the item carries the path
// that was asked for. A reply with no fact line and a 550 refusal both give nothing.
TEST(FTPListingParserTest, TheItemOfAnMLSTReply) {
  const struct {
    const char* what;
    const char* reply;
    std::optional<int64_t> size;  // nothing: no item
  } rows[] = {
      {"pure-ftpd", "250-Begin\r\n type=file;size=42;modify=20200105100000;UNIX.mode=0644; /srv/a b.txt\r\n250 End.",
       42},
      {"a relative name", "250-Listing a b.txt\r\n type=file;size=7;modify=20200105100000; a b.txt\r\n250 End", 7},
      {"no fact line", "250-Listing\r\n250 End", std::nullopt},
      {"a refusal", "550 No such file", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto item = FTPListingParser::parseMLST(row.reply, "/srv/a b.txt");
    // Requires both sides to agree on whether there is an item, so after the skip below both
    // optionals can be read.
    ASSERT_EQ(item.has_value(), row.size.has_value());
    if (!item) continue;
    EXPECT_EQ(item->size, *row.size);
    EXPECT_EQ(item->name, "a b.txt");
    EXPECT_EQ(item->path, "/srv/a b.txt");
    EXPECT_EQ(item->modified, utc(2020, 1, 5, 10));
  }
}

// The replies to the three questions about each link, between TYPE's and
// NOOP's and among whatever else the request read (as the test servers give
// them): MLST tells a folder, SIZE and MDTM a file's size and date; nothing
// where neither tells.
TEST(FTPListingParserTest, WhatLinksLeadTo) {
  // Ends with the reply to TYPE, and "after" begins with the one to NOOP. The replies outside
  // these two must not be taken for answers about a link, and the "230-" line is only the start of
  // a longer reply.
  const std::string before = "220 Welcome\r\n230-Hello\r\n230 Logged in\r\n200 Type set to I\r\n";
  const std::string after = "200 Zzz...\r\n250 OK. Current directory is /\r\n";
  // MLST with the link's own size and date beside the type of its file.
  const std::string file =
      "250-Start of list for /d/l\r\n modify=20170714024000;size=15;type=file; /d/l\r\n250 End of list\r\n"
      "213 31\r\n213 20200913122640\r\n";
  // The type from MLST is enough to make this a folder, though SIZE and MDTM are both refused.
  const std::string folder =
      "250-Start\r\n modify=20170714024000;size=3;type=dir; /d/dir link\r\n250 End\r\n"
      "550 /d/dir link: not a regular file\r\n550 not a plain file\r\n";
  // MLST describing the link itself; SIZE and MDTM follow it.
  const std::string itself =
      "250-Begin\r\n type=OS.unix=slink:;size=15;modify=20170714024000; /d/l\r\n250 End.\r\n"
      "213 31\r\n213 20200913122640.123\r\n";
  // All three questions are refused here, so nothing is known. In the next block MLST is unknown
  // to the server, but the answer to SIZE alone is enough for a file of 7 bytes without a date.
  const std::string nowhere = "550 cannot be listed\r\n550 No such file\r\n550 No such file\r\n";
  const std::string noMlst = "500 Unknown command.\r\n213 7\r\n550 Could not get file modification time.\r\n";
  // A folder on a server whose MLST describes the link: nothing is known.
  const std::string linkFolder =
      "250-Begin\r\n type=OS.unix=slink:;size=3; /d/x\r\n250 End.\r\n"
      "550 I can only retrieve regular files\r\n550 I can only retrieve regular files\r\n";
  // The same moment as 20200913122640 in the MDTM replies. The reply ending in ".123" must give it
  // too, so the fraction of a second is dropped.
  const Date date = Date::fromUnix(1600000000);
  // Six blocks of three replies, and the count passed with them is 6; each result stands at the
  // position of its block.
  auto targets =
      FTPListingParser::parseLinkTargets(before + file + folder + itself + nowhere + noMlst + linkFolder + after, 6);
  ASSERT_EQ(targets.size(), 6u);
  ASSERT_TRUE(targets[0]);
  EXPECT_FALSE(targets[0]->isDirectory);
  // 31 comes from SIZE. The 15 in the MLST line, like the 2017 date beside it, belongs to the link
  // itself and must not win.
  EXPECT_EQ(targets[0]->size, 31);
  EXPECT_EQ(targets[0]->modified, date);
  ASSERT_TRUE(targets[1]);
  EXPECT_TRUE(targets[1]->isDirectory);
  ASSERT_TRUE(targets[2]);
  EXPECT_EQ(targets[2]->size, 31);
  EXPECT_EQ(targets[2]->modified, date);
  EXPECT_FALSE(targets[3]);
  ASSERT_TRUE(targets[4]);
  EXPECT_EQ(targets[4]->size, 7);
  EXPECT_FALSE(targets[4]->modified);
  // This link leads to a folder, but MLST says only that it is a link and SIZE is refused, so the
  // result stays empty instead of guessing.
  EXPECT_FALSE(targets[5]);
  // Replies that don't fit the commands (one missing): nothing is known.
  for (const auto& target : FTPListingParser::parseLinkTargets(before + file + "213 7\r\n" + after, 2))
    EXPECT_FALSE(target);
  // The order here is the one parseLinkTargets relies on when it matches replies to questions:
  // TYPE once, then MLST, SIZE and MDTM for the path, then NOOP. One path therefore gives five
  // commands, and its space is passed on without quotes.
  EXPECT_EQ(FTPListingParser::linkTargetCommands({"/d/a b"}),
            (std::vector<std::string>{"*TYPE I", "*MLST /d/a b", "*SIZE /d/a b", "*MDTM /d/a b", "*NOOP"}));
}

}  // namespace
}  // namespace velto
