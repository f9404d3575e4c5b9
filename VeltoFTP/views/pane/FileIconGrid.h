#pragma once
#include <QAbstractScrollArea>
#include <QPointer>
#include <QRect>
#include <string>

namespace velto {

class FilePaneModel;

// The icon presentation of a pane: fixed 104-point cells (a 54-point icon
// over a name of at most two lines) in as many columns as the width holds,
// each column stretched to share the width. Cells are painted only while
// they are in view, so big folders cost no more than a screenful.
//
// The grid holds no selection of its own: it draws the pane's and reports
// clicks, double clicks, drags and menu requests to its owner, which
// decides what they do.
class FileIconGrid : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int cellSize = 104;
  static constexpr int cellSpacing = 6;
  static constexpr int padding = 10;
  static constexpr int iconSize = 54;

  explicit FileIconGrid(FilePaneModel* model, QWidget* parent = nullptr);

  // Columns the current width holds (at least one).
  int columnCount() const;
  // A cell's rectangle in viewport coordinates.
  QRect cellRect(int row) const;
  // The row of the cell under a viewport point, -1 between and below cells.
  int rowAt(QPoint point) const;
  // Where the name is drawn in a cell, for the rename field.
  QRect nameRect(int row) const;
  // Where a cell's "Newer" badge is drawn (empty when it has none).
  QRect newerChipRect(int row) const;

  // Shows `editor` over the name of `row` (it follows scrolling) and
  // deletes the editor shown before; null removes it.
  void setEditor(int row, QWidget* editor);
  QWidget* editor() const { return editor_; }
  int editorRow() const { return editorRow_; }

 signals:
  // A single click on a cell; `toggle` while Ctrl was held.
  void cellClicked(int row, bool toggle);
  void cellDoubleClicked(int row);
  // A single click that no cell took.
  void emptyClicked();
  // The pointer moved far enough with the button held on a cell.
  void dragStarted(int row);
  // A right click on a cell; none is reported for empty space.
  void menuRequested(int row, QPoint globalPosition);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void relayout();
  void placeEditor();
  int columnWidth() const;
  void paintCell(QPainter& painter, int row, const QRect& cell) const;

  FilePaneModel* model_;
  QPointer<QWidget> editor_;
  int editorRow_ = -1;
  // The press that may become a click or a drag.
  int pressedRow_ = -1;
  QPoint pressedAt_;
  bool pressed_ = false;
  bool afterDoubleClick_ = false;
};

}  // namespace velto
