#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeAlerts.h"
#include "TabHosts.h"
#include "ViewTestSupport.h"
#include "clients/LocalFileSystem.h"
#include "state/session/EditorDocument.h"
#include "views/editor/EditorView.h"
#include "views/editor/LineEnds.h"
#include "views/editor/SyntaxHighlighter.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<FilePane> localPane(const ScratchDir& dir) {
  auto pane = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(dir.str()), false, "Local", dir.str());
  await([pane] { return pane->reload(); });
  return pane;
}

// A view on a new document of `name`, loaded the way the workspace loads it.
struct OpenEditor {
  std::shared_ptr<EditorDocument> document;
  std::unique_ptr<EditorView> view;
  OpenEditor(const std::shared_ptr<FilePane>& pane, const std::string& name,
             std::shared_ptr<AlertPresenter> alerts = std::make_shared<FakeAlerts>()) {
    // A missing file fails the test here (listedItem throws) rather than crashing it.
    const FileItem& item = listedItem(*pane, name);
    document = std::make_shared<EditorDocument>(item, pane, std::move(alerts));
    view = std::make_unique<EditorView>(document);
    view->resize(600, 400);
    EXPECT_EQ(view->content(), EditorView::Content::loading);
    EXPECT_FALSE(view->saveButton()->isEnabled());
    await([document = document] { return document->load(); });
  }
};

void typeAt(CodeEditor* editor, int position, const QString& text) {
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(position);
  editor->setTextCursor(cursor);
  QTest::keyClicks(editor, text);
}

}  // namespace

TEST(LineEnds, ConvertOnlyAtTheEditorsBoundary) {
  struct Case {
    std::string text;
    LineEnd dominant;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", LineEnd::crlf},    {"a\nb\n", LineEnd::lf},   {"a\rb\r", LineEnd::cr}, {"a", LineEnd::lf},
      {"a\r\nb\nc\r\n", LineEnd::crlf}, {"a\r\nb\n", LineEnd::lf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dominantLineEnd(c.text), c.dominant);
    EXPECT_FALSE(editorText(c.text).contains(u'\r'));
  }
  EXPECT_EQ(documentText(editorText("a\r\nb\r\n"), LineEnd::crlf), "a\r\nb\r\n");
  EXPECT_EQ(documentText(editorText("a\rb"), LineEnd::cr), "a\rb");
  EXPECT_EQ(documentText(u"x\u00a0y\n"_qs, LineEnd::lf), "x\xc2\xa0y\n");
}

TEST(EditorView, FollowsTheDocumentFromLoadToSave) {
  ScratchDir dir("editor-view");
  const std::string bytes = "a = 1\r\nb = \"x\"\r\n";
  writeFile(dir / "x.PY", bytes);
  auto pane = localPane(dir);
  OpenEditor open(pane, "x.PY");
  EditorView& view = *open.view;
  CodeEditor* editor = view.codeEditor();

  // Loaded: the editor with lines ending in line feeds, coloured as py; Save off.
  EXPECT_EQ(view.content(), EditorView::Content::editor);
  EXPECT_EQ(editor->text(), "a = 1\nb = \"x\"\n");
  EXPECT_FALSE(view.saveButton()->isEnabled());
  EXPECT_FALSE(view.savingSpinner()->isVisibleTo(&view));
  EXPECT_EQ(shownToolTip(view.pathLabel()->toolTip()), QString::fromStdString((dir / "x.PY").string()));
  EXPECT_FALSE(editor->highlighter()->spans().empty());
  EXPECT_NE(view.findChild<QLabel*>("laptopcomputer"), nullptr);

  // One character: the document holds it with the file's own line ends, and
  // the caret stays after it (the text came back equal and was left alone).
  typeAt(editor, 0, "c");
  EXPECT_EQ(open.document->text(), "ca = 1\r\nb = \"x\"\r\n");
  EXPECT_TRUE(view.saveButton()->isEnabled());
  EXPECT_EQ(editor->textCursor().position(), 1);
  EXPECT_TRUE(editor->document()->isUndoAvailable());

  // Undone back to the saved text: clean again.
  editor->undo();
  EXPECT_EQ(open.document->text(), bytes);
  EXPECT_FALSE(view.saveButton()->isEnabled());

  // A document text the editor already shows (other line ends only) keeps
  // the caret where it is.
  typeAt(editor, 5, "2");
  QTextCursor cursor = editor->textCursor();
  cursor.setPosition(3);
  editor->setTextCursor(cursor);
  open.document->setText("a = 12\nb = \"x\"\n");
  EXPECT_EQ(editor->textCursor().position(), 3);

  // Save: spinner and Save off while it runs, then clean; the file has the edit.
  open.document->setText("a = 12\r\nb = \"x\"\r\n");
  EXPECT_TRUE(view.saveButton()->isEnabled());
  struct Seen {
    bool saving, saveEnabled, spinner;
  };
  std::vector<Seen> seen;
  QObject::connect(open.document.get(), &EditorDocument::isSavingChanged, &view, [&] {
    seen.push_back(
        {open.document->isSaving(), view.saveButton()->isEnabled(), view.savingSpinner()->isVisibleTo(&view)});
  });
  view.saveButton()->click();
  EXPECT_TRUE(runUntil([&] { return seen.size() == 2; }));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].saving && !seen[0].saveEnabled && seen[0].spinner);
  EXPECT_FALSE(seen[1].saving);
  EXPECT_FALSE(view.saveButton()->isEnabled());
  EXPECT_FALSE(view.savingSpinner()->isVisibleTo(&view));
  EXPECT_EQ(readFile(dir / "x.PY"), "a = 12\r\nb = \"x\"\r\n");
}

TEST(EditorView, ShowsWhyAFileCantBeOpened) {
  ScratchDir dir("editor-view-binary");
  writeFile(dir / "image.bin", std::string("PNG\0\0\1", 6));
  auto pane = localPane(dir);
  OpenEditor open(pane, "image.bin");
  EXPECT_EQ(open.view->content(), EditorView::Content::failed);
  EXPECT_EQ(open.view->errorLabel()->text().toStdString(), EditorDocument::binaryMessage);
  EXPECT_FALSE(open.view->saveButton()->isEnabled());
  screenshot(open.view.get(), "editor-failed");
}

// A path that looks like markup shows as written in the header's tool tip.
TEST(EditorView, ThePathToolTipIsPlainText) {
  ScratchDir dir("editor-view-markup");
  writeFile(dir / "<b>bold<b> & co.txt", "text");
  auto pane = localPane(dir);
  OpenEditor open(pane, "<b>bold<b> & co.txt");
  EXPECT_EQ(shownToolTip(open.view->pathLabel()->toolTip()),
            QString::fromStdString((dir / "<b>bold<b> & co.txt").string()));
}

// On the real SSH server: a CRLF file opened, edited, undone and saved is the
// same bytes on the server; an edit saved changes only what was typed.
TEST(EditorView, KeepsTheServersLineEnds) {
  TabHost host = sshdHost();
  ServerFolder folder(host.root, host.owner, "editor-view");
  const std::string bytes = "first\r\nsecond \xc3\xa9\r\n\r\nlast";
  writeFile(folder.path() / "notes.txt", bytes);
  giveTo(host.owner, folder.path());
  auto pane = serverPane(host, host.serverPath(folder.path()));
  OpenEditor open(pane, "notes.txt");
  EXPECT_NE(open.view->findChild<QLabel*>("server.rack"), nullptr);
  CodeEditor* editor = open.view->codeEditor();

  typeAt(editor, 5, "!");
  editor->undo();
  EXPECT_TRUE(await([document = open.document] { return document->save(); }));
  EXPECT_EQ(readFile(folder.path() / "notes.txt"), bytes);

  typeAt(editor, 5, "!");
  open.view->saveButton()->click();
  EXPECT_TRUE(runUntil([&] { return !open.document->isSaving() && !open.document->isDirty(); }));
  EXPECT_EQ(readFile(folder.path() / "notes.txt"), "first!\r\nsecond \xc3\xa9\r\n\r\nlast");
}

// A file with mixed line ends (CRLF, LF, a lone CR, U+2029): an edit changes
// only what was typed, a new line takes the file's most common line end, and
// undoing back to the loaded text leaves the document as loaded (not dirty),
// even after a line end was deleted and restored.
TEST(EditorView, EditsKeepTheLineEndsTheyDidNotTouch) {
  ScratchDir dir("editor-view-mixed");
  const std::string bytes =
      "one\r\ntwo\nthree\rfour\xe2\x80\xa9"
      "five\r\nsix";
  writeFile(dir / "mixed.txt", bytes);
  auto pane = localPane(dir);
  OpenEditor open(pane, "mixed.txt");
  CodeEditor* editor = open.view->codeEditor();
  ASSERT_EQ(editor->text(), "one\ntwo\nthree\nfour\nfive\nsix");
  EXPECT_FALSE(open.document->isDirty());

  struct Case {
    const char* what;
    std::function<void()> edit;
    std::string expected;
  } cases[] = {
      {"a character typed", [&] { typeAt(editor, 5, "!"); },
       "one\r\nt!wo\nthree\rfour\xe2\x80\xa9"
       "five\r\nsix"},
      {"a new line",
       [&] {
         typeAt(editor, 2, "");
         QTest::keyClick(editor, Qt::Key_Return);
       },
       "on\r\ne\r\ntwo\nthree\rfour\xe2\x80\xa9"
       "five\r\nsix"},
      {"a lone CR joined away",
       [&] {
         typeAt(editor, 14, "");
         QTest::keyClick(editor, Qt::Key_Backspace);
       },
       "one\r\ntwo\nthreefour\xe2\x80\xa9"
       "five\r\nsix"},
      {"the paragraph separator replaced by a typed line",
       [&] {
         QTextCursor cursor = editor->textCursor();
         cursor.setPosition(18);
         cursor.setPosition(19, QTextCursor::KeepAnchor);
         editor->setTextCursor(cursor);
         QTest::keyClicks(editor, "-");
         QTest::keyClick(editor, Qt::Key_Return);
       },
       "one\r\ntwo\nthree\rfour-\r\nfive\r\nsix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.edit();
    EXPECT_EQ(open.document->text(), c.expected);
    EXPECT_TRUE(open.view->saveButton()->isEnabled());
    while (editor->document()->isUndoAvailable()) editor->undo();
    EXPECT_EQ(open.document->text(), bytes);
    EXPECT_FALSE(open.document->isDirty());
    EXPECT_FALSE(open.view->saveButton()->isEnabled());
  }

  // Saved with an edit: the file has the edit and every other byte as it was.
  typeAt(editor, 0, "#");
  EXPECT_TRUE(await([document = open.document] { return document->save(); }));
  EXPECT_EQ(readFile(dir / "mixed.txt"), "#" + bytes);
}

// Long lines wrap at the editor's width, with or without spaces to break at:
// no line of text reaches past the visible area and nothing scrolls sideways.
TEST(EditorView, WrapsLongLines) {
  ScratchDir dir("editor-view-wrap");
  std::string words;
  while (words.size() < 3000) words += "lorem ipsum dolor sit amet ";
  writeFile(dir / "long.js", "var a = '" + std::string(3000, 'x') + "';\n" + words + "\nshort\n");
  auto pane = localPane(dir);
  OpenEditor open(pane, "long.js");
  open.view->show();
  CodeEditor* editor = open.view->codeEditor();
  QApplication::processEvents();
  const int visible = editor->viewport()->width();
  EXPECT_EQ(editor->horizontalScrollBar()->maximum(), 0) << "nothing to scroll to the side";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QTextBlock block = editor->document()->findBlockByNumber(i);
    editor->document()->documentLayout()->blockBoundingRect(block);  // lays out a block below the fold
    QTextLayout* layout = block.layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_GT(layout->lineCount(), 3);
    for (int line = 0; line < layout->lineCount(); ++line)
      EXPECT_LE(layout->lineAt(line).naturalTextWidth(), visible) << "line " << line;
  }
  EXPECT_EQ(editor->text().count(u'\n'), 3) << "wrapping adds no line breaks to the text";
}
