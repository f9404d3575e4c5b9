#pragma once
#include <QString>
#include <string>
#include <string_view>

namespace velto {

// The editor shows lines separated by line feeds; a document keeps its file's
// text as it is. These convert at the editor's boundary only, so a file
// opened and saved without edits keeps its bytes.
enum class LineEnd { lf, crlf, cr };

// The line end most lines of `text` use ("\r\n", a lone "\n" or a lone "\r");
// line feeds when there is none or on a tie.
LineEnd dominantLineEnd(std::string_view text);

// A document's UTF-8 text as the editor holds it: every line end a line feed.
QString editorText(std::string_view text);

// The editor's text back in the document's form, every line feed written as
// `lineEnd`.
std::string documentText(const QString& editorText, LineEnd lineEnd);

}  // namespace velto
