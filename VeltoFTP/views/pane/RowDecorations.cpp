/*
 * Paints the cells of a file row and provides the line edit for renaming. FileRowDelegate reads an
 * item's marks through FilePaneModel's roles, and both paint and helpEvent take the chip's place
 * from newerChipRect, so the tool tip covers what was painted. RenameField reports through two
 * callbacks and knows nothing of the pane; editing() and showEvent together carry cursor and
 * selection from one field to its successor.
 */
#include "views/pane/RowDecorations.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>
#include <utility>

#include "views/common/Styling.h"
#include "views/pane/FilePaneModel.h"

namespace velto {

namespace {

constexpr double hiddenOpacity = 0.55;

// Used for measuring and for painting, so the capsule fits its text.
QFont chipFont(const QFont& base) { return styling::scaledFont(base, 0.85, QFont::DemiBold); }

QColor secondary(const QPalette& palette, bool selected) {
  if (selected) return palette.color(QPalette::HighlightedText);
  QColor color = palette.color(QPalette::Text);
  color.setAlphaF(0.6f);
  return color;
}

}  // namespace

// Computed on the first call, which needs the QApplication for its palette, and kept from then on.
// The alpha lets a selection background show through.
QColor differenceTint() {
  static const QColor tint = [] {
    QColor accent = QApplication::palette().color(QPalette::Highlight);
    accent.setAlphaF(0.32f);
    return accent;
  }();
  return tint;
}

RenameField::RenameField(const QString& name, std::function<void(const QString&)> onCommit,
                         std::function<void()> onCancel, QWidget* parent)
    : QLineEdit(name, parent), onCommit_(std::move(onCommit)), onCancel_(std::move(onCancel)) {
  setAccessibleName(QStringLiteral("Name"));
  setObjectName(QStringLiteral("renameField"));
}

void RenameField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The callback may delete this field: call it last.
    auto commit = onCommit_;
    QString edited = text();
    event->accept();
    commit(edited);
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    // Copied like the commit callback: a function stored in the field would be destroyed while it
    // runs.
    auto cancel = onCancel_;
    event->accept();
    cancel();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// With nothing selected the start is -1 and the length 0, which showEvent takes as a cursor
// position only.
RenameField::Editing RenameField::editing() const {
  return {cursorPosition(), selectionStart(), selectedText().size()};
}

void RenameField::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  // Later shows leave focus, cursor and selection as they are.
  if (focusedOnce_) return;
  focusedOnce_ = true;
  setFocus(Qt::OtherFocusReason);
  if (!resume_) {
    selectAll();
    return;
  }
  // The next key press goes on from where the user was, instead of
  // replacing everything typed so far.
  if (resume_->selectionStart >= 0 && resume_->selectionLength > 0) {
    // setSelection puts the cursor at the end opposite the anchor, so direction matters. For 4
    // characters from position 2 with the cursor at 2, the anchor is 6 and the length -4; with the
    // cursor at 6, they are 2 and 4.
    bool cursorAtStart = resume_->cursor == resume_->selectionStart;
    int anchor = cursorAtStart ? resume_->selectionStart + resume_->selectionLength : resume_->selectionStart;
    setSelection(anchor, cursorAtStart ? -resume_->selectionLength : resume_->selectionLength);
  } else {
    setCursorPosition(resume_->cursor);
  }
}

QSize newerChipSize(const QFont& base) {
  QFontMetrics metrics(chipFont(base));
  return QSize(metrics.horizontalAdvance(QString::fromLatin1(newerChipText)) + 12, metrics.height() + 2);
}

void paintNewerChip(QPainter* painter, const QRect& chip, const QPalette& palette, const QFont& base) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  // Half a pixel in, so the 1-pixel outline stays inside the chip: 40 by 16 becomes 39 by 15, with
  // a corner radius of 7.5.
  QRectF shape = QRectF(chip).adjusted(0.5, 0.5, -0.5, -0.5);
  capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
  painter->fillPath(capsule, palette.color(QPalette::Base));
  QColor stroke = palette.color(QPalette::Text);
  stroke.setAlphaF(0.25f);
  painter->setPen(QPen(stroke, 1));
  painter->drawPath(capsule);
  painter->setPen(palette.color(QPalette::Text));
  painter->setFont(chipFont(base));
  painter->drawText(chip, Qt::AlignCenter, QString::fromLatin1(newerChipText));
  painter->restore();
}

// Text that fits is drawn from the layout that measured it; wider text is shortened with an
// ellipsis. The colour is the painter's current pen, so callers set it first.
void paintTextLine(QPainter* painter, const QRect& rect, const QString& text, const QFont& font,
                   Qt::Alignment horizontal) {
  QTextLayout layout(text, font, painter->device());
  QTextOption option(horizontal);
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setLineWidth(rect.width());
  layout.endLayout();
  if (!line.isValid()) return;
  if (line.naturalTextWidth() > rect.width()) {
    painter->save();
    painter->setFont(font);
    painter->drawText(rect, Qt::AlignVCenter | horizontal | Qt::TextSingleLine,
                      QFontMetrics(font, painter->device()).elidedText(text, Qt::ElideRight, rect.width()));
    painter->restore();
    return;
  }
  // Where a one-line drawText would put it: the line's height centred.
  const qreal top = rect.top() + (rect.height() - line.height()) / 2;
  // A 15-pixel line in a 22-pixel rectangle leaves 3.5 above, rounded down to 3 for a whole pixel.
  layout.draw(painter, QPointF(rect.left(), std::floor(top)));
}

// Places the chip after the name, or at the cell's right end if the name is too long; a null
// rectangle means no chip. With the text at 40, the right edge at 300, a chip of 50 and a spacing
// of 6, 204 pixels remain: a name of 120 puts the chip at 166, one of 400 at 250.
QRect FileRowDelegate::newerChipRect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.column() != FilePaneModel::nameColumn || !index.data(FilePaneModel::newerRole).toBool()) return {};
  QFontMetrics nameMetrics(option.font);
  QSize chip = newerChipSize(option.font);
  int textLeft = option.rect.left() + leftInset + iconSize + spacing;
  int available = option.rect.right() - textLeft - chip.width() - spacing;
  int nameWidth = std::min(nameMetrics.horizontalAdvance(index.data().toString()), std::max(0, available));
  int left = textLeft + nameWidth + spacing;
  return QRect(QPoint(left, option.rect.center().y() - chip.height() / 2), chip);
}

void FileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The cell's text and icon as the option took them from the model: each is made once a paint.
  const QString text = std::exchange(opt.text, QString());
  const QIcon icon = std::exchange(opt.icon, QIcon());
  // Selection and alternating backgrounds, as the style draws them.
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

  painter->save();
  // The band fills the cell edge to edge, so the cells of a row join up.
  if (index.data(FilePaneModel::differingRole).toBool()) painter->fillRect(option.rect, differenceTint());

  bool selected = option.state & QStyle::State_Selected;
  bool hidden = index.data(FilePaneModel::hiddenRole).toBool();
  QRect cell = option.rect.adjusted(leftInset, 0, -leftInset, 0);
  if (index.column() == FilePaneModel::nameColumn) {
    QRect chip = newerChipRect(option, index);
    painter->setOpacity(hidden ? hiddenOpacity : 1.0);
    // The 1 makes up for center() rounding down: a 16-pixel icon in a 22-pixel cell starts at 10 -
    // 8 + 1 = 3, with 3 pixels left below.
    QRect iconRect(cell.left(), cell.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    icon.paint(painter, iconRect);
    QRect textRect = cell.adjusted(iconSize + spacing, 0, 0, 0);
    // Leaves the width newerChipRect reserved for the name, plus one pixel, so a name that fits is
    // not shortened.
    if (!chip.isNull()) textRect.setRight(chip.left() - spacing);
    // A rename field over the cell replaces the name.
    auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (!view || !view->indexWidget(index)) {
      painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
      paintTextLine(painter, textRect, text, option.font);
    }
    if (!chip.isNull()) {
      painter->setOpacity(1.0);
      paintNewerChip(painter, chip, option.palette, option.font);
    }
  } else {
    painter->setOpacity(hidden ? hiddenOpacity : 1.0);
    painter->setPen(secondary(option.palette, selected));
    paintTextLine(painter, cell, text, option.font);
  }
  painter->restore();
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  int width = option.fontMetrics.horizontalAdvance(index.data().toString()) + 2 * leftInset;
  if (index.column() == FilePaneModel::nameColumn) width += iconSize + spacing;
  return QSize(width, std::max(iconSize + 6, option.fontMetrics.height() + 6));
}

bool FileRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  if (event->type() == QEvent::ToolTip) {
    QRect chip = newerChipRect(option, index);
    if (!chip.isNull() && chip.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), QString::fromLatin1(newerChipHelp), view, chip);
      return true;
    }
    // Off the chip, returning true keeps the base class from showing a tool tip of its own.
    QToolTip::hideText();
    event->ignore();
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace velto
