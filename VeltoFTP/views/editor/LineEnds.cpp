#include "views/editor/LineEnds.h"

namespace velto {

LineEnd dominantLineEnd(std::string_view text) {
  size_t lf = 0, crlf = 0, cr = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') {
        ++crlf;
        ++i;
      } else {
        ++cr;
      }
    } else if (text[i] == '\n') {
      ++lf;
    }
  }
  if (crlf > lf && crlf >= cr) return LineEnd::crlf;
  if (cr > lf && cr > crlf) return LineEnd::cr;
  return LineEnd::lf;
}

QString editorText(std::string_view text) {
  QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  result.replace(u"\r\n"_qs, u"\n"_qs);
  result.replace(u'\r', u'\n');
  return result;
}

std::string documentText(const QString& editorText, LineEnd lineEnd) {
  QString text = editorText;
  if (lineEnd == LineEnd::crlf)
    text.replace(u'\n', u"\r\n"_qs);
  else if (lineEnd == LineEnd::cr)
    text.replace(u'\n', u'\r');
  return text.toStdString();
}

}  // namespace velto
