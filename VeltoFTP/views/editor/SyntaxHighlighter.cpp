#include "views/editor/SyntaxHighlighter.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <algorithm>
#include <limits>
#include <utility>

#include "views/common/EmojiText.h"

namespace velto {

const QFont& editorFont() {
  static const QFont font = [] {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSize(13);
    fixed.setWeight(QFont::Normal);
    return fixed;
  }();
  return font;
}

SyntaxHighlighter::SyntaxHighlighter(QTextDocument* document, QString fileExtension)
    : QSyntaxHighlighter(static_cast<QObject*>(document)), extension_(std::move(fileExtension)) {
  // Connected before the highlighter's own reaction to a change, so that the
  // blocks it paints at once already see the new runs.
  connect(document, &QTextDocument::contentsChange, this, &SyntaxHighlighter::noteChange);
  setDocument(document);
  // The repaint waits for the next turn of the event loop: painting from
  // inside the document's change signals would run into the highlighter's own
  // painting of the edited block.
  connect(document, &QTextDocument::contentsChanged, this, &SyntaxHighlighter::repaintChangedBlocks,
          Qt::QueuedConnection);
  ensureCurrent();
  painted_ = spans_;
}

// The base class clears its formats on the way out, which reports changes
// that must no longer reach this part of the object.
SyntaxHighlighter::~SyntaxHighlighter() {
  if (document()) disconnect(document(), nullptr, this, nullptr);
}

const std::vector<ColouredSpan>& SyntaxHighlighter::spans() {
  ensureCurrent();
  return spans_;
}

void SyntaxHighlighter::noteChange(int position, int removed, int added) {
  // Painting a block reports a change of the same length over its text;
  // only a change of the characters counts.
  if (removed == added && position >= 0 && position + added <= text_.size()) {
    bool same = true;
    for (int i = 0; same && i < added; ++i) {
      QChar c = document()->characterAt(position + i);
      same = (c == QChar::ParagraphSeparator ? QChar(u'\n') : c) == text_[position + i];
    }
    if (same) return;
  }
  stale_ = true;
  ++editsSincePaint_;
  lastEdit_ = {position, removed, added};
}

void SyntaxHighlighter::ensureCurrent() {
  if (!stale_ || !document()) return;
  stale_ = false;
  // Blocks are separated by U+2029 in the document; the colouring reads line
  // feeds. Both are one unit, so positions agree.
  text_ = document()->toRawText();
  text_.replace(QChar::ParagraphSeparator, u'\n');
  spans_ = highlightSyntax(text_, extension_);
}

void SyntaxHighlighter::repaintChangedBlocks() {
  // A change of formats alone (repainting reports those) needs nothing.
  if (editsSincePaint_ == 0 || !document()) return;
  ensureCurrent();
  const std::vector<ColouredSpan>& now = spans_;
  const std::vector<ColouredSpan> before = std::exchange(painted_, spans_);
  // Runs after one edit moved by its length; after several, all count as changed.
  const Edit edit = editsSincePaint_ == 1 ? lastEdit_ : Edit{0, std::numeric_limits<qsizetype>::max() / 4, 0};
  auto sameTail = [&](const ColouredSpan& old, const ColouredSpan& current) {
    if (old.start < edit.position + edit.removed) return false;
    return old.length == current.length && old.colour == current.colour &&
           old.start - edit.removed + edit.added == current.start;
  };
  size_t head = 0;
  while (head < before.size() && head < now.size() && before[head] == now[head] &&
         before[head].start + before[head].length <= edit.position)
    ++head;
  size_t tail = 0;
  while (tail < before.size() - head && tail < now.size() - head &&
         sameTail(before[before.size() - 1 - tail], now[now.size() - 1 - tail]))
    ++tail;
  editsSincePaint_ = 0;
  // The changed stretch of the new text: the differing runs of both sides
  // (the old ones moved to new positions) and the edit itself.
  qsizetype from = edit.position;
  qsizetype to = edit.position + edit.added;
  auto widen = [&](qsizetype start, qsizetype end) {
    from = std::min(from, start);
    to = std::max(to, end);
  };
  for (size_t i = head; i < now.size() - tail; ++i) widen(now[i].start, now[i].start + now[i].length);
  for (size_t i = head; i < before.size() - tail; ++i) {
    qsizetype start = before[i].start, end = before[i].start + before[i].length;
    if (start >= edit.position + edit.removed) {
      start += edit.added - edit.removed;
      end += edit.added - edit.removed;
    } else if (end > edit.position) {
      end = std::max(edit.position, end + edit.added - edit.removed);
    }
    widen(start, end);
  }
  if (head == now.size() - tail && head == before.size() - tail) return;  // only the edited blocks changed
  from = std::max<qsizetype>(from, 0);
  for (QTextBlock block = document()->findBlock(static_cast<int>(from)); block.isValid(); block = block.next()) {
    if (block.position() > to) break;
    rehighlightBlock(block);
  }
}

void SyntaxHighlighter::highlightBlock(const QString& text) {
  ensureCurrent();
  const qsizetype start = currentBlock().position();
  const qsizetype end = start + text.size();
  auto first = std::partition_point(spans_.begin(), spans_.end(),
                                    [start](const ColouredSpan& span) { return span.start + span.length <= start; });
  const QColor base = QGuiApplication::palette().color(QPalette::Text);
  for (auto span = first; span != spans_.end() && span->start < end; ++span) {
    qsizetype from = std::max(span->start, start);
    qsizetype to = std::min(span->start + span->length, end);
    QTextCharFormat format;
    format.setForeground(syntaxColour(span->colour, base));
    setFormat(static_cast<int>(from - start), static_cast<int>(to - from), format);
  }
  // Emoji sequences in the emoji font, over whatever colour they have.
  for (const QTextLayout::FormatRange& emoji : emojiFormats(text)) {
    for (int i = emoji.start; i < emoji.start + emoji.length; ++i) {
      QTextCharFormat merged = format(i);
      merged.merge(emoji.format);
      setFormat(i, 1, merged);
    }
  }
}

}  // namespace velto
