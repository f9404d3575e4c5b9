#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <string>

#include "views/editor/SyntaxHighlighter.h"

using namespace velto;

namespace {

// The painted colour of every character, as marks: '.' base, 'p' purple,
// 'k' pink, 'o' orange, 'g' green; blocks separated by '|'.
std::string painted(const QTextDocument& document) {
  const QColor base = QGuiApplication::palette().color(QPalette::Text);
  std::string marks;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block != document.begin()) marks += '|';
    std::string line(static_cast<size_t>(block.length() - 1), '.');
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      QColor colour = range.format.foreground().color();
      char mark = '.';
      for (auto [c, m] : {std::pair{SyntaxColour::purple, 'p'}, std::pair{SyntaxColour::pink, 'k'},
                          std::pair{SyntaxColour::orange, 'o'}, std::pair{SyntaxColour::green, 'g'}})
        if (colour == syntaxColour(c, base)) mark = m;
      for (int i = range.start; i < range.start + range.length && i < static_cast<int>(line.size()); ++i)
        line[static_cast<size_t>(i)] = mark;
    }
    marks += line;
  }
  return marks;
}

// A document laid out as the editor's is, painted once as on the first turn
// of the event loop.
struct Editor {
  QTextDocument document;
  SyntaxHighlighter highlighter;
  Editor(const QString& text, const QString& extension) : document(text), highlighter(layOut(document), extension) {
    QCoreApplication::processEvents();
  }
  static QTextDocument* layOut(QTextDocument& document) {
    document.setDocumentLayout(new QPlainTextDocumentLayout(&document));
    return &document;
  }
};

void type(QTextDocument& document, int position, const QString& text) {
  QTextCursor cursor(&document);
  cursor.setPosition(position);
  cursor.insertText(text);
  QCoreApplication::processEvents();
}

void erase(QTextDocument& document, int position, int count) {
  QTextCursor cursor(&document);
  cursor.setPosition(position);
  cursor.setPosition(position + count, QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
  QCoreApplication::processEvents();
}

}  // namespace

TEST(SyntaxHighlighter, PaintsTheRunsOfTheWholeText) {
  Editor editor("x = 1 # note\nif y:\n  'a'", "py");
  QTextDocument& document = editor.document;
  EXPECT_EQ(painted(document), "....pggggggg|kk...|..ooo");
}

TEST(SyntaxHighlighter, AnEditRepaintsEveryBlockItChanges) {
  Editor editor("a /* b\nc\nd 1\ne 2", "c");
  QTextDocument& document = editor.document;
  EXPECT_EQ(painted(document), "......|.|..p|..p");

  // Closing the comment at the end of the third line colours the lines above.
  type(document, 12, " */");
  EXPECT_EQ(painted(document), "..gggg|g|gggggg|..p");

  // Opening another one above it moves nothing else.
  type(document, 0, "/**/");
  EXPECT_EQ(painted(document), "gggg..gggg|g|gggggg|..p");

  // Removing the closing again takes the green back everywhere.
  erase(document, 16, 3);
  EXPECT_EQ(painted(document), "gggg......|.|..p|..p");

  // Several edits in one undo step count too.
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  cursor.setPosition(0);
  cursor.insertText("if ");
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(" */");
  cursor.endEditBlock();
  QCoreApplication::processEvents();
  EXPECT_EQ(painted(document), "kk.gggg..gggg|g|ggg|gggggg");
}

TEST(SyntaxHighlighter, LeavesPlainFilesPlain) {
  Editor editor("if 1 // x", "txt");
  EXPECT_EQ(painted(editor.document), ".........");
  EXPECT_TRUE(editor.highlighter.spans().empty());
}
