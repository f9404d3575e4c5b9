/*
 * Finds the coloured runs of a text by painting. highlightSyntax picks a set of rules by file
 * extension, the rules of Colouring write one colour per UTF-16 code unit into a shared array, and
 * spans gathers equal neighbours into runs. Rules paint over each other, so the order of the calls
 * decides which colour stays. Scanners that look for a closing mark remember where a search
 * failed, so unclosed marks do not make them read the rest of the text again and again.
 */
#include "views/editor/SyntaxColouring.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace velto {

namespace {

constexpr std::u16string_view syntaxKeywords =
    u"func function def class struct enum interface extends implements import from export return if else elif for "
    u"while do switch case break continue default try catch finally throw throws async await new delete public "
    u"private protected static final const let var val nil null none None true false True False self this super in "
    u"is not and or fn pub use mod impl type namespace package include require echo end then fi esac";

// Built on the first call and then shared. The entries are views into syntaxKeywords, which lives
// as long as the program.
const std::unordered_set<std::u16string_view>& keywordSet() {
  static const std::unordered_set<std::u16string_view> words = [] {
    std::unordered_set<std::u16string_view> set;
    size_t start = 0;
    while (start < syntaxKeywords.size()) {
      size_t end = syntaxKeywords.find(u' ', start);
      if (end == std::u16string_view::npos) end = syntaxKeywords.size();
      if (end > start) set.insert(syntaxKeywords.substr(start, end - start));
      start = end + 1;
    }
    return set;
  }();
  return words;
}

// keywords() drops longer runs before it looks them up, so a longer word added to the list needs
// this raised too.
constexpr qsizetype longestKeyword = 10;  // "implements"

constexpr std::array<std::u16string_view, 6> markupExtensions{u"html", u"htm", u"xml", u"svg", u"plist", u"vue"};
constexpr std::array<std::u16string_view, 31> codeExtensions{
    u"swift", u"js",  u"jsx",  u"ts",   u"tsx",  u"py",   u"rb",  u"php",  u"c",  u"h",   u"cpp",
    u"hpp",   u"m",   u"mm",   u"java", u"kt",   u"go",   u"rs",  u"cs",   u"sh", u"zsh", u"bash",
    u"pl",    u"lua", u"json", u"yml",  u"yaml", u"toml", u"css", u"scss", u"sql"};
// An extension listed here gets "#" comments and no "//" comments, even if it is also in
// codeExtensions. conf, ini and htaccess stand only here and still get the code rules.
constexpr std::array<std::u16string_view, 12> hashCommentExtensions{
    u"py", u"rb", u"sh", u"zsh", u"bash", u"pl", u"yml", u"yaml", u"toml", u"conf", u"ini", u"htaccess"};

template <size_t N>
bool contains(const std::array<std::u16string_view, N>& set, std::u16string_view word) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// A character with the number of UTF-16 code units it takes, 1 or 2, which is how far a scanner
// moves on.
struct CodePoint {
  char32_t value;
  qsizetype units;
};

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// What ends a line for "." and for "^" in multi-line mode.
bool isLineTerminator(char32_t c) { return (c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// \w: alphabetic, marks, decimal digits, connector punctuation, ZWNJ, ZWJ.
bool isWordCharacter(char32_t c) {
  // ASCII is settled without a property lookup, here and in the helpers below.
  if (c < 0x80) return (c >= u'0' && c <= u'9') || isAsciiLetter(static_cast<char16_t>(c)) || c == u'_';
  if (c == 0x200c || c == 0x200d) return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// Combining and format characters are invisible to \b: no boundary before
// them, and the character before them decides.
bool isTransparentToBoundary(char32_t c) {
  if (c < 0x80) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) ||
         u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

bool isDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= u'0' && c <= u'9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == u' ' || (c >= 0x09 && c <= 0x0d);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The first place at or after a rising position where `needle` starts; each
// character is searched once however often it is asked.
class NextOccurrence {
 public:
  NextOccurrence(QStringView text, QStringView needle) : text_(text), needle_(needle) {}
  qsizetype from(qsizetype position) {
    if (exhausted_) return -1;
    // The last find stays the answer until the position passes it. This holds only for positions
    // that never fall; an earlier one could be given a place too far on.
    if (found_ >= position) return found_;
    found_ = text_.indexOf(needle_, position);
    if (found_ < 0) exhausted_ = true;
    return found_;
  }

 private:
  QStringView text_;
  QStringView needle_;
  qsizetype found_ = -1;
  bool exhausted_ = false;
};

// Paints one text and is used for one set of rules. It only views the text, so the caller's
// characters must outlive it.
class Colouring {
 public:
  explicit Colouring(QStringView text)
      : text_(text), n_(text.size()), colours_(static_cast<size_t>(n_), SyntaxColour::text) {}

  // The boundaries come first because numbers and keywords read them. Strings follow keywords so
  // that a "return" in quotes ends up orange, and comments come last so that they cover everything
  // inside them.
  void codeRules(bool hashComments, bool slashComments) {
    findBoundaries();
    numbers();
    keywords();
    strings();
    if (hashComments) hashComment();
    if (slashComments) slashComment();
  }

  // Strings after tags lets attribute values stand out: in <a href="x"> the quoted part turns
  // orange and the rest stays pink. No rule here reads boundary_, so it stays empty.
  void markupRules() {
    tags();
    strings();
    htmlComments();
  }

  // Base colour runs are stepped over, not returned. If only the 12 in "x = 12" is painted, the
  // result is one span with start 4 and length 2.
  std::vector<ColouredSpan> spans() const {
    std::vector<ColouredSpan> result;
    qsizetype i = 0;
    while (i < n_) {
      SyntaxColour colour = colours_[static_cast<size_t>(i)];
      qsizetype j = i + 1;
      while (j < n_ && colours_[static_cast<size_t>(j)] == colour) ++j;
      if (colour != SyntaxColour::text) result.push_back({i, j - i, colour});
      i = j;
    }
    return result;
  }

 private:
  char16_t unit(qsizetype i) const { return text_[i].unicode(); }

  CodePoint codePointAt(qsizetype i) const {
    char16_t u = unit(i);
    // A surrogate without its partner counts as a character of one unit, so scanners always move
    // forward.
    if (QChar::isHighSurrogate(u) && i + 1 < n_ && QChar::isLowSurrogate(unit(i + 1)))
      return {QChar::surrogateToUcs4(u, unit(i + 1)), 2};
    return {u, 1};
  }

  void paint(qsizetype from, qsizetype to, SyntaxColour colour) {
    std::fill(colours_.begin() + from, colours_.begin() + to, colour);
  }

  qsizetype lineEnd(qsizetype from) const {
    qsizetype end = text_.indexOf(u'\n', from);
    return end < 0 ? n_ : end;
  }

  // \b at every code point start and at the end, in one pass: the word
  // character status of the nearest earlier character that is not combining
  // is carried along instead of being looked up backwards.
  void findBoundaries() {
    // One entry more than the text has units, for the boundary at its very end. In "a1 b" the
    // boundaries are at 0, 2, 3 and 4.
    boundary_.assign(static_cast<size_t>(n_) + 1, 0);
    bool previousIsWord = false;
    qsizetype i = 0;
    while (i < n_) {
      CodePoint c = codePointAt(i);
      // A combining mark leaves its entry at 0 and the carried status alone. With "for" followed
      // by U+0301 there is no boundary after the r, so it is not coloured as a keyword.
      if (!isTransparentToBoundary(c.value)) {
        bool isWord = isWordCharacter(c.value);
        boundary_[static_cast<size_t>(i)] = isWord != previousIsWord;
        previousIsWord = isWord;
      }
      i += c.units;
    }
    boundary_[static_cast<size_t>(n_)] = previousIsWord;
  }

  bool boundaryAt(qsizetype i) const { return boundary_[static_cast<size_t>(i)] != 0; }

  qsizetype digitRunEnd(qsizetype i) const {
    while (i < n_) {
      CodePoint c = codePointAt(i);
      if (!isDecimalDigit(c.value)) break;
      i += c.units;
    }
    return i;
  }

  // \b\d+(\.\d+)?\b: inside a run of digits there is no boundary, so a run
  // that fails is skipped whole.
  void numbers() {
    qsizetype p = 0;
    while (p < n_) {
      CodePoint c = codePointAt(p);
      if (!isDecimalDigit(c.value)) {
        p += c.units;
        continue;
      }
      qsizetype whole = digitRunEnd(p);
      // Digits that continue a word, as in "x12", are no number.
      if (!boundaryAt(p)) {
        p = whole;
        continue;
      }
      qsizetype end = -1;
      // The fraction counts only if it ends at a boundary; otherwise the whole part may still
      // match alone. "3.14" is painted entirely, but in "3.14px" only the 3 is, and the later try
      // at 14 fails because no boundary follows it.
      if (whole + 1 < n_ && unit(whole) == u'.' && isDecimalDigit(codePointAt(whole + 1).value)) {
        qsizetype fraction = digitRunEnd(whole + 1);
        if (boundaryAt(fraction)) end = fraction;
      }
      if (end < 0 && boundaryAt(whole)) end = whole;
      if (end >= 0) paint(p, end, SyntaxColour::purple);
      p = end >= 0 ? end : whole;
    }
  }

  // \b(keyword|...)\b: every keyword is ASCII letters, so a match is a whole
  // run of ASCII letters with a boundary on both sides.
  void keywords() {
    const auto& words = keywordSet();
    qsizetype p = 0;
    while (p < n_) {
      if (!isAsciiLetter(unit(p))) {
        ++p;
        continue;
      }
      // Takes the whole run of letters before looking it up, so "returns" does not match by its
      // first six letters.
      qsizetype end = p + 1;
      while (end < n_ && isAsciiLetter(unit(end))) ++end;
      if (end - p <= longestKeyword && boundaryAt(p) && boundaryAt(end) &&
          words.contains(
              std::u16string_view(reinterpret_cast<const char16_t*>(text_.utf16()) + p, static_cast<size_t>(end - p))))
        paint(p, end, SyntaxColour::pink);
      p = end;
    }
  }

  struct Scan {
    bool matched;
    qsizetype stop;  // the closing quote, or where the string broke off
  };

  // Reads from an opening quote to the next unescaped one of the same kind. A line feed, the end
  // of the text, or a backslash with no character to escape on its line breaks the string off.
  Scan scanString(qsizetype open, char16_t quote) const {
    qsizetype i = open + 1;
    while (i < n_) {
      char16_t u = unit(i);
      if (u == quote) return {true, i};
      if (u == u'\n') return {false, i};
      if (u == u'\\') {
        if (i + 1 < n_ && !isLineTerminator(codePointAt(i + 1).value)) {
          // Steps over the backslash and the whole character after it, so an escaped quote does
          // not close the string and a surrogate pair is not split.
          i += 1 + codePointAt(i + 1).units;
          continue;
        }
        return {false, i};
      }
      ++i;
    }
    return {false, n_};
  }

  // A quote inside a string that broke off is an escaped one, and a string
  // opened there would break off at the same place: each quote kind keeps the
  // end of its last failure and opens nothing before it.
  void strings() {
    // Index 0 is for double quotes, 1 for single ones. In "a\"b without a closing quote, the
    // string opened at 0 breaks off at 5, so the escaped quote at 3 is not tried.
    qsizetype failedUntil[2] = {0, 0};
    qsizetype p = 0;
    while (p < n_) {
      char16_t u = unit(p);
      if (u == u'"' || u == u'\'') {
        int kind = u == u'"' ? 0 : 1;
        if (p >= failedUntil[kind]) {
          Scan scan = scanString(p, u);
          if (scan.matched) {
            paint(p, scan.stop + 1, SyntaxColour::orange);
            p = scan.stop + 1;
            continue;
          }
          failedUntil[kind] = scan.stop;
        }
      }
      ++p;
    }
  }

  // (^|\s)#[^\n]* with "^" at the start of every line.
  void hashComment() {
    // The white space before the "#" belongs to the match and is painted too: in "x = 1 # note"
    // the green starts at 5. A "#" right after another character, as in "a#b", opens nothing.
    qsizetype p = 0;
    while (p < n_) {
      CodePoint c = codePointAt(p);
      qsizetype hash = -1;
      if (c.value == u'#' && (p == 0 || isLineTerminator(unit(p - 1))))
        hash = p;
      else if (isWhiteSpace(c.value) && p + c.units < n_ && unit(p + c.units) == u'#')
        hash = p + c.units;
      if (hash >= 0) {
        qsizetype end = lineEnd(hash);
        paint(p, end, SyntaxColour::green);
        // Goes on at the line feed, not after it, because it can be the white space before a "#"
        // that starts the next line.
        p = end;
        continue;
      }
      p += c.units;
    }
  }

  // //[^\n]*|/\*[\s\S]*?\*/ : a "/*" takes the first "*/" after it; when
  // there is none, no later "/*" finds one either.
  void slashComment() {
    NextOccurrence close(text_, u"*/");
    bool blocksPossible = true;
    qsizetype p = 0;
    while (p + 1 < n_) {
      if (unit(p) == u'/') {
        if (unit(p + 1) == u'/') {
          qsizetype end = lineEnd(p);
          paint(p, end, SyntaxColour::green);
          p = end;
          continue;
        }
        if (unit(p + 1) == u'*' && blocksPossible) {
          qsizetype closing = close.from(p + 2);
          if (closing >= 0) {
            paint(p, closing + 2, SyntaxColour::green);
            p = closing + 2;
            continue;
          }
          // From here on only "//" comments are looked for.
          blocksPossible = false;
        }
      }
      ++p;
    }
  }

  // <!--[\s\S]*?-->
  void htmlComments() {
    NextOccurrence close(text_, u"-->");
    qsizetype p = 0;
    while (true) {
      p = text_.indexOf(u"<!--", p);
      if (p < 0) return;
      // Skips the four characters of "<!--", so its own dashes cannot be part of the closing
      // "-->".
      qsizetype closing = close.from(p + 4);
      if (closing < 0) return;
      paint(p, closing + 3, SyntaxColour::green);
      p = closing + 3;
    }
  }

  // </?[A-Za-z][^>\n]*> : a tag that finds no ">" on its line fails, and so
  // does every tag opened after it on that line.
  void tags() {
    qsizetype failedUntil = 0;
    qsizetype p = 0;
    while (p < n_) {
      if (unit(p) == u'<' && p >= failedUntil) {
        qsizetype name = p + 1;
        if (name < n_ && unit(name) == u'/') ++name;
        // Requiring a letter keeps "a < b" and "<!--" from being taken for tags.
        if (name < n_ && isAsciiLetter(unit(name))) {
          qsizetype i = name + 1;
          while (i < n_ && unit(i) != u'>' && unit(i) != u'\n') ++i;
          if (i < n_ && unit(i) == u'>') {
            paint(p, i + 1, SyntaxColour::pink);
            p = i + 1;
            continue;
          }
          // i is at the line feed or the end of the text here, and no "<" before it can find a ">"
          // either.
          failedUntil = i;
        }
      }
      ++p;
    }
  }

  QStringView text_;
  // Has to stay declared before colours_, whose size the constructor takes from it.
  qsizetype n_;
  std::vector<SyntaxColour> colours_;
  // Holds 0 or 1 for each position from 0 to n_; empty until findBoundaries has run.
  std::vector<uint8_t> boundary_;
};

}  // namespace

std::vector<ColouredSpan> highlightSyntax(QStringView text, QStringView fileExtension) {
  if (text.size() > highlightLimit) return {};
  // Kept in a named variable because the view below points into its characters.
  const QString lower = fileExtension.toString().toLower();
  const std::u16string_view extension(reinterpret_cast<const char16_t*>(lower.utf16()),
                                      static_cast<size_t>(lower.size()));
  Colouring colouring(text);
  if (contains(markupExtensions, extension)) {
    colouring.markupRules();
  } else if (contains(codeExtensions, extension) || contains(hashCommentExtensions, extension)) {
    bool hash = contains(hashCommentExtensions, extension);
    colouring.codeRules(hash || extension == u"php", !hash);
  } else {
    return {};
  }
  return colouring.spans();
}

QString syntaxExtension(QStringView fileName) {
  qsizetype dot = fileName.lastIndexOf(u'.');
  // "a.tar.gz" gives "gz"; "name." and "name" give an empty extension, for which highlightSyntax
  // colours nothing.
  if (dot < 0 || dot + 1 == fileName.size()) return {};
  return fileName.mid(dot + 1).toString();
}

QColor syntaxColour(SyntaxColour colour, const QColor& base) {
  // The four painted colours are fixed and do not depend on base. A value without its own case
  // here would also end up as base.
  switch (colour) {
    case SyntaxColour::purple:
      return QColor(155, 89, 182);
    case SyntaxColour::pink:
      return QColor(214, 51, 132);
    case SyntaxColour::orange:
      return QColor(230, 126, 34);
    case SyntaxColour::green:
      return QColor(39, 174, 96);
    case SyntaxColour::text:
      break;
  }
  return base;
}

}  // namespace velto
