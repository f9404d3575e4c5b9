#pragma once
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The editor shows lines separated by line feeds; a document keeps its file's
// text as it is. These convert at the editor's boundary only, so a file
// opened and saved without edits keeps its bytes.
enum class LineEnd : uint8_t { lf, crlf, cr, paragraphSeparator };

// The line end most lines of `text` use ("\r\n", a lone "\n" or a lone "\r");
// line feeds when there is none or on a tie.
LineEnd dominantLineEnd(std::string_view text);

// A document's UTF-8 text as the editor holds it: every line end (U+2029,
// which the editor takes for one, included) a line feed.
QString editorText(std::string_view text);

// The editor's text back in the document's form, every line feed written as
// `lineEnd`.
std::string documentText(const QString& editorText, LineEnd lineEnd);

// Which line end each of the editor's lines had in the document, so that an
// edit changes only the line ends it touched: the line ends of a file that
// mixes them stay as they were, and new lines take the file's most common one.
class LineEndMap {
 public:
  // Takes the document's text as it now is; returns the editor's text for it.
  QString load(std::string_view documentText);
  // Whether `documentText` is what the map last loaded or gave.
  bool holds(std::string_view documentText) const { return documentText == document_; }
  // The document's text for the editor's new text. The lines before and after
  // the changed stretch keep their line ends; line ends in it are new. Where
  // the editor is back at the text last loaded, that text is given exactly.
  const std::string& update(const QString& editorText);

 private:
  std::string document_;
  QString shown_;
  std::vector<LineEnd> ends_;
  LineEnd newLineEnd_ = LineEnd::lf;
  // The text as loaded, for an editor undone back to it.
  std::string loaded_;
  QString loadedShown_;
  std::vector<LineEnd> loadedEnds_;
};

}  // namespace velto
