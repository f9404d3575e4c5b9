/*
 * Compares the colours that highlightSyntax gives to a text with the colours expected, both
 * written as one mark per UTF-16 unit. Two tables pin single rules, for plain and for Unicode
 * text, and further tests cover the length limit and the choice of extension. The last test sends
 * random texts through the scanners and through ICU regular expressions in Reference and wants the
 * same marks from both. Both sides paint in order and let a later colour replace an earlier one.
 */
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <QString>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "views/editor/SyntaxColouring.h"

using namespace velto;

namespace {

using C = SyntaxColour;

// Base text shares '.' with units that no span covers, so the marks can't tell the two apart.
// Without a default label a compiler can warn when a colour is added and has no mark.
char markOf(C colour) {
  switch (colour) {
    case C::purple:
      return 'p';
    case C::pink:
      return 'k';
    case C::orange:
      return 'o';
    case C::green:
      return 'g';
    case C::text:
      break;
  }
  return '.';
}

// One letter per UTF-16 unit: '.' base colour, 'p' purple, 'k' pink,
// 'o' orange, 'g' green.
std::string marks(const QString& text, const QString& extension) {
  std::string result(static_cast<size_t>(text.size()), '.');
  for (const ColouredSpan& span : highlightSyntax(text, extension))
    for (qsizetype i = span.start; i < span.start + span.length; ++i)
      result[static_cast<size_t>(i)] = markOf(span.colour);
  return result;
}

// The marks written under the text; a line break in them stands for the
// base colour.
std::string expected(const char* written) {
  std::string result(written);
  // Lets the marks be broken like the text: ".gggg\n..gggg" expects the line break at index 5 to
  // be uncoloured. A coloured break has to be written as its letter, as in "ggggg" for "#a\n#b".
  std::replace(result.begin(), result.end(), '\n', '.');
  return result;
}

struct Case {
  const char* what;
  QString text;
  QString extension;
  // Needs one mark per UTF-16 unit of text, line breaks included; the loops check this before they
  // compare.
  const char* marks;
};

// Many rows set two rules against each other. In s = "a//b"; f the string is orange up to its a,
// then the // comment takes the remaining 7 units. In 12.5a no word ends after the 5, so the
// number falls back to 12 and .5a stays plain.
TEST(SyntaxColouring, ColoursTheTable) {
  const Case cases[] = {
      {"py: number, then the blank before # and the rest", "x = 1 # note", "py", "....pggggggg"},
      {"upper-case extension", "x = 1 # note", "PY", "....pggggggg"},
      {"py: # between letters, // are no comments", "a#b // c", "py", "........"},
      {"py: # at the start of a line (the line break before it too)", "#a\n#b", "py", "ggggg"},
      {"php: # after a blank and //", "x # a\ny // b", "php", ".gggg\n..gggg"},
      {"php: # and // inside one line", "1 # 2 // 3", "php", "pggggggggg"},
      {"js: // inside a string turns the rest green", "s = \"a//b\"; f", "js", "....ooggggggg"},
      {"js: keyword inside a string is orange", "\"if\" if", "js", "oooo.kk"},
      {"js: # starts no comment", "a # b", "js", "....."},
      {"keywords: True true None pink, TRUE not", "True true None TRUE", "py", "kkkk.kkkk.kkkk....."},
      {"function whole word only", "function functional", "js", "kkkkkkkk..........."},
      {"keyword after an underscore or digit is not a word", "_if 2if if2", "js", "..........."},
      {"numbers standing alone, with a fraction", "1 2.5 x2 1e5 3.", "js", "p.ppp........p."},
      {"a number runs to the last fraction that ends a word", "1.2.3 12.5a", "js", "ppp.p.pp..."},
      {"a block comment spans lines", "a /* b\nc */ d", "c", "..ggggggggg.."},
      {"an unclosed block colours nothing", "a /* b\nc", "c", "........"},
      {"an unclosed block leaves // alone", "/* a // b\nc", "c", ".....gggg.."},
      {"'/*/' is no comment", "/*/", "c", "..."},
      {"'/**/' is one", "/**/", "c", "gggg"},
      {"a string ends at its line", "\"ab\ncd\"", "js", "......."},
      {"escaped quotes stay in the string", R"("a\"b" 'c\'d')", "js", "oooooo.oooooo"},
      {"a backslash before the line end breaks the string", "\"a\\\nb\"", "js", "......"},
      {"css: // starts a comment, -- does not", "a -- b // c", "css", ".......gggg"},
      {"sql: -- is no comment", "select 1 -- x", "sql", ".......p....."},
      {"html: tag pink, its attribute value orange", "<a href=\"x\">t</a>", "html", "kkkkkkkkoook.kkkk"},
      {"html: a comment spanning lines takes tags", "<!-- <b>\n</b> -->x", "html", "ggggggggggggggggg."},
      {"html: unclosed comment and tag", "<!-- <b\nx", "html", "........."},
      {"html: no keywords or numbers", "if 1", "htm", "...."},
      {"conf and ini use # comments", "a # b", "ini", ".gggg"},
      {"plain for txt", "if 1 // x", "txt", "........."},
      {"plain without an extension", "if 1 // x", "", "........."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string want = expected(c.marks);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.text.size()));
    EXPECT_EQ(marks(c.text, c.extension), want);
  }
}

// Marks count units and not characters: the digit U+1D7CE takes two, so with + and 1 behind it the
// row reads pp.p. A combining mark continues the word before it, so the first true of its row
// stays plain; after a blank it joins nothing, and the if behind it is pink.
TEST(SyntaxColouring, WordsDigitsAndSpacesAreUnicodes) {
  const Case cases[] = {
      {"a keyword glued to é is no word", u"éfunction functioné"_qs, "js", "..................."},
      {"a combining mark continues the word", u"true\u0301 true"_qs, "js", "......kkkk"},
      {"a combining mark after a blank still leaves the boundary", u"x \u0301if"_qs, "js", "...kk"},
      {"a letter after a digit joins it", u"1é 1"_qs, "js", "...p"},
      {"Arabic-Indic digits are digits", u"\u0661\u0662 x"_qs, "js", "pp.."},
      {"a digit outside the first plane", u"\U0001D7CE+1"_qs, "js", "pp.p"},
      {"a no-break space starts a # comment", u"x\u00a0# n"_qs, "py", ".gggg"},
      {"a line separator starts a # comment line", u"x\u2028# n"_qs, "py", ".gggg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string want = expected(c.marks);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.text.size()));
    EXPECT_EQ(marks(c.text, c.extension), want);
  }
}

TEST(SyntaxColouring, StopsAboveTheLimit) {
  for (qsizetype length : {qsizetype(299'999), qsizetype(300'000)}) {
    // One digit and then blanks, so the only span that can come out is the purple digit at 0.
    QString text = "1" + QString(length - 1, u' ');
    std::vector<ColouredSpan> spans = highlightSyntax(text, u"js");
    // Follows the constant, so both lengths would take the same branch if the limit moved away
    // from them. The checks on the wide text below hold it at 299,999 units.
    if (length <= highlightLimit)
      EXPECT_EQ(spans, (std::vector<ColouredSpan>{{0, 1, C::purple}})) << length;
    else
      EXPECT_TRUE(spans.empty()) << length;
  }
  // Counted in UTF-16 units: 149,999 characters outside the first plane are
  // 299,998 units, one more character is over the limit.
  QString wide;
  for (int i = 0; i < 149'999; ++i) wide += QString::fromUcs4(U"\U0001D7CE");
  EXPECT_FALSE(highlightSyntax(wide + "1", u"js").empty());
  EXPECT_TRUE(highlightSyntax(wide + "12", u"js").empty());
}

TEST(SyntaxColouring, PicksTheExtension) {
  EXPECT_EQ(syntaxExtension(u"x.py"), "py");
  EXPECT_EQ(syntaxExtension(u"archive.tar.GZ"), "GZ");
  EXPECT_EQ(syntaxExtension(u".htaccess"), "htaccess");
  EXPECT_EQ(syntaxExtension(u"Makefile"), "");
  EXPECT_EQ(syntaxExtension(u"name."), "");
  // The text holds only a # comment, so a span shows that the name taken from the file leads to
  // the # rule.
  EXPECT_FALSE(highlightSyntax(u"# x", syntaxExtension(u".htaccess")).empty());
}

// The rules as the regular expressions they stand for, run by ICU's
// backtracking engine: the scanners must find exactly what it finds.
class Reference {
 public:
  Reference() {
    // Each literal but the last ends in a blank, or the words at the seam would run into one, as
    // elif and for into eliffor. A blank at the very end would add an empty alternative.
    const std::string keywords =
        "func function def class struct enum interface extends implements import from export return if else elif "
        "for while do switch case break continue default try catch finally throw throws async await new delete "
        "public private protected static final const let var val nil null none None true false True False self "
        "this super in is not and or fn pub use mod impl type namespace package include require echo end then fi "
        "esac";
    std::string alternation;
    for (char ch : keywords) alternation += ch == ' ' ? '|' : ch;
    // The closing \b makes the engine give back the fraction when a letter follows it: 12.5a
    // matches 12, while 1.2.3 matches 1.2 and then 3.
    number_ = compile(R"(\b\d+(\.\d+)?\b)");
    keyword_ = compile("\\b(" + alternation + ")\\b");
    // A dot matches no line break in ICU, so a backslash before one makes the attempt fail. The
    // other branch bars only \n, so a bare \r or U+2028 may stand inside a string, but not right
    // after a backslash.
    string_ = compile(R"("(\\.|[^"\\\n])*"|'(\\.|[^'\\\n])*')");
    slash_ = compile(R"(//[^\n]*|/\*[\s\S]*?\*/)");
    // The blank before # belongs to the match. In #a\n#b the first match ends before the line
    // break and the second begins with it as \s, so all 5 units turn green.
    hash_ = compile(R"((^|\s)#[^\n]*)", UREGEX_MULTILINE);
    tag_ = compile(R"(</?[A-Za-z][^>\n]*>)");
    html_ = compile(R"(<!--[\s\S]*?-->)");
  }

  std::string marks(const QString& text, const std::string& extension) const {
    std::string colours(static_cast<size_t>(text.size()), '.');
    // Wraps the units of text without copying them, so text must outlive input, and input the
    // matchers made from it. ICU counts in UTF-16 units too, so its positions fit the marks
    // unchanged.
    icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    auto apply = [&](const icu::RegexPattern& pattern, C colour) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
      while (matcher->find(status))
        for (int32_t i = matcher->start(status); i < matcher->end(status); ++i)
          colours[static_cast<size_t>(i)] = markOf(colour);
    };
    // The order of the calls is the precedence, lowest first: a quoted value turns orange inside
    // its pink tag, and a comment turns both green.
    if (extension == "html") {
      apply(*tag_, C::pink);
      apply(*string_, C::orange);
      apply(*html_, C::green);
    } else {
      bool hash = extension == "py";
      apply(*number_, C::purple);
      apply(*keyword_, C::pink);
      apply(*string_, C::orange);
      if (hash || extension == "php") apply(*hash_, C::green);
      if (!hash) apply(*slash_, C::green);
    }
    return colours;
  }

 private:
  static std::unique_ptr<icu::RegexPattern> compile(const std::string& pattern, uint32_t flags = 0) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, error, status));
    // EXPECT and not ASSERT, because ASSERT can only stand in a function that returns void.
    EXPECT_TRUE(U_SUCCESS(status)) << pattern;
    return compiled;
  }

  std::unique_ptr<icu::RegexPattern> number_, keyword_, string_, slash_, hash_, tag_, html_;
};

// The pieces are words, near misses, joining characters, and openers and closers of strings,
// comments and tags, so random order makes unclosed, nested and glued cases. The longest has 10
// units and a text at most 40 pieces, so the length limit plays no part.
TEST(SyntaxColouring, FindsWhatTheRegularExpressionsFind) {
  const std::vector<QString> pieces = {"function",
                                       "functional",
                                       "true",
                                       "True",
                                       "TRUE",
                                       "None",
                                       "in",
                                       "if",
                                       u"é"_qs,
                                       u"\u0301"_qs,
                                       u"\u200d"_qs,
                                       u"\u00ad"_qs,
                                       u"\u00a0"_qs,
                                       "1",
                                       "12",
                                       "3.5",
                                       ".",
                                       u"\u0661"_qs,
                                       QString::fromUcs4(U"\U0001D7CE"),
                                       "x",
                                       "_",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\r",
                                       u"\u2028"_qs,
                                       u"\u0085"_qs,
                                       "\"",
                                       "'",
                                       "\\",
                                       "#",
                                       "/",
                                       "*",
                                       "/*",
                                       "*/",
                                       "//",
                                       "<",
                                       ">",
                                       "</",
                                       "<a",
                                       "<!--",
                                       "-->",
                                       "-",
                                       "!",
                                       "=",
                                       "a=\"b\""};
  const Reference reference;
  // The fixed seed gives the same texts on each run with the same standard library, so a failure
  // can be repeated.
  std::mt19937 random(29);
  for (const char* extension : {"js", "py", "php", "html"}) {
    for (int round = 0; round < 3000; ++round) {
      QString text;
      int count = std::uniform_int_distribution<int>(0, 40)(random);
      for (int i = 0; i < count; ++i)
        text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
      ASSERT_EQ(marks(text, extension), reference.marks(text, extension)) << extension << ": " << text.toStdString();
    }
  }
}

}  // namespace
