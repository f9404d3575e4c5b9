#pragma once
#include <QFont>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engines/diff/DiffRow.h"
#include "state/tasks/Task.h"
#include "views/common/Sheet.h"
#include "views/common/StatePage.h"

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace velto {

class DiffRowDelegate;
class DiffRowsModel;

// The sheet that shows two text files side by side. It loads them itself
// when it comes on screen; closing it cancels a load still under way.
class DiffView : public Sheet {
  Q_OBJECT
 public:
  using Loader = std::function<tasks::Async<std::vector<DiffRow>>()>;

  DiffView(QString leftTitle, QString rightTitle, Loader load, QWidget* parent = nullptr);
  ~DiffView() override;

  enum class Display { loading, rows, error };
  Display display() const;
  // Rows that are not the same on both sides.
  int64_t changedLineCount() const;
  static QString countText(int64_t changed);
  // The font of the line texts, and where a half's text starts from the
  // half's leading edge (padding, number column, spacing).
  static QFont lineFont();
  static constexpr int textInset = 6 + 44 + 8;

  QLabel* leftTitle() const { return leftTitle_; }
  QLabel* rightTitle() const { return rightTitle_; }
  QLabel* countLabel() const { return count_; }
  QLabel* errorLabel() const { return errorPage_->messageLabel(); }
  QListView* rowsView() const { return rowsView_; }
  QPushButton* doneButton() const { return done_; }
  // The text selected with the mouse (or Ctrl+A) on one side, its lines
  // joined with line feeds: what Ctrl+C puts on the clipboard.
  QString selectedText() const;

  // A selection of text within the lines of one side: from the anchor to the
  // cursor, each a row and a text offset in it.
  struct TextSelection {
    bool active = false;
    int side = 0;  // 0 left, 1 right
    std::pair<int, int> anchor, cursor;
    // The selected offsets of a row's text on `side`, when any.
    std::optional<std::pair<int, int>> rangeIn(int row, int side, qsizetype length) const;
  };

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showRows(std::vector<DiffRow> rows);
  void showError(const QString& message);
  // The row and text offset under a point of the rows' viewport, on the selection's side.
  std::pair<int, int> positionAt(QPoint point) const;
  void publishSelection();

  Loader load_;
  std::optional<tasks::Task<void>> loading_;
  std::optional<std::vector<DiffRow>> rows_;
  std::optional<QString> message_;
  QLabel* leftTitle_;
  QLabel* rightTitle_;
  QStackedWidget* body_;
  QWidget* loadingPage_;
  StatePage* errorPage_;
  QListView* rowsView_;
  DiffRowsModel* model_;
  DiffRowDelegate* delegate_;
  TextSelection selection_;
  bool dragging_ = false;
  QLabel* count_;
  QPushButton* done_;
};

}  // namespace velto
