#pragma once
#include <QPlainTextEdit>
#include <QWidget>
#include <memory>

#include "views/common/StatePage.h"
#include "views/editor/LineEnds.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace velto {

class EditorDocument;
class SyntaxHighlighter;

// The text view of an editor tab: plain text in the editor's font, undo on,
// coloured for the file's extension.
class CodeEditor : public QPlainTextEdit {
  Q_OBJECT
 public:
  CodeEditor(const QString& fileExtension, QWidget* parent = nullptr);
  SyntaxHighlighter* highlighter() const { return highlighter_; }
  // The text as the user sees it, lines separated by line feeds, characters
  // as typed (no replaced no-break spaces).
  QString text() const;

 private:
  SyntaxHighlighter* highlighter_;
};

// One editor tab: a header with the file's path, a spinner while saving and
// "Save" (enabled while the document is dirty and not saving), above a
// spinner while loading, "Can't Open File" with the load error, or the code
// editor. Every edit writes the whole text to the document; a document text
// equal to the editor's is not written back, so the caret stays.
class EditorView : public QWidget {
  Q_OBJECT
 public:
  explicit EditorView(std::shared_ptr<EditorDocument> document, QWidget* parent = nullptr);
  ~EditorView() override;

  enum class Content { loading, failed, editor };
  Content content() const;

  const std::shared_ptr<EditorDocument>& document() const { return document_; }
  QPushButton* saveButton() const { return save_; }
  QProgressBar* savingSpinner() const { return savingSpinner_; }
  QLabel* pathLabel() const { return path_; }
  QLabel* errorLabel() const { return failedPage_->messageLabel(); }
  CodeEditor* codeEditor() const { return editor_; }

 private:
  void updateHeader();
  void updateContent();
  // The document's text into the editor, unless the editor already shows it.
  void showDocumentText();
  void editorChanged();

  std::shared_ptr<EditorDocument> document_;
  LineEndMap lineEnds_;
  bool shownOnce_ = false;
  bool showing_ = false;
  QLabel* path_;
  QProgressBar* savingSpinner_;
  QPushButton* save_;
  QStackedWidget* pages_;
  QWidget* loadingPage_;
  StatePage* failedPage_;
  CodeEditor* editor_;
};

}  // namespace velto
