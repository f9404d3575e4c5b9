/*
 * Converts between a document's UTF-8 text, which may mix line ends, and the editor's text, which
 * has line feeds only. LineEndMap keeps one entry in ends_ for each line feed in shown_, in order:
 * load fills the list, and update compares the editor's new text with shown_, replaces the entries
 * of the changed stretch and writes the document anew from the list. load has to run first for
 * each new document text, since update measures every edit against the text seen last.
 */
#include "views/editor/LineEnds.h"

#include <algorithm>

namespace velto {

namespace {

constexpr char16_t paragraphSeparator = u'\u2029';

// The arrays are static because the returned view does not own its characters.
QStringView spelling(LineEnd end) {
  static const char16_t crlf[] = u"\r\n";
  static const char16_t lf[] = u"\n";
  static const char16_t cr[] = u"\r";
  static const char16_t paragraph[] = {paragraphSeparator, 0};
  switch (end) {
    case LineEnd::crlf:
      return QStringView(crlf, 2);
    case LineEnd::cr:
      return QStringView(cr, 1);
    case LineEnd::paragraphSeparator:
      return QStringView(paragraph, 1);
    case LineEnd::lf:
      break;
  }
  return QStringView(lf, 1);
}

}  // namespace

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
  // CRLF wins a tie with CR but not one with LF: two CRLF, two CR and one LF give CRLF, while two
  // CRLF and two LF give LF. U+2029 is not counted.
  if (crlf > lf && crlf >= cr) return LineEnd::crlf;
  if (cr > lf && cr > crlf) return LineEnd::cr;
  return LineEnd::lf;
}

QString editorText(std::string_view text) {
  QString result = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The pairs go first; otherwise the lone CR rule would turn each "\r\n" into two line feeds.
  result.replace(u"\r\n"_qs, u"\n"_qs);
  result.replace(u'\r', u'\n');
  result.replace(QChar(paragraphSeparator), u'\n');
  return result;
}

std::string documentText(const QString& editorText, LineEnd lineEnd) {
  QString text = editorText;
  if (lineEnd != LineEnd::lf) text.replace(u'\n', spelling(lineEnd).toString());
  return text.toStdString();
}

// For "a\r\nb\rc" the editor gets "a\nb\nc", ends_ becomes CRLF, CR, and new lines take CRLF.
QString LineEndMap::load(std::string_view documentText) {
  QString text = QString::fromUtf8(documentText.data(), static_cast<qsizetype>(documentText.size()));
  QString shown;
  shown.reserve(text.size());
  std::vector<LineEnd> ends;
  for (qsizetype i = 0; i < text.size(); ++i) {
    char16_t c = text[i].unicode();
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      ends.push_back(LineEnd::crlf);
      ++i;
    } else if (c == u'\r') {
      ends.push_back(LineEnd::cr);
    } else if (c == u'\n') {
      ends.push_back(LineEnd::lf);
    } else if (c == paragraphSeparator) {
      ends.push_back(LineEnd::paragraphSeparator);
    } else {
      shown.append(text[i]);
      continue;
    }
    shown.append(u'\n');
  }
  // Keeps the bytes as given and not the decoded text encoded again, so a text without edits comes
  // back byte for byte.
  document_.assign(documentText);
  loaded_ = document_;
  shown_ = shown;
  loadedShown_ = shown;
  ends_ = ends;
  loadedEnds_ = std::move(ends);
  newLineEnd_ = dominantLineEnd(documentText);
  return shown;
}

const std::string& LineEndMap::update(const QString& editorText) {
  if (editorText == shown_) return document_;
  if (editorText == loadedShown_) {
    // Undone back to the text as loaded: its own bytes, whichever line ends
    // the edits on the way removed and typed again.
    document_ = loaded_;
    shown_ = loadedShown_;
    ends_ = loadedEnds_;
    return document_;
  }
  // The changed stretch: what lies between the longest common start and the
  // longest common end of the old and the new text.
  const qsizetype oldSize = shown_.size(), newSize = editorText.size();
  // The common end may use only what the common start left over, so the two never overlap: from
  // "aa" to "aaa" the start takes 2, the end 0, and one character counts as added.
  const qsizetype limit = std::min(oldSize, newSize);
  qsizetype prefix = 0;
  while (prefix < limit && shown_[prefix] == editorText[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < limit - prefix && shown_[oldSize - 1 - suffix] == editorText[newSize - 1 - suffix]) ++suffix;
  // The number of line feeds before the change is also the index of the first entry to replace.
  // Going from "a\nb\nc" to "a\nb\nx\nc" gives before 2, removed 0 and added 1, so the first two
  // entries stay and one new entry follows them.
  auto before = static_cast<size_t>(QStringView(shown_).first(prefix).count(u'\n'));
  auto removed = static_cast<size_t>(QStringView(shown_).sliced(prefix, oldSize - prefix - suffix).count(u'\n'));
  auto added = static_cast<size_t>(QStringView(editorText).sliced(prefix, newSize - prefix - suffix).count(u'\n'));
  // Both counts are held to the list's size so that the iterators below stay in range.
  before = std::min(before, ends_.size());
  removed = std::min(removed, ends_.size() - before);
  ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(before),
              ends_.begin() + static_cast<std::ptrdiff_t>(before + removed));
  ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(before), added, newLineEnd_);
  shown_ = editorText;

  QString text;
  text.reserve(editorText.size() + static_cast<qsizetype>(ends_.size()));
  size_t line = 0;
  qsizetype from = 0;
  for (qsizetype at = editorText.indexOf(u'\n'); at >= 0; at = editorText.indexOf(u'\n', from)) {
    text.append(QStringView(editorText).sliced(from, at - from));
    text.append(spelling(line < ends_.size() ? ends_[line] : newLineEnd_));
    ++line;
    from = at + 1;
  }
  text.append(QStringView(editorText).sliced(from));
  // Leaves exactly one entry for each line feed, which the next update counts on.
  ends_.resize(line, newLineEnd_);
  document_ = text.toStdString();
  return document_;
}

}  // namespace velto
