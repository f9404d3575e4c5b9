#include <gtest/gtest.h>

#include "engines/compare/GitIgnore.h"

using namespace velto;

namespace {
struct Case {
  const char* rules;
  const char* path;
  bool isDirectory;
  bool ignored;
};

void runTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    GitIgnore ignore(c.rules);
    EXPECT_EQ(ignore.isIgnored(c.path, c.isDirectory), c.ignored)
        << "rules \"" << c.rules << "\" path \"" << c.path << "\" folder " << c.isDirectory;
  }
}
constexpr bool F = false;  // a file
constexpr bool D = true;   // a folder
}  // namespace

TEST(GitIgnore, SampleLines) {
  runTable({
      {"*.log", "a.log", F, true},
      {"*.log", "logs/old/b.log", F, true},
      {"*.log", ".log", F, true},
      {"*.log", "a.logs", F, false},
      {"*.log", "a.log/b", F, false},
      {"build/", "build", D, true},
      {"build/", "src/build", D, true},
      {"build/", "build", F, false},
      {"build/", "build/x.o", F, false},
      {"/build", "build", F, true},
      {"/build", "build", D, true},
      {"/build", "src/build", D, false},
      {"doc/*.txt", "doc/a.txt", F, true},
      {"doc/*.txt", "doc/sub/a.txt", F, false},
      {"doc/*.txt", "x/doc/a.txt", F, false},
      {"**/temp", "temp", F, true},
      {"**/temp", "a/b/temp", D, true},
      {"**/temp", "a/temp2", F, false},
      {"logs/**", "logs/a", F, true},
      {"logs/**", "logs/a/b", F, true},
      {"logs/**", "logs", D, false},
      {"a/**/b", "a/b", F, true},
      {"a/**/b", "a/x/b", F, true},
      {"a/**/b", "a/x/y/b", F, true},
      {"a/**/b", "a/xb", F, false},
      {"/**", "top", D, true},
      {"/**", "a/b", F, false},
      {"**", "a", F, true},
      {"**", "a/b/c", D, true},
      {"file?.c", "file1.c", F, true},
      {"file?.c", "src/fileA.c", F, true},
      {"file?.c", "file10.c", F, false},
      {"[!a-c]*.md", "d.md", F, true},
      {"[!a-c]*.md", "x/readme.md", F, true},
      {"[!a-c]*.md", "b.md", F, false},
      {"[]a]", "]", F, true},
      {"[]a]", "a", F, true},
      {"[]a]", "b", F, false},
      {"!keep.log", "keep.log", F, false},  // a lone negation has nothing to un-ignore
  });
}

TEST(GitIgnore, LastMatchingRuleDecides) {
  runTable({
      {"*.log\n!keep.log", "keep.log", F, false},
      {"*.log\n!keep.log", "x/keep.log", F, false},
      {"*.log\n!keep.log", "other.log", F, true},
      {"*.log\n!keep.log", "keep.logs", F, false},
      {"*.log\n!keep.log\nkeep.log", "keep.log", F, true},
      // A directory-only rule never applies to a file, negated or not.
      {"*.tmp\n!cache.tmp/", "cache.tmp", F, true},
      {"*.tmp\n!cache.tmp/", "cache.tmp", D, false},
      // A rule matches a path only, never the paths beneath it.
      {"build", "build/x.o", F, false},
      {"build", "build", D, true},
  });
}

TEST(GitIgnore, LineParsing) {
  runTable({
      // Line breaks of every kind; CR never reaches a pattern, runs give no empty rules.
      {"a.txt\r\nb.txt\r\n", "a.txt", F, true},
      {"a.txt\r\nb.txt\r\n", "b.txt", F, true},
      {"a.txt\rb.txt", "b.txt", F, true},
      {"x\vy\fz\xC2\x85w\xE2\x80\xA8v\xE2\x80\xA9u", "y", F, true},
      {"x\vy\fz\xC2\x85w\xE2\x80\xA8v\xE2\x80\xA9u", "w", F, true},
      {"x\vy\fz\xC2\x85w\xE2\x80\xA8v\xE2\x80\xA9u", "u", F, true},
      {"\n\n\r\n\r\r\n", "anything", F, false},
      // Comments, and what only looks like one.
      {"#x", "#x", F, false},
      {"  #x", "  #x", F, true},
      {"\\#x", "#x", F, true},
      {"\\!x", "!x", F, true},
      {"\\!x", "x", F, false},
      // Trailing spaces go unless escaped; leading spaces and tabs stay.
      {"foo  ", "foo", F, true},
      {"foo\\  ", "foo ", F, true},
      {"foo\\  ", "foo", F, false},
      {"foo\\ ", "foo ", F, true},
      {" foo", "foo", F, false},
      {" foo", " foo", F, true},
      {"foo\t", "foo\t", F, true},
      {"foo\t", "foo", F, false},
      // Directory-only and anchoring.
      {"a/", "x/a", D, true},
      {"/a/", "a", D, true},
      {"/a/", "x/a", D, false},
      {"/a/", "a", F, false},
      {"x/a", "x/a", F, true},
      {"x/a", "y/x/a", F, false},
      // Lines that give no rule.
      {"!", "!", F, false},
      {"/", "a", D, false},
      {"!/", "a", D, false},
      {"   ", "   ", F, false},
      {"", "a", F, false},
      // A "[" without its "]" is a literal; a trailing backslash is a literal.
      {"[abc", "[abc", F, true},
      {"[abc", "x/[abc", F, true},
      {"[abc", "a", F, false},
      {"ab\\", "ab\\", F, true},
      // Escapes: a backslash makes the next character literal.
      {"\\*.c", "*.c", F, true},
      {"\\*.c", "a.c", F, false},
      {"a\\?", "a?", F, true},
      {"a\\?", "ab", F, false},
      {"\\[x]", "[x]", F, true},
      {"\\[x]", "x", F, false},
  });
}

TEST(GitIgnore, PatternTranslation) {
  runTable({
      // Characters of the expression syntax match only themselves.
      {"a.b", "axb", F, false},
      {"a+b(c)|d$", "a+b(c)|d$", F, true},
      {"{a,b}", "a", F, false},
      {"{a,b}", "{a,b}", F, true},
      {"^x", "^x", F, true},
      // "*" and "?" never cross a "/"; a run of stars is one star.
      {"a*b", "a/b", F, false},
      {"a***b", "axyzb", F, true},
      {"a***b", "ax/yb", F, false},
      {"a?b", "a/b", F, false},
      {"a/**b", "a/xb", F, true},  // "**" inside a component is a plain star
      {"a/**b", "a/x/yb", F, false},
      {"**/x/**", "p/q/x/r/s", F, true},
      {"**/**/x", "p/x", F, true},
      // Classes: ranges, negation with "^" too, escaped specials, no "/" guard.
      {"[a-c]x", "bx", F, true},
      {"[a-c]x", "dx", F, false},
      {"[^a]x", "bx", F, true},
      {"[^a]x", "ax", F, false},
      {"[&~]", "&", F, true},
      {"[&~]", "~", F, true},
      {"[\\]", "\\", F, true},
      {"a[/]b", "a/b", F, true},
      {"[!]]x", "ax", F, true},
      {"[!]]x", "]x", F, false},
      // Matching is case-sensitive.
      {"*.LOG", "a.log", F, false},
      // Non-ASCII: "?" stands for one character.
      {"caf?", "café", F, true},
      {"[é]t", "ét", F, true},
      {"*.txt", "ünïcödé.txt", F, true},
      // A name that is not UTF-8 is still spanned by "*".
      {"*.txt", "caf\xE9.txt", F, true},
      {"caf?.txt", "caf\xE9.txt", F, true},
  });
}

TEST(GitIgnore, BadLinesAreDroppedAndTheRestKept) {
  // A reversed range is refused by the engine; the neighbours still count.
  GitIgnore ignore("*.o\n[z-a]\n!keep.o\n");
  EXPECT_TRUE(ignore.isIgnored("a.o", false));
  EXPECT_FALSE(ignore.isIgnored("keep.o", false));
  EXPECT_FALSE(ignore.isIgnored("z", false));
  EXPECT_FALSE(ignore.isIgnored("[z-a]", false));

  GitIgnore empty("");
  EXPECT_FALSE(empty.isIgnored("a", false));
  EXPECT_FALSE(empty.isIgnored("a", true));
}

TEST(GitIgnore, WellKnownIgnoreFile) {
  const char* text =
      "# build output\n"
      "/build/\n"
      "*.o\n"
      "!/vendor/*.o\n"
      "node_modules/\n"
      ".env\n"
      "docs/**/*.tmp\n"
      "\n";
  GitIgnore ignore(text);
  const Case cases[] = {
      {"", "build", D, true},        {"", "build", F, false},           {"", "src/build", D, false},
      {"", "src/a.o", F, true},      {"", "vendor/a.o", F, false},      {"", "vendor/x/a.o", F, true},
      {"", "node_modules", D, true}, {"", "web/node_modules", D, true}, {"", "a/.env", F, true},
      {"", "docs/x.tmp", F, true},   {"", "docs/a/b/x.tmp", F, true},   {"", "x/docs/a.tmp", F, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore.isIgnored(c.path, c.isDirectory), c.ignored) << c.path;
}

TEST(GitIgnore, LongIgnoreFilesDecideAlike) {
  // Long files are matched through one combined automaton; the decisions
  // must be those of the rules taken one by one.
  std::string filler;
  for (int i = 0; i < 200; ++i) filler += "filler" + std::to_string(i) + "/*.x\n!never" + std::to_string(i) + "\n";
  const std::string rules = "*.log\n!keep.log\nbuild/\n*.tmp\n!cache.tmp/\n/top\ndocs/**\n!docs/keep\n";
  const Case cases[] = {
      {"", "a.log", F, true},       {"", "keep.log", F, false},
      {"", "x/keep.log", F, false}, {"", "build", D, true},
      {"", "build", F, false},      {"", "cache.tmp", F, true},
      {"", "cache.tmp", D, false},  {"", "top", F, true},
      {"", "x/top", F, false},      {"", "docs/a/b", F, true},
      {"", "docs/keep", F, false},  {"", "docs", D, false},
      {"", "filler3/a.x", F, true}, {"", "filler3/a/b.x", F, false},
      {"", "plain.txt", F, false},  {"", "caf\xE9.log", F, true},
  };
  for (const auto& text : {filler + rules, rules + filler}) {
    GitIgnore ignore(text);
    for (const auto& c : cases) EXPECT_EQ(ignore.isIgnored(c.path, c.isDirectory), c.ignored) << c.path;
  }
  // A rule after the filler still overrides the earlier ones.
  GitIgnore reversed(rules + filler + "!a.log\nkeep.log\n");
  EXPECT_FALSE(reversed.isIgnored("a.log", false));
  EXPECT_TRUE(reversed.isIgnored("keep.log", false));
}

TEST(GitIgnore, HostilePatternsStayFast) {
  // A pattern that backtracking engines take exponential time over: RE2 is
  // linear, so this returns at once (a hang here would time the test out).
  std::string line;
  for (int i = 0; i < 30; ++i) line += "*a";
  GitIgnore ignore(line + "\n" + std::string(100000, '*') + "x\n");
  std::string path(5000, 'a');
  EXPECT_FALSE(ignore.isIgnored(path + "b", false));
  EXPECT_TRUE(ignore.isIgnored(path + "x", false));
}
