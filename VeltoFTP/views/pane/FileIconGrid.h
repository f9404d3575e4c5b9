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
// clicks, double clicks, drags, menu requests and the keyboard's moves to
// its owner, which decides what they do. It keeps only the current cell (the
// one the keys move from) and the anchor that Shift extends from.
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
  // The cell the keys move from: the one last clicked or moved to while it
  // is still listed and selected (or nothing is), else the first selected
  // cell; -1 for none.
  int currentRow() const;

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
  // An arrow, Home, End, Page Up or Page Down key moved the current cell: the
  // selection becomes the cells from `first` to `last` (one cell, or the
  // range from the anchor with Shift).
  void rangeChosen(int first, int last);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void relayout();
  void placeEditor();
  int columnWidth() const;
  void paintCell(QPainter& painter, int row, const QRect& cell) const;
  int moveTarget(int key, int current) const;
  void scrollToRow(int row);
  void setCurrent(int row, bool keepAnchor);

  FilePaneModel* model_;
  QPointer<QWidget> editor_;
  int editorRow_ = -1;
  // The press that may become a click or a drag.
  int pressedRow_ = -1;
  QPoint pressedAt_;
  bool pressed_ = false;
  bool afterDoubleClick_ = false;
  // By path: a reload or a new sort order moves the rows.
  std::string currentPath_;
  std::string anchorPath_;
};

}  // namespace velto
