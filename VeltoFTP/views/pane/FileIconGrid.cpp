/*
 * Shows a folder's items as a scrolling grid of icon cells and turns mouse and keys into signals;
 * it never changes the selection itself. The geometry comes from columnCount, columnWidth and
 * cellRect, which painting, hit tests, scrolling and the inline editor share. A click is reported
 * on release, so that a press can still become a drag. Current cell and anchor are kept as paths
 * and looked up again when needed, so they survive a change of row numbers. relayout must run
 * whenever the row count or viewport size changes.
 */
#include "views/pane/FileIconGrid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>

#include "state/session/FilePane.h"
#include "views/common/Styling.h"
#include "views/pane/FilePaneModel.h"
#include "views/pane/RowDecorations.h"

namespace velto {

namespace {

constexpr int inset = 8;       // between a cell's edge and its content
constexpr int iconToName = 4;  // between the icon and the name
constexpr int cornerRadius = 12;
constexpr double hiddenOpacity = 0.55;

// Draws a name centred on at most two lines of `width` from `topLeft`, the
// second cut with an ellipsis when the name needs more. A name that fits is
// shaped once, whole, and drawn from that shaping.
void paintName(QPainter& painter, const QString& name, const QFont& font, QPoint topLeft, int width, int lineSpacing) {
  QTextLayout layout(name, font, painter.device());
  QTextOption option(Qt::AlignHCenter);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine first = layout.createLine();
  QTextLine second;
  if (first.isValid()) {
    first.setLineWidth(width);
    first.setPosition(QPointF(0, 0));
    second = layout.createLine();
  }
  if (second.isValid()) {
    second.setLineWidth(width);
    second.setPosition(QPointF(0, lineSpacing));
  }
  layout.endLayout();
  if (!first.isValid()) return;
  // Two lines are not enough when the second ends before the name does: if the lines take 20
  // characters each of a name of 50, it ends at 40 and the name is cut.
  const bool cut = second.isValid() && second.textStart() + second.textLength() < name.size();
  if (!cut) {
    layout.draw(&painter, topLeft);
    return;
  }
  // Only the first line comes from the shaping; the second is drawn anew from the text, since its
  // shaped form has no ellipsis.
  first.draw(&painter, topLeft);
  // The rest of the name on the last line, cut to fit.
  const QString rest = name.mid(second.textStart());
  painter.drawText(QRect(topLeft.x(), topLeft.y() + lineSpacing, width, lineSpacing),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                   QFontMetrics(font, painter.device()).elidedText(rest, Qt::ElideRight, width));
}

}  // namespace

FileIconGrid::FileIconGrid(FilePaneModel* model, QWidget* parent) : QAbstractScrollArea(parent), model_(model) {
  setObjectName(QStringLiteral("iconGrid"));
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  viewport()->setMouseTracking(false);
  setFocusPolicy(Qt::StrongFocus);
  // A reset can change the number of rows and so the scroll range; changed data or selection only
  // needs a repaint.
  connect(model_, &QAbstractItemModel::modelReset, this, &FileIconGrid::relayout);
  connect(model_, &QAbstractItemModel::dataChanged, viewport(), qOverload<>(&QWidget::update));
  connect(&model_->pane(), &FilePane::selectionChanged, viewport(), qOverload<>(&QWidget::update));
  relayout();
}

int FileIconGrid::columnCount() const {
  int available = viewport()->width() - 2 * padding;
  // The last column has no gap after it, so one gap is added before dividing: cells of 100 with
  // gaps of 10 in 320 give 330 / 110 = 3 columns. A view narrower than a cell still gets one,
  // which also keeps the divisions by the column count valid.
  return std::max(1, (available + cellSpacing) / (cellSize + cellSpacing));
}

int FileIconGrid::columnWidth() const {
  int columns = columnCount();
  int available = viewport()->width() - 2 * padding - cellSpacing * (columns - 1);
  // Shares the leftover width among the columns. In a view too narrow for one cell the column
  // stays a cell wide and is cut off at the edge.
  return std::max(cellSize, available / columns);
}

QRect FileIconGrid::cellRect(int row) const {
  int columns = columnCount();
  int width = columnWidth();
  int column = row % columns;
  int line = row / columns;
  // The cell keeps its size and sits in the middle of its wider column. The result is in viewport
  // coordinates, with the scroll position taken off, so it changes as the grid scrolls.
  int x = padding + column * (width + cellSpacing) + (width - cellSize) / 2;
  int y = padding + line * (cellSize + cellSpacing) - verticalScrollBar()->value();
  return QRect(x, y, cellSize, cellSize);
}

int FileIconGrid::rowAt(QPoint point) const {
  int columns = columnCount();
  int width = columnWidth();
  int y = point.y() + verticalScrollBar()->value() - padding;
  int x = point.x() - padding;
  // Must come before the divisions: they round towards zero, so a point just left of or above the
  // grid would count as the first column or line.
  if (x < 0 || y < 0) return -1;
  int column = x / (width + cellSpacing);
  int line = y / (cellSize + cellSpacing);
  // Without this, a point right of the last column would run on into the first cell of the next
  // line.
  if (column >= columns) return -1;
  int row = line * columns + column;
  if (row >= model_->rowCount()) return -1;
  // The divisions also accept the gaps and the slack beside a cell; only a point inside the cell
  // itself counts.
  return cellRect(row).contains(point) ? row : -1;
}

// Repeats the arithmetic of paintCell: icon, gap and two lines of name are centred as one block.
// The two must change together, or the editor no longer covers the name. Two lines are reserved
// even for a short name, so icons in a row line up.
QRect FileIconGrid::nameRect(int row) const {
  QRect cell = cellRect(row).adjusted(inset, inset, -inset, -inset);
  QFontMetrics metrics(styling::captionFont(font()));
  int nameHeight = 2 * metrics.lineSpacing();
  int top = cell.top() + (cell.height() - iconSize - iconToName - nameHeight) / 2 + iconSize + iconToName;
  return QRect(cell.left(), top, cell.width(), nameHeight);
}

QRect FileIconGrid::newerChipRect(int row) const {
  // Rows out of range give an empty rectangle, so the result of rowAt can be passed on without a
  // check.
  if (row < 0 || row >= model_->rowCount() ||
      !model_->index(row, FilePaneModel::nameColumn).data(FilePaneModel::newerRole).toBool())
    return {};
  QRect cell = cellRect(row).adjusted(inset, inset, -inset, -inset);
  QFontMetrics metrics(styling::captionFont(font()));
  int nameHeight = 2 * metrics.lineSpacing();
  int iconTop = cell.top() + (cell.height() - iconSize - iconToName - nameHeight) / 2;
  QRect icon(cell.left() + (cell.width() - iconSize) / 2, iconTop, iconSize, iconSize);
  // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1 below.
  QSize chip = newerChipSize(font());
  // Over the icon's top trailing corner, moved 14 right and 4 up.
  return QRect(QPoint(icon.right() + 1 - chip.width() + 14, icon.top() - 4), chip);
}

int FileIconGrid::currentRow() const {
  const auto& selection = model_->pane().selection();
  const int row = currentPath_.empty() ? -1 : model_->rowOf(currentPath_);
  // The remembered cell counts while it is still in the model and either is selected or nothing
  // is.
  if (row >= 0 && (selection.empty() || selection.contains(currentPath_))) return row;
  // The selection was made elsewhere (the list, a menu): go on from its first cell.
  if (selection.empty()) return -1;
  for (int r = 0; r < model_->rowCount(); ++r)
    if (selection.contains(model_->pathAt(r))) return r;
  return -1;
}

void FileIconGrid::setCurrent(int row, bool keepAnchor) {
  // A row of -1 clears the current cell, and the anchor with it unless that is kept.
  currentPath_ = row >= 0 ? model_->pathAt(row) : std::string();
  if (!keepAnchor) anchorPath_ = currentPath_;
}

// Where `key` moves the current cell from `current` (-1: none, then the first
// cell, or the last for End); -1 for a key that moves nothing. Left and Right
// go on across the ends of the lines; Down from above a short last line goes
// to its last cell; a page is as many whole lines as the view shows.
int FileIconGrid::moveTarget(int key, int current) const {
  const int rows = model_->rowCount();
  const int last = rows - 1;
  const int columns = columnCount();
  // Counts whole lines, but at least one, so that the page keys still move in a very low view.
  const int page = std::max(1, viewport()->height() / (cellSize + cellSpacing)) * columns;
  switch (key) {
    case Qt::Key_Home:
      return 0;
    case Qt::Key_End:
      return last;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      break;
    default:
      return -1;
  }
  // Home and End were answered above, since they need no starting cell; the other keys start at
  // the first one.
  if (current < 0) return 0;
  switch (key) {
    case Qt::Key_Left:
      return std::max(0, current - 1);
    case Qt::Key_Right:
      return std::min(last, current + 1);
    case Qt::Key_Up:
      return current >= columns ? current - columns : current;
    case Qt::Key_Down:
      if (current + columns <= last) return current + columns;
      // With 4 columns and 10 items, Down from 7 finds no cell 11, but a line below exists, so it
      // goes to 9. From 8, already on the last line, it stays.
      return current / columns < last / columns ? last : current;
    case Qt::Key_PageUp:
      // Stops at the first cell itself, not at the top of the same column: with a page of 8, row 6
      // goes to 0.
      return std::max(0, current - page);
    default:  // Page Down
      return std::min(last, current + page);
  }
}

void FileIconGrid::scrollToRow(int row) {
  // The rectangle is relative to the viewport, so a negative top means the cell begins above what
  // is shown.
  const QRect cell = cellRect(row);
  QScrollBar* bar = verticalScrollBar();
  // With the padding around it, as at the ends of the grid.
  if (cell.top() - padding < 0)
    bar->setValue(bar->value() + cell.top() - padding);
  else if (cell.bottom() + 1 + padding > viewport()->height())
    bar->setValue(bar->value() + cell.bottom() + 1 + padding - viewport()->height());
}

void FileIconGrid::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is dropped so that the keypad's arrows work like the others. Alt or Meta still
  // leads to no target below.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const int current = currentRow();
  // Ctrl changes nothing: Ctrl+Home and Ctrl+End go to the ends as Home and End do.
  const int target = model_->rowCount() > 0 && !(modifiers & ~(Qt::ShiftModifier | Qt::ControlModifier))
                         ? moveTarget(event->key(), current)
                         : -1;
  if (target < 0) {
    // Return and the rest go on to the window, where Return opens the selected item.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
  // The anchor stays while Shift is held; a move without it starts a new one.
  int anchor = anchorPath_.empty() ? -1 : model_->rowOf(anchorPath_);
  // Shift without a current cell has nothing to extend from and acts as a plain move.
  const bool extend = (modifiers & Qt::ShiftModifier) && current >= 0;
  // The range starts afresh at the current cell if the anchor's item is gone or if currentRow had
  // to take its cell from a selection made elsewhere.
  if (extend && (anchor < 0 || model_->pathAt(current) != currentPath_)) anchor = current;
  setCurrent(target, extend);
  // setCurrent kept the old anchor path, which may no longer be the one chosen above.
  if (extend) anchorPath_ = model_->pathAt(anchor);
  scrollToRow(target);
  // The lower row comes first whichever way the range grows: anchor 5 and target 2 give (2, 5). A
  // plain move gives the target twice.
  emit rangeChosen(extend ? std::min(anchor, target) : target, extend ? std::max(anchor, target) : target);
}

void FileIconGrid::relayout() {
  int rows = model_->rowCount();
  // Rounds up so that a short last line counts: 10 items in 4 columns give 13 / 4 = 3 lines.
  int lines = rows == 0 ? 0 : (rows + columnCount() - 1) / columnCount();
  int content = lines == 0 ? 0 : 2 * padding + lines * cellSize + (lines - 1) * cellSpacing;
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(cellSize / 3);
  // Setting the range also pulls the scroll position back when the content has become shorter.
  verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
  // The editor's row is gone, so the editor goes too, before placeEditor could put it beyond the
  // last cell.
  if (editorRow_ >= rows) setEditor(-1, nullptr);
  placeEditor();
  viewport()->update();
}

// The grid takes the editor over: it becomes a child of the viewport and is deleted when another
// or none replaces it. Passing null closes the editor.
void FileIconGrid::setEditor(int row, QWidget* editor) {
  // Deleted later and not at once, because the call may come from one of the editor's own signals.
  if (editor_ && editor_ != editor) editor_->deleteLater();
  editor_ = editor;
  editorRow_ = editor ? row : -1;
  if (editor) {
    editor->setParent(viewport());
    placeEditor();
    // setParent hides a widget, so it must be shown again, and only once it is in place.
    editor->show();
  }
  viewport()->update();
}

void FileIconGrid::placeEditor() {
  if (!editor_ || editorRow_ < 0) return;
  QRect name = nameRect(editorRow_);
  // Uses the editor's own preferred height, so it need not match the two lines reserved for the
  // name.
  int height = editor_->sizeHint().height();
  editor_->setGeometry(cellRect(editorRow_).left() + 2, name.top(), cellSize - 4, height);
}

void FileIconGrid::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void FileIconGrid::scrollContentsBy(int, int) {
  // The editor is a real widget and does not move with the painted cells, so each scroll must
  // place it again.
  placeEditor();
  viewport()->update();
}

void FileIconGrid::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  int rows = model_->rowCount();
  if (rows == 0) return;
  int columns = columnCount();
  // Turns the exposed area into content coordinates, so that only its lines are visited and a
  // large folder costs no more than a small one.
  int top = event->rect().top() + verticalScrollBar()->value() - padding;
  int bottom = event->rect().bottom() + verticalScrollBar()->value() - padding;
  int first = std::max(0, top / (cellSize + cellSpacing)) * columns;
  int last = std::min(rows - 1, (bottom / (cellSize + cellSpacing) + 1) * columns - 1);
  for (int row = first; row <= last; ++row) {
    QRect cell = cellRect(row);
    // Whole lines are visited, so cells in columns outside the exposed area are left out here.
    if (cell.intersects(event->rect())) paintCell(painter, row, cell);
  }
}

void FileIconGrid::paintCell(QPainter& painter, int row, const QRect& cell) const {
  QModelIndex index = model_->index(row, FilePaneModel::nameColumn);
  const FileItem& item = model_->item(row);
  // One painter serves all cells, so the opacity, pen and font set here must be undone before the
  // next.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The selection tint wins over the difference tint.
  QColor fill = Qt::transparent;
  if (model_->pane().selection().contains(item.path)) {
    fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.28f);
  } else if (index.data(FilePaneModel::differingRole).toBool()) {
    fill = differenceTint();
  }
  if (fill.alpha() > 0) {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(cell), cornerRadius, cornerRadius);
    painter.fillPath(shape, fill);
  }
  bool hidden = index.data(FilePaneModel::hiddenRole).toBool();
  QRect content = cell.adjusted(inset, inset, -inset, -inset);
  QFont caption = styling::captionFont(font());
  QFontMetrics metrics(caption);
  int nameHeight = 2 * metrics.lineSpacing();
  int iconTop = content.top() + (content.height() - iconSize - iconToName - nameHeight) / 2;
  QRect icon(content.left() + (content.width() - iconSize) / 2, iconTop, iconSize, iconSize);
  // Set after the tint is drawn, so a hidden item fades only in its icon and name; the chip below
  // goes back to full strength.
  painter.setOpacity(hidden ? hiddenOpacity : 1.0);
  qvariant_cast<QIcon>(index.data(Qt::DecorationRole)).paint(&painter, icon);
  // The name is left out while its editor is open, or it would show around and below the field.
  if (editorRow_ != row || !editor_) {
    painter.setFont(caption);
    painter.setPen(palette().color(QPalette::Text));
    paintName(painter, QString::fromStdString(item.name), caption,
              QPoint(content.left(), icon.bottom() + 1 + iconToName), content.width(), metrics.lineSpacing());
  }
  QRect chip = newerChipRect(row);
  if (!chip.isNull()) {
    painter.setOpacity(1.0);
    paintNewerChip(&painter, chip, palette(), font());
  }
  painter.restore();
}

void FileIconGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) {
    event->accept();  // a right click leaves the selection alone
    return;
  }
  pressed_ = true;
  pressedAt_ = event->position().toPoint();
  // Only noted here; the click or drag is reported later. A press on empty space gives -1, which
  // rules out a drag but still counts as a click on release.
  pressedRow_ = rowAt(pressedAt_);
  event->accept();
}

void FileIconGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_ || !(event->buttons() & Qt::LeftButton) || pressedRow_ < 0) return;
  if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared before the signal, so that the move events that follow start no second drag and the
  // release is not taken as a click.
  pressed_ = false;
  int row = pressedRow_;
  pressedRow_ = -1;
  emit dragStarted(row);
}

void FileIconGrid::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  // The release that ends a double click is not a click of its own.
  if (std::exchange(afterDoubleClick_, false)) return;
  // The cell pressed is the one that counts, even if the pointer slipped a little before the
  // release. Empty space clears the current cell and the anchor. This comes before the signals, so
  // their receivers find it already set.
  setCurrent(pressedRow_, false);
  if (pressedRow_ >= 0)
    emit cellClicked(pressedRow_, event->modifiers() & Qt::ControlModifier);
  else
    emit emptyClicked();
}

void FileIconGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Qt sends a double click in place of the second press, so the press is noted here; the release
  // then gets as far as clearing afterDoubleClick_. Left set, the flag would swallow the next real
  // click.
  pressed_ = true;
  afterDoubleClick_ = true;
  pressedAt_ = event->position().toPoint();
  pressedRow_ = -1;  // no drag from the second press
  int row = rowAt(pressedAt_);
  if (row >= 0) emit cellDoubleClicked(row);
}

void FileIconGrid::contextMenuEvent(QContextMenuEvent* event) {
  // In viewport coordinates; a menu from the keyboard has no cell.
  int row = event->reason() == QContextMenuEvent::Mouse ? rowAt(event->pos()) : -1;
  if (row >= 0) emit menuRequested(row, event->globalPos());
  // Accepted even without a cell, so the request does not go on to the parent widget.
  event->accept();
}

bool FileIconGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    int row = rowAt(help->pos());
    QRect chip = newerChipRect(row);
    if (!chip.isNull() && chip.contains(help->pos()))
      QToolTip::showText(help->globalPos(), QString::fromLatin1(newerChipHelp), viewport(), chip);
    else
      QToolTip::hideText();
    // The tooltip is dealt with either way: off the chip, one still showing is hidden.
    return true;
  }
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace velto
