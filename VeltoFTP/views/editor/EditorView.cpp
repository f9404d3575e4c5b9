/*
 * Joins a code editor widget to an EditorDocument in both directions. A key press goes through
 * editorChanged and the line end map into the document; the document's signals turn the loading,
 * error and editor pages or bring its text back into the editor. Two checks keep this from
 * looping: the map recognises a text that the editor itself just produced, and showing_ marks a
 * text being set by the view, so that it is not taken for an edit. Header and pages are worked out
 * afresh from the document's flags on each signal.
 */
#include "views/editor/EditorView.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "state/session/EditorDocument.h"
#include "state/tasks/Task.h"
#include "views/Icons.h"
#include "views/common/Styling.h"
#include "views/editor/SyntaxColouring.h"
#include "views/editor/SyntaxHighlighter.h"

namespace velto {

namespace {

// A one-line label that shortens its text in the middle.
class MiddleElidedLabel : public QLabel {
 public:
  explicit MiddleElidedLabel(QString text, QWidget* parent = nullptr) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    // The horizontal size hint is ignored because it follows the shortened text; otherwise the
    // label could not be made narrower than what it shows at the moment.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(styling::plainToolTip(full_));
    elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    elide();
  }

 private:
  // Cuts from full_ each time, not from the text on show, so a label that grows gets its lost
  // characters back.
  void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(width(), 1))); }
  QString full_;
};

QProgressBar* spinner(QWidget* parent, bool small) {
  auto* bar = new QProgressBar(parent);
  // An empty range makes the bar a busy indicator without a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  if (small) bar->setFixedSize(48, 12);
  return bar;
}

}  // namespace

CodeEditor::CodeEditor(const QString& fileExtension, QWidget* parent) : QPlainTextEdit(parent), highlighter_(nullptr) {
  setFont(editorFont());
  setUndoRedoEnabled(true);
  // Long lines wrap at the view's width, inside a long word too (minified
  // code, base64), so nothing hides past the right edge.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setViewportMargins(8, 10, 8, 10);
  highlighter_ = new SyntaxHighlighter(document(), fileExtension);
}

QString CodeEditor::text() const {
  // toPlainText would turn no-break spaces into ordinary ones. The raw text keeps them, but it
  // separates blocks with U+2029, which is why the next step replaces that.
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

EditorView::EditorView(std::shared_ptr<EditorDocument> document, QWidget* parent)
    : QWidget(parent), document_(std::move(document)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(14, 8, 14, 8);
  header->setSpacing(8);
  const char* place = document_->isRemote() ? "server.rack" : "laptopcomputer";
  auto* icon = new QLabel(this);
  icon->setObjectName(place);
  // Its own 16-point square, so that the path never starts under it.
  icon->setFixedSize(16, 16);
  icon->setPixmap(icons::symbol(place).pixmap(16, 16));
  header->addWidget(icon);
  path_ = new MiddleElidedLabel(QString::fromStdString(document_->item().path), this);
  path_->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(path_, 1);
  savingSpinner_ = spinner(this, true);
  header->addWidget(savingSpinner_);
  save_ = new QPushButton(tr("Save"), this);
  save_->setDefault(false);
  header->addWidget(save_);
  column->addLayout(header);

  pages_ = new QStackedWidget(this);
  loadingPage_ = new QWidget(pages_);
  auto* loadingLayout = new QVBoxLayout(loadingPage_);
  loadingLayout->addStretch();
  loadingLayout->addWidget(spinner(loadingPage_, false), 0, Qt::AlignCenter);
  loadingLayout->addStretch();
  failedPage_ = new StatePage(pages_);
  failedPage_->setSymbol(QIcon::fromTheme("dialog-question"));
  failedPage_->setTitle(tr("Can't Open File"));
  failedPage_->setTitleScale(1.3);
  failedPage_->setMessageRole(QPalette::WindowText);
  editor_ = new CodeEditor(syntaxExtension(QString::fromStdString(document_->item().name)), pages_);
  pages_->addWidget(loadingPage_);
  pages_->addWidget(failedPage_);
  pages_->addWidget(editor_);
  column->addWidget(pages_, 1);

  // Both lambdas hold the shared pointer and not the view, so the document outlives a tab that is
  // closed while the save still runs.
  connect(save_, &QPushButton::clicked, this,
          [document = document_] { tasks::spawn([document] { return document->save(); }); });
  connect(editor_, &QPlainTextEdit::textChanged, this, &EditorView::editorChanged);
  EditorDocument* model = document_.get();
  connect(model, &EditorDocument::dirtyChanged, this, &EditorView::updateHeader);
  connect(model, &EditorDocument::isSavingChanged, this, &EditorView::updateHeader);
  connect(model, &EditorDocument::isLoadingChanged, this, &EditorView::updateContent);
  connect(model, &EditorDocument::errorChanged, this, &EditorView::updateContent);
  connect(model, &EditorDocument::textChanged, this, &EditorView::showDocumentText);
  // The signals report only later changes, so the state the document already has is read once
  // here.
  updateHeader();
  updateContent();
}

EditorView::~EditorView() = default;

// The page on show is the only record of the state; there is no separate field to keep in step.
EditorView::Content EditorView::content() const {
  if (pages_->currentWidget() == loadingPage_) return Content::loading;
  if (pages_->currentWidget() == failedPage_) return Content::failed;
  return Content::editor;
}

void EditorView::updateHeader() {
  savingSpinner_->setVisible(document_->isSaving());
  // Disabled during a save as well, so a second click cannot start another one beside it.
  save_->setEnabled(document_->isDirty() && !document_->isSaving());
}

void EditorView::updateContent() {
  // Loading is asked first, so an error still set from before does not cover the spinner.
  if (document_->isLoading()) {
    pages_->setCurrentWidget(loadingPage_);
  } else if (document_->error()) {
    failedPage_->setMessage(QString::fromStdString(*document_->error()));
    pages_->setCurrentWidget(failedPage_);
  } else {
    // The text goes in before the page turns, so the editor does not come up with its former
    // content.
    showDocumentText();
    pages_->setCurrentWidget(editor_);
  }
  updateHeader();
}

void EditorView::showDocumentText() {
  if (document_->isLoading() || document_->error()) return;
  // The editor's own edit coming back: the editor shows it already.
  if (lineEnds_.holds(document_->text()) && shownOnce_) return;
  // A new map already holds the empty text, so without this flag an empty document would count as
  // shown before its first load.
  shownOnce_ = true;
  // Loaded even if the editor's text turns out equal: "a\nb" and "a\r\nb" look the same there, but
  // the map must learn the new line ends.
  QString text = lineEnds_.load(document_->text());
  if (text == editor_->text()) return;
  // setPlainText emits textChanged before it returns, and editorChanged drops that signal while
  // the flag is set. It also resets the caret and the undo history, hence the comparison above.
  showing_ = true;
  editor_->setPlainText(text);
  showing_ = false;
}

void EditorView::editorChanged() {
  // update stores its result in the map before setText runs, so showDocumentText already
  // recognises the text if the document reports it back.
  if (showing_ || document_->isLoading() || document_->error()) return;
  // Only the lines the edit touched get new line ends; the document keeps the rest.
  document_->setText(lineEnds_.update(editor_->text()));
}

}  // namespace velto
