/*
 * Tests the text comparison in three steps: bytes to text, text to lines, and the lines of two
 * texts to numbered rows. Tables pin exact results for small inputs, while random texts are
 * checked by properties, since several equally short scripts can be right for them. The property
 * check counts the kept lines against a separately computed common subsequence, so it doesn't lean
 * on the diff's own algorithm. The random generators have fixed seeds, so a failing round comes
 * back on the next run.
 */
#include <gtest/gtest.h>

#include <random>

#include "engines/diff/TextDiff.h"

using namespace velto;
using Kind = DiffRow::Kind;

namespace {

// A compact form of a row for the tables: kind, numbers and texts.
struct Expected {
  Kind kind;
  // Line numbers count from 1; a side without a line has neither a number nor a text.
  std::optional<int64_t> leftNumber;
  std::optional<std::string> left;
  std::optional<int64_t> rightNumber;
  std::optional<std::string> right;
};

// Takes each id from the size of the output before the push, so the tables needn't spell ids out:
// the first row gets 0, the second 1.
std::vector<DiffRow> toRows(const std::vector<Expected>& expected) {
  std::vector<DiffRow> out;
  for (const auto& e : expected)
    out.push_back({static_cast<int64_t>(out.size()), e.kind, e.leftNumber, e.left, e.rightNumber, e.right});
  return out;
}

// Puts one text on both sides. A row whose sides differ in bytes but still count as the same line,
// such as a precomposed against a decomposed accent, has to be written out in full instead.
Expected same(int64_t l, std::string text, int64_t r) { return {Kind::same, l, text, r, text}; }
Expected changed(int64_t l, std::string lt, int64_t r, std::string rt) { return {Kind::changed, l, lt, r, rt}; }
Expected leftOnly(int64_t l, std::string text) { return {Kind::leftOnly, l, text, std::nullopt, std::nullopt}; }
Expected rightOnly(int64_t r, std::string text) { return {Kind::rightOnly, std::nullopt, std::nullopt, r, text}; }

// The length of a longest common subsequence, by the textbook table.
size_t lcsLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // t[i][j] is the answer for the first i lines of a and the first j of b; row and column 0 stay 0
  // for the empty prefix, hence one extra each way. For {x, a} against {a, y}, t[2][1] becomes 1
  // on the shared a and t[2][2] carries it on. Time and memory grow with the product of the sizes,
  // so this suits texts of a thousand lines, not of 50000.
  std::vector<std::vector<size_t>> t(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

}  // namespace

TEST(TextDiff, MaxBytesIsTwoMillion) { EXPECT_EQ(TextDiff::maxBytes, 2000000); }

TEST(TextDiff, DecodeTable) {
  // A zero appended to these 8191 letters sits at offset 8191 and makes the data binary; one more
  // letter in between moves it to offset 8192, where it no longer does.
  const std::string ascii8191(8191, 'a');
  struct Case {
    const char* what;
    // Inputs with a zero byte are built with an explicit length or by appending, because a plain
    // literal would end at its first zero.
    std::string bytes;
    // No value means binary data, which differs from the empty text that empty input gives.
    std::optional<std::string> text;
  };
  // In the Latin-1 cases each byte from 0x80 up turns into two bytes of UTF-8: FF becomes C3 BF,
  // and 80 becomes C2 80.
  const Case cases[] = {
      {"empty", "", std::string()},
      {"plain", "hello\n", std::string("hello\n")},
      {"utf-8 kept", "caf\xC3\xA9", std::string("caf\xC3\xA9")},
      {"zero first", std::string("\0abc", 4), std::nullopt},
      {"zero at byte 8191", ascii8191 + std::string(1, '\0'), std::nullopt},
      {"zero at byte 8192 is text", ascii8191 + "b" + std::string(1, '\0') + "c",
       ascii8191 + "b" + std::string(1, '\0') + "c"},
      // One stray byte makes the whole data Latin-1, also its UTF-8-looking parts.
      {"latin-1 as a whole", "caf\xE9 \xC3\xA9", std::string("caf\xC3\xA9 \xC3\x83\xC2\xA9")},
      {"latin-1 high bytes", "\xFF\x80", std::string("\xC3\xBF\xC2\x80")},
      {"utf-16 is binary", std::string("h\0i\0", 4), std::nullopt},
      {"surrogate encoded in utf-8 is not utf-8", "\xED\xA0\x80", std::string("\xC3\xAD\xC2\xA0\xC2\x80")},
      {"overlong form is not utf-8", "\xC0\xAF", std::string("\xC3\x80\xC2\xAF")},
  };
  for (const auto& c : cases) EXPECT_EQ(TextDiff::decode(c.bytes), c.text) << c.what;
}

TEST(TextDiff, LinesTable) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line feed ends a line and doesn't open another, so "a\n" is one line and "a\n\n" two. Just
  // one CR directly before the line feed goes with it: "a\r\r\nb" gives "a\r" and "b", and a CR at
  // the very end of the text stays.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n", {"a\rb"}},
      {"a\r", {"a\r"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"\n\n\n", {"", "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(TextDiff::lines(c.text), c.lines) << "\"" << c.text << "\"";
}

TEST(TextDiff, RowsTable) {
  struct Case {
    const char* what;
    std::string left;
    std::string right;
    std::vector<Expected> rows;
  };
  // Removed and inserted lines that meet between the same two kept lines are paired in order as
  // changed, and what the longer side has left follows as one-sided rows. So b against X, Y, Z
  // gives one changed row and two rightOnly rows. A kept line in between prevents the pairing.
  const Case cases[] = {
      {"two empty texts", "", "", {}},
      {"empty left", "", "x\n", {rightOnly(1, "x")}},
      {"empty right", "x\ny", "", {leftOnly(1, "x"), leftOnly(2, "y")}},
      {"final line feed or not", "a\nb\n", "a\nb", {same(1, "a", 1), same(2, "b", 2)}},
      {"CR LF against LF", "a\r\nb\r\n", "a\nb\n", {same(1, "a", 1), same(2, "b", 2)}},
      {"precomposed against decomposed",
       "caf\xC3\xA9\n",
       "cafe\xCC\x81\n",
       {{Kind::same, 1, "caf\xC3\xA9", 1, "cafe\xCC\x81"}}},
      {"a composed accent is not another letter", "cafe\n", "cafe\xCC\x81\n", {changed(1, "cafe", 1, "cafe\xCC\x81")}},
      {"longer left stretch", "a\nb\nc", "x\ny", {changed(1, "a", 1, "x"), changed(2, "b", 2, "y"), leftOnly(3, "c")}},
      {"longer right stretch",
       "a\nb\nc",
       "a\nX\nY\nZ\nc",
       {same(1, "a", 1), changed(2, "b", 2, "X"), rightOnly(3, "Y"), rightOnly(4, "Z"), same(3, "c", 5)}},
      {"separated removal and insertion never pair",
       "x\na",
       "a\ny",
       {leftOnly(1, "x"), same(2, "a", 1), rightOnly(2, "y")}},
      {"lone CR stays in its line", "a\rb\n", "a\nb\n", {changed(1, "a\rb", 1, "a"), rightOnly(2, "b")}},
      {"empty lines count", "a\n\nb\n", "a\nb\n", {same(1, "a", 1), leftOnly(2, ""), same(3, "b", 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextDiff::rows(c.left, c.right), toRows(c.rows));
  }
}

// The left bytes are Latin-1; the right ones are UTF-8, with the second accent written as e and a
// combining mark. The rows come out as same only if the decoding and the comparison of equivalent
// accent forms both work.
TEST(TextDiff, LatinOneFileAgainstItsUtf8Copy) {
  auto latin = TextDiff::decode("na\xEFve\ncaf\xE9\n");
  auto utf8 = TextDiff::decode("na\xC3\xAFve\ncafe\xCC\x81\n");
  ASSERT_TRUE(latin && utf8);
  auto rows = TextDiff::rows(*latin, *utf8);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.kind, Kind::same);
}

namespace {

// Checks that the rows number every line once, in order, pair only equal
// lines as `same`, and keep a longest common subsequence.
void expectShortestScript(const std::vector<std::string>& a, const std::vector<std::string>& b,
                          const std::vector<DiffRow>& rows) {
  size_t sameRows = 0;
  int64_t nextLeft = 1, nextRight = 1;
  for (size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    // A failed ASSERT leaves only this function, so the caller's loop still goes on to its next
    // round.
    ASSERT_EQ(row.id, static_cast<int64_t>(k));
    if (row.leftNumber) {
      // The counter moves only when a row has this side, so a skipped, repeated or swapped line
      // fails here.
      ASSERT_EQ(*row.leftNumber, nextLeft++);
      ASSERT_EQ(*row.left, a[static_cast<size_t>(*row.leftNumber - 1)]);
    }
    if (row.rightNumber) {
      ASSERT_EQ(*row.rightNumber, nextRight++);
      ASSERT_EQ(*row.right, b[static_cast<size_t>(*row.rightNumber - 1)]);
    }
    // Together with the next two checks this ties the kind to the sides present: same and changed
    // rows must have both.
    ASSERT_EQ(row.leftNumber.has_value(), row.left.has_value());
    ASSERT_EQ(row.kind == Kind::rightOnly, !row.leftNumber.has_value());
    ASSERT_EQ(row.kind == Kind::leftOnly, !row.rightNumber.has_value());
    if (row.kind == Kind::same) {
      // Comparing bytes is enough because the generated lines are plain ASCII; accented lines may
      // be the same with different bytes.
      ASSERT_EQ(*row.left, *row.right);
      ++sameRows;
    }
  }
  // The counters stand one past the last number seen. These two checks catch lines missing at the
  // end, which the loop can't notice.
  EXPECT_EQ(nextLeft - 1, static_cast<int64_t>(a.size()));
  EXPECT_EQ(nextRight - 1, static_cast<int64_t>(b.size()));
  // Removed and inserted lines together number a.size() + b.size() - 2 * sameRows, so the script
  // is shortest exactly when sameRows is as large as possible.
  EXPECT_EQ(sameRows, lcsLength(a, b));
}

// Returns the same lines as a list and as one text, so the checker doesn't depend on how TextDiff
// splits lines. A small alphabet makes lines repeat often: with 2 there are only l0 and l1. A
// count of 0 gives an empty list and an empty text.
std::pair<std::vector<std::string>, std::string> randomText(std::mt19937& gen, size_t count, unsigned alphabet) {
  std::vector<std::string> lines;
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    lines.push_back("l" + std::to_string(gen() % alphabet));
    text += lines.back() + "\n";
  }
  return {lines, text};
}

}  // namespace

TEST(TextDiff, ScriptsAreShortestAndRowsConsistent) {
  // Random texts over a small alphabet have many equally short scripts; any
  // of them must keep a longest common subsequence and number every line once.
  std::mt19937 gen(42);
  // The alphabet runs from 2 to 16 different lines, and each of the 15 sizes gets 40 rounds.
  for (int round = 0; round < 600; ++round) {
    // Larger alphabets leave lines without a partner on the other side.
    const unsigned alphabet = 2 + round % 15;
    // Sizes go from 0 to 39, so an empty side is a possible input too.
    auto [a, aText] = randomText(gen, gen() % 40, alphabet);
    auto [b, bText] = randomText(gen, gen() % 40, alphabet);
    SCOPED_TRACE(aText + "----\n" + bText);
    expectShortestScript(a, b, TextDiff::rows(aText, bText));
  }
}

TEST(TextDiff, LongDistantTextsStayShortest) {
  // Texts this far apart take the bit-parallel split for their large parts.
  std::mt19937 gen(7);
  for (int round = 0; round < 12; ++round) {
    // From 2 to 35 different lines in steps of 3, with 500 to 1199 lines on each side.
    const unsigned alphabet = 2 + static_cast<unsigned>(round) * 3;
    auto [a, aText] = randomText(gen, 500 + gen() % 700, alphabet);
    auto [b, bText] = randomText(gen, 500 + gen() % 700, alphabet);
    // The round number is enough to find the texts again, since the seed is fixed.
    SCOPED_TRACE(round);
    expectShortestScript(a, b, TextDiff::rows(aText, bText));
  }
}

TEST(TextDiff, LargeTextsWithFewChanges) {
  std::string left, right;
  for (int i = 0; i < 50000; ++i) {
    left += "line " + std::to_string(i) + "\n";
    if (i % 1000 == 0)
      right += "changed " + std::to_string(i) + "\n";
    else if (i % 777 != 0)
      right += "line " + std::to_string(i) + "\n";
  }
  auto rows = TextDiff::rows(left, right);
  size_t notSame = 0;
  for (const auto& row : rows) notSame += row.kind != Kind::same;
  // 50 replaced lines (every 1000th) and 64 dropped ones (every 777th but line 0, already replaced).
  EXPECT_EQ(notSame, 50u + 64u);
}
