#pragma once
#include <QFont>
#include <QSyntaxHighlighter>
#include <vector>

#include "views/editor/SyntaxColouring.h"

namespace velto {

// The editor's font: the system's fixed-pitch font at 13 points, made once.
const QFont& editorFont();

// Paints `highlightSyntax` on a text document. The colouring of one place can
// depend on text anywhere (an unclosed "/*" far below), so after every change
// the whole text is coloured again, once, and every block whose runs changed
// is painted again on the next turn of the event loop, not only the edited one.
class SyntaxHighlighter : public QSyntaxHighlighter {
  Q_OBJECT
 public:
  SyntaxHighlighter(QTextDocument* document, QString fileExtension);
  ~SyntaxHighlighter() override;

  const QString& fileExtension() const { return extension_; }
  // The runs of the document's text as of the last change.
  const std::vector<ColouredSpan>& spans();

 protected:
  void highlightBlock(const QString& text) override;

 private:
  struct Edit {
    qsizetype position;
    qsizetype removed;
    qsizetype added;
  };

  void noteChange(int position, int removed, int added);
  void ensureCurrent();
  void repaintChangedBlocks();

  QString extension_;
  QString text_;                       // as last coloured, line feeds between blocks
  std::vector<ColouredSpan> spans_;    // of that text
  std::vector<ColouredSpan> painted_;  // as the blocks were last painted
  bool stale_ = true;
  int editsSincePaint_ = 0;
  Edit lastEdit_{0, 0, 0};
};

}  // namespace velto
