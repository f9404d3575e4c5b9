#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeAlerts.h"
#include "QtEventLoop.h"
#include "TabHosts.h"
#include "ViewTestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/diff/DiffRow.h"
#include "state/session/EditorDocument.h"
#include "views/compare/DiffView.h"
#include "views/editor/EditorView.h"
#include "views/editor/SyntaxHighlighter.h"

using namespace velto;
using namespace velto::test;

namespace {

// The colour emoji font the project's scripts install for the tests.
const QString emojiFamily = QStringLiteral("Noto Color Emoji");

// Sequences that a font draws as one picture: joined by U+200D, with an
// emoji-style variation selector, a flag, a skin tone, a keycap, and one
// code point that is an emoji by itself.
struct Sequence {
  const char* label;
  QString text;
};
const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> all{
      {"technologist", QString::fromUtf8("\U0001F469\u200D\U0001F4BB")},
      {"rainbow flag", QString::fromUtf8("\U0001F3F3\uFE0F\u200D\U0001F308")},
      {"new button", QString::fromUtf8("\U0001F195")},
      {"red heart", QString::fromUtf8("\u2764\uFE0F")},
      {"flag of Germany", QString::fromUtf8("\U0001F1E9\U0001F1EA")},
      {"thumbs up, medium skin", QString::fromUtf8("\U0001F44D\U0001F3FD")},
      {"keycap one", QString::fromUtf8("1\uFE0F\u20E3")},
      {"family", QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
  };
  return all;
}

// The sequence shaped whole, in the emoji font alone, at the size of `font`:
// what one-glyph shaping draws.
QTextLayout* wholeLayout(const QString& text, const QFont& font) {
  QFont emoji = font;
  emoji.setFamilies({emojiFamily});
  emoji.setStyleStrategy(QFont::NoFontMerging);
  auto* layout = new QTextLayout(text, emoji);
  layout->beginLayout();
  layout->createLine().setLineWidth(1000);
  layout->endLayout();
  return layout;
}

// Every glyph a layout draws for [from, from + length), with its font.
struct Glyph {
  QString family;
  quint32 index;
  bool operator==(const Glyph&) const = default;
  friend void PrintTo(const Glyph& glyph, std::ostream* out) {
    *out << glyph.family.toStdString() << " #" << glyph.index;
  }
};
std::vector<Glyph> glyphsOf(const QTextLayout& layout, int from = -1, int length = -1) {
  std::vector<Glyph> glyphs;
  for (const QGlyphRun& run : layout.glyphRuns(from, length))
    for (quint32 index : run.glyphIndexes()) glyphs.push_back({run.rawFont().familyName(), index});
  return glyphs;
}

// The part of `image` that differs from `background`, cut to its bounding box.
QImage ink(const QImage& image, QRgb background) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != background) box |= QRect(x, y, 1, 1);
  return image.copy(box);
}

// How far two images of the same size are apart: the mean difference of their channels, 0 to 255.
double distance(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
    }
  return sum / (3.0 * a.width() * a.height());
}

// Shows the sheet at 900 x 600 until its row `last` is laid out.
void showUpTo(DiffView& view, int last) {
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(runUntil([&] { return view.display() == DiffView::Display::rows; }));
  QListView* list = view.rowsView();
  ASSERT_TRUE(runUntil([&] { return list->visualRect(list->model()->index(last, 0)).height() > 0; }));
  QApplication::processEvents();
}

}  // namespace

TEST(JoinedEmoji, TheDiffSheetDrawsEachSequenceAsOneGlyph) {
  ASSERT_TRUE(QFontDatabase::hasFamily(emojiFamily)) << "the test scripts install fonts-noto-color-emoji";
  std::vector<DiffRow> rows;
  int64_t number = 0;
  for (const auto& sequence : sequences()) {
    DiffRow row;
    row.kind = DiffRow::Kind::same;
    row.leftNumber = row.rightNumber = ++number;
    row.left = row.right = sequence.text.toStdString();
    rows.push_back(row);
  }
  // A line of text around a sequence stays one line, numbered alike on both sides.
  DiffRow mixed;
  mixed.kind = DiffRow::Kind::changed;
  mixed.leftNumber = mixed.rightNumber = ++number;
  mixed.left =
      QString::fromUtf8("owner = \"\U0001F469\u200D\U0001F4BB\" # was \U0001F3F3\uFE0F\u200D\U0001F308").toStdString();
  mixed.right = QString::fromUtf8("owner = \"\U0001F468\u200D\U0001F469\u200D\U0001F467\" # \U0001F195").toStdString();
  rows.push_back(mixed);
  DiffView view("Current: emoji.txt", "Incoming: emoji.txt",
                [rows]() -> tasks::Async<std::vector<DiffRow>> { co_return rows; });
  const int last = static_cast<int>(rows.size()) - 1;
  ASSERT_NO_FATAL_FAILURE(showUpTo(view, last));
  QListView* list = view.rowsView();
  screenshot(&view, "diff-joined-emoji");
  const QImage drawn = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

  for (int i = 0; i < static_cast<int>(sequences().size()); ++i) {
    const Sequence& sequence = sequences()[i];
    SCOPED_TRACE(sequence.label);
    std::unique_ptr<QTextLayout> whole(wholeLayout(sequence.text, DiffView::lineFont()));
    ASSERT_EQ(glyphsOf(*whole).size(), 1u) << "the emoji font joins the sequence";
    const QRect row = list->visualRect(list->model()->index(i, 0));
    const int half = (row.width() - 1) / 2;
    for (int side = 0; side < 2; ++side) {
      SCOPED_TRACE(side == 0 ? "left" : "right");
      // The half's text area, from its inset to the divider or the edge.
      const int left = row.left() + (side == 0 ? 0 : half + 1) + DiffView::textInset;
      const QRect area(left, row.top(), (side == 0 ? row.left() + half : row.right()) - left, row.height());
      const QImage text = drawn.copy(area);
      const QRgb background = text.pixel(text.width() - 1, text.height() - 1);
      QImage reference(area.size(), QImage::Format_RGB32);
      reference.fill(background);
      {
        QPainter painter(&reference);
        whole->draw(&painter, QPointF(0, 1));
      }
      const QImage shown = ink(text, background);
      const QImage expected = ink(reference, background);
      ASSERT_FALSE(expected.isNull());
      // Parts drawn side by side, or a box and a monochrome stand-in, are wider and of other colours.
      EXPECT_LE(std::abs(shown.width() - expected.width()), 1) << shown.width() << " vs " << expected.width();
      EXPECT_LE(std::abs(shown.height() - expected.height()), 1) << shown.height() << " vs " << expected.height();
      const QSize common = shown.size().boundedTo(expected.size());
      EXPECT_LT(distance(shown.copy(QRect(QPoint(), common)), expected.copy(QRect(QPoint(), common))), 24);
    }
  }
  // The line around the sequences keeps its row: one row per line on both sides.
  EXPECT_EQ(list->model()->rowCount(), static_cast<int>(rows.size()));
}

// A row of emoji is as tall as a row of text, line for line: the emoji
// font's own ascent and descent are smaller than the line font's, and a line
// laid out by them alone left the row lower than the line number beside it.
// The pictures show whole in tinted rows, where the next row's fill would
// cover what runs over.
TEST(JoinedEmoji, DiffRowsOfEmojiAreAsTallAsRowsOfText) {
  ASSERT_TRUE(QFontDatabase::hasFamily(emojiFamily)) << "the test scripts install fonts-noto-color-emoji";
  auto changed = [](int64_t number, const QString& text) {
    DiffRow row;
    row.kind = DiffRow::Kind::changed;
    row.leftNumber = row.rightNumber = number;
    row.left = row.right = text.toStdString();
    return row;
  };
  // One line of text, each sequence on a line of its own, then a line of them that wraps.
  std::vector<DiffRow> rows{changed(1, "plain text")};
  for (const auto& sequence : sequences())
    rows.push_back(changed(static_cast<int64_t>(rows.size()) + 1, sequence.text));
  const QString many = sequences().front().text.repeated(60);
  rows.push_back(changed(static_cast<int64_t>(rows.size()) + 1, many));
  DiffView view("Current: emoji.txt", "Incoming: emoji.txt",
                [rows]() -> tasks::Async<std::vector<DiffRow>> { co_return rows; });
  const int last = static_cast<int>(rows.size()) - 1;
  ASSERT_NO_FATAL_FAILURE(showUpTo(view, last));
  QListView* list = view.rowsView();
  screenshot(&view, "diff-emoji-rows");
  const QImage drawn = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect text = list->visualRect(list->model()->index(0, 0));
  ASSERT_GT(text.height(), 0);

  for (int i = 0; i < static_cast<int>(sequences().size()); ++i) {
    const Sequence& sequence = sequences()[i];
    SCOPED_TRACE(sequence.label);
    const QRect row = list->visualRect(list->model()->index(i + 1, 0));
    EXPECT_GE(row.height(), text.height());
    // The picture shows whole in its tinted half, none of it covered by the next row.
    std::unique_ptr<QTextLayout> whole(wholeLayout(sequence.text, DiffView::lineFont()));
    const int left = row.left() + DiffView::textInset;
    const QRect area(left, row.top(), row.left() + (row.width() - 1) / 2 - left, row.height());
    const QImage half = drawn.copy(area);
    const QRgb background = half.pixel(half.width() - 1, half.height() - 1);
    QImage reference(area.width(), area.height() * 2, QImage::Format_RGB32);
    reference.fill(background);
    {
      QPainter painter(&reference);
      whole->draw(&painter, QPointF(0, area.height() / 2));
    }
    EXPECT_EQ(ink(half, background).height(), ink(reference, background).height());
  }

  // The wrapped line: as many text lines high as it has lines.
  const QRect wrapped = list->visualRect(list->model()->index(last, 0));
  QFont emoji = DiffView::lineFont();
  emoji.setFamilies({emojiFamily});
  emoji.setStyleStrategy(QFont::NoFontMerging);
  QTextLayout layout(many, emoji);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  const int width = (wrapped.width() - 1) / 2 - DiffView::textInset - 6;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
  }
  layout.endLayout();
  ASSERT_GT(layout.lineCount(), 1) << "the line wraps";
  EXPECT_GE(wrapped.height(), layout.lineCount() * (text.height() - 2) + 2) << layout.lineCount() << " lines";
}

TEST(JoinedEmoji, TheEditorShapesEachSequenceAsOneGlyph) {
  ASSERT_TRUE(QFontDatabase::hasFamily(emojiFamily)) << "the test scripts install fonts-noto-color-emoji";
  ScratchDir dir("joined-emoji");
  // Each sequence between text, and coloured: inside a string of a Python file.
  std::string text;
  for (const auto& sequence : sequences()) text += "label = \"" + sequence.text.toStdString() + "\"  # ok\n";
  writeFile(dir / "emoji.py", text);
  auto pane = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(dir.str()), false, "Local", dir.str());
  await([pane] { return pane->reload(); });
  auto document = std::make_shared<EditorDocument>(listedItem(*pane, "emoji.py"), pane, std::make_shared<FakeAlerts>());
  EditorView view(document);
  view.resize(600, 400);
  view.show();
  await([document] { return document->load(); });
  ASSERT_EQ(view.content(), EditorView::Content::editor);
  CodeEditor* editor = view.codeEditor();
  QApplication::processEvents();
  screenshot(&view, "editor-joined-emoji");

  const int start = static_cast<int>(QStringLiteral("label = \"").size());
  for (int i = 0; i < static_cast<int>(sequences().size()); ++i) {
    const Sequence& sequence = sequences()[i];
    SCOPED_TRACE(sequence.label);
    const QTextBlock block = editor->document()->findBlockByNumber(i);
    ASSERT_TRUE(block.isValid());
    ASSERT_EQ(block.text().mid(start, sequence.text.size()), sequence.text);
    std::unique_ptr<QTextLayout> whole(wholeLayout(sequence.text, editorFont()));
    const std::vector<Glyph> expected = glyphsOf(*whole);
    ASSERT_EQ(expected.size(), 1u) << "the emoji font joins the sequence";
    // What the editor draws for the sequence, as laid out for the screen.
    EXPECT_EQ(glyphsOf(*block.layout(), start, static_cast<int>(sequence.text.size())), expected);
    // The text around it stays in the editor's font.
    const auto after = glyphsOf(*block.layout(), start + static_cast<int>(sequence.text.size()) + 1, 2);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().family, QFontInfo(editorFont()).family());
  }
}
