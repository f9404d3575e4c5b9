#pragma once
#include <QColor>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace velto {

// The colours of the editor's syntax colouring; `text` is the base colour.
enum class SyntaxColour : uint8_t { text, purple, pink, orange, green };

// One run of characters in one colour, in UTF-16 code units of the text.
struct ColouredSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  SyntaxColour colour = SyntaxColour::text;
  friend bool operator==(const ColouredSpan&, const ColouredSpan&) = default;
};

// Longer texts (in UTF-16 code units) stay in the base colour.
inline constexpr qsizetype highlightLimit = 299'999;

// The coloured runs of `text` for a file with the extension `fileExtension`
// (any case, without the dot; empty for none): sorted, not overlapping,
// neighbours of one colour merged; whatever no run covers is in the base
// colour. Markup files (html, htm, xml, svg, plist, vue) get tags, strings and
// HTML comments; code files numbers, keywords, strings and "//" or "#"
// comments; others nothing.
//
// The rules read like the regular expressions
//   numbers    \b\d+(\.\d+)?\b
//   keywords   \b(func|function|...)\b
//   strings    "(\\.|[^"\\\n])*"|'(\\.|[^'\\\n])*'
//   comments   //[^\n]*|/\*[\s\S]*?\*/      or, per line,  (^|\s)#[^\n]*
//   tags       </?[A-Za-z][^>\n]*>
//   HTML       <!--[\s\S]*?-->
// with Unicode's word characters, digits and white space behind \b, \d and
// \s, found leftmost first and applied in that order (a later rule wins), but
// each is a hand-written scanner that reads the text a bounded number of
// times: a backtracking engine rescans to the end for every unclosed "/*",
// "<!--", quote or tag, which a hostile file turns into seconds per key press.
std::vector<ColouredSpan> highlightSyntax(QStringView text, QStringView fileExtension);

// The extension that picks a file's colouring: what follows the name's last
// dot, empty when there is none or nothing follows it. A leading dot counts,
// so ".htaccess" is an htaccess file.
QString syntaxExtension(QStringView fileName);

// The on-screen colour of a syntax colour; `text` gives `base`.
QColor syntaxColour(SyntaxColour colour, const QColor& base);

}  // namespace velto
