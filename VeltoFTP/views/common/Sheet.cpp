#include "views/common/Sheet.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QWheelEvent>
#include <mutex>

#include "views/common/FocusRing.h"

namespace velto {

namespace {

constexpr int shadowSize = 18;

// The layer between the window and the card: dims everything under it, draws
// the card's shadow and swallows the clicks and wheel turns meant for what it covers.
class Scrim : public QWidget {
 public:
  // Where the shadow's image starts, from the card's top left corner.
  static QPoint shadowOffset() { return QPoint(-shadowSize, -shadowSize + 4); }

  // A soft shadow, a little deeper below the card than above it, for a card
  // of `card`'s size.
  static QImage shadowFor(QSize card, qreal ratio) {
    const QRect bounds(shadowOffset(), QSize(card.width() + 2 * shadowSize, card.height() + 2 * shadowSize + 2));
    QImage image(bounds.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-bounds.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF cardRect(QPointF(0, 0), QSizeF(card));
    for (int i = shadowSize; i > 0; --i) {
      const qreal spread = i;
      QRectF ring = cardRect.adjusted(-spread, -spread + 4, spread, spread + 6);
      const qreal weight = 1.0 - qreal(i) / (shadowSize + 1);
      painter.setBrush(QColor(0, 0, 0, qRound(9 * weight * weight)));
      painter.drawRoundedRect(ring, Sheet::cornerRadius + spread, Sheet::cornerRadius + spread);
    }
    return image;
  }

  // The shadow of `card` from the shadow of a small card: its corners as they
  // are and its edges stretched (along an edge, away from the corners, every
  // layer's border is straight, so each line across the edge is the same).
  // Drawn whole at every repaint, the layers were many fills of the card's area.
  void paintShadow(QPainter& painter, const QRect& card) {
    const qreal ratio = devicePixelRatioF();
    if (card.width() < small.width() || card.height() < small.height()) {
      painter.drawImage(card.topLeft() + shadowOffset(), shadowFor(card.size(), ratio));
      return;
    }
    const QImage shadow = smallShadow(ratio);
    // Columns and rows of the small shadow's image (from its card's corner),
    // each beside the stretch of the large card it covers.
    const int columns[] = {-shadowSize, splitX, splitX + 1, small.width() + shadowSize};
    const int rows[] = {-shadowSize + 4, splitY, splitY + 1, small.height() + shadowSize + 6};
    const int targetColumns[] = {columns[0], columns[1], card.width() - (small.width() - columns[2]),
                                 card.width() + shadowSize};
    const int targetRows[] = {rows[0], rows[1], card.height() - (small.height() - rows[2]),
                              card.height() + shadowSize + 6};
    const QPoint origin = -shadowOffset();
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column) {
        if (row == 1 && column == 1) continue;  // under the card
        const QRect source(QPoint(columns[column], rows[row]) + origin,
                           QPoint(columns[column + 1], rows[row + 1]) + origin - QPoint(1, 1));
        const QRect target(card.topLeft() + QPoint(targetColumns[column], targetRows[row]),
                           card.topLeft() + QPoint(targetColumns[column + 1], targetRows[row + 1]) - QPoint(1, 1));
        painter.drawImage(QRectF(target), shadow,
                          QRectF(QPointF(source.topLeft()) * ratio, QSizeF(source.size()) * ratio));
      }
  }

  // The small card's shadow, made once for the process (drawing its layers took a few milliseconds of every
  // sheet's first frame). Any thread: it may be made ahead on the pool thread.
  static QImage smallShadow(qreal ratio) {
    static std::mutex lock;
    static QImage shadow;
    std::lock_guard hold(lock);
    if (shadow.isNull() || shadow.devicePixelRatio() != ratio) shadow = shadowFor(small, ratio);
    return shadow;
  }

  // The small card, and the line and column of its shadow that are stretched
  // (past the curves of every layer's corners).
  static constexpr QSize small{32, 32};
  static constexpr int splitX = 16;
  static constexpr int splitY = 20;

  Scrim(Sheet* sheet, QWidget* window) : QWidget(window), sheet_(sheet) {
    setObjectName(QStringLiteral("sheetScrim"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool card = sheet_ && sheet_->isVisible();
    // The card covers its inside with its own opaque fill: nothing is blended
    // there (under a large card that was most of a repaint's work).
    if (card) {
      const int corner = Sheet::cornerRadius + 1;
      const QRect inside = sheet_->geometry().adjusted(corner, corner, -corner, -corner);
      if (inside.isValid()) painter.setClipRegion(QRegion(rect()).subtracted(QRegion(inside)));
    }
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * (1 - Sheet::dimming))));
    if (!card) return;
    paintShadow(painter, sheet_->geometry());
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
  void contextMenuEvent(QContextMenuEvent* event) override { event->accept(); }

 private:
  QPointer<Sheet> sheet_;
};

}  // namespace

Sheet::Sheet(QWidget* owner) : QDialog(owner) {
  if (!owner) return;
  QWidget* window = owner->window();
  scrim_ = new Scrim(this, window);
  setParent(window, Qt::Widget);
  setAttribute(Qt::WA_StyledBackground, false);
  hide();
  window->installEventFilter(this);
  // The sheet belongs to whoever opened it, not to the window that hosts it.
  if (owner != window) connect(owner, &QObject::destroyed, this, [this] { delete this; });
}

Sheet::~Sheet() {
  qApp->removeEventFilter(this);
  delete scrim_.data();
}

QWidget* Sheet::scrim() const { return scrim_; }

QRect Sheet::cardGeometry() const {
  if (isWindow()) return rect();
  return QRect(mapTo(window(), QPoint(0, 0)), size());
}

void Sheet::prepareShadow(qreal ratio) { Scrim::smallShadow(ratio); }

bool Sheet::isShownOver(const QWidget* widget) {
  if (!widget) return false;
  for (const Sheet* sheet : widget->window()->findChildren<Sheet*>(Qt::FindDirectChildrenOnly))
    if (sheet->isVisible()) return true;
  return false;
}

void Sheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!scrim_) return;
  qApp->installEventFilter(this);
  scrim_->show();
  scrim_->raise();
  raise();
  place();
  // Focus moves into the card and comes back where it was when the card goes.
  QWidget* focus = QApplication::focusWidget();
  if (!isAncestorOf(focus)) {
    if (focus && focus->window() == window()) previousFocus_ = focus;
    QWidget* first = this;
    do {
      first = first->nextInFocusChain();
    } while (first != this && !(isAncestorOf(first) && first->isVisibleTo(this) && first->isEnabled() &&
                                (first->focusPolicy() & Qt::TabFocus)));
    // With the ring: the keys act on that control at once (Space presses it, typing fills it).
    focus_ring::giveKeyboardFocus(first != this ? first : this);
  }
}

void Sheet::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!scrim_) return;
  scrim_->hide();
  qApp->removeEventFilter(this);
  if (previousFocus_ && previousFocus_->isEnabled() && previousFocus_->isVisible())
    previousFocus_->setFocus(Qt::OtherFocusReason);
  previousFocus_ = nullptr;
}

void Sheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A content of fixed size that grows (a row that appears) stays centred.
  if (scrim_ && isVisible() && !placing_) place();
}

void Sheet::paintEvent(QPaintEvent* event) {
  if (isWindow()) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
  painter.fillPath(card, palette().color(QPalette::Window));
  QColor edge = palette().color(QPalette::WindowText);
  edge.setAlphaF(0.22f);
  painter.strokePath(card, QPen(edge, 1));
}

bool Sheet::eventFilter(QObject* watched, QEvent* event) {
  // The window's menus, shortcuts and mnemonics wait while the sheet shows, as under a modal dialog.
  if (event->type() == QEvent::Shortcut && scrim_ && isVisible() && blocksShortcut(watched)) return true;
  if (scrim_ && watched == scrim_->parentWidget() && event->type() == QEvent::Resize && isVisible()) place();
  return QDialog::eventFilter(watched, event);
}

void Sheet::place() {
  if (!scrim_) return;
  QWidget* window = scrim_->parentWidget();
  placing_ = true;
  scrim_->setGeometry(window->rect());
  if (layout()) layout()->activate();
  // A content that asks for room (expanding) gets the window less a margin; any other keeps its own size.
  const QSize room = window->size() - QSize(2 * windowMargin, 2 * windowMargin);
  const QSize own = sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize());
  const Qt::Orientations grows = sizePolicy().expandingDirections();
  QSize card(grows & Qt::Horizontal ? room.width() : own.width(), grows & Qt::Vertical ? room.height() : own.height());
  card = card.boundedTo(maximumSize()).expandedTo(minimumSize());
  const QPoint at(std::max(0, (window->width() - card.width()) / 2),
                  std::max(0, (window->height() - card.height()) / 2));
  setGeometry(QRect(at, card));
  placing_ = false;
  scrim_->update();
}

bool Sheet::focusNextPrevChild(bool next) {
  if (!scrim_) return QDialog::focusNextPrevChild(next);
  // Tab goes round the card's controls and never into the window under it.
  QWidget* current = QApplication::focusWidget();
  if (!isAncestorOf(current)) current = this;
  QWidget* candidate = current;
  while (true) {
    candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    if (candidate == current) return false;
    if (isAncestorOf(candidate) && candidate->isVisibleTo(this) && candidate->isEnabled() &&
        (candidate->focusPolicy() & Qt::TabFocus)) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
}

bool Sheet::blocksShortcut(QObject* receiver) const {
  QWidget* widget = qobject_cast<QWidget*>(receiver);
  if (auto* shortcut = qobject_cast<QShortcut*>(receiver)) widget = shortcut->parentWidget();
  if (auto* action = qobject_cast<QAction*>(receiver)) {
    for (QObject* object : action->associatedObjects())
      if ((widget = qobject_cast<QWidget*>(object))) break;
  }
  // A menu's items belong to the bar or the window that holds the menu.
  while (qobject_cast<QMenu*>(widget) && widget->parentWidget()) widget = widget->parentWidget();
  if (!widget || widget->window() != window()) return false;
  // What a sheet shows answers, this one's or one opened over it.
  for (const Sheet* sheet : window()->findChildren<Sheet*>(Qt::FindDirectChildrenOnly))
    if (sheet->isVisible() && (widget == sheet || sheet->isAncestorOf(widget))) return false;
  return true;
}

}  // namespace velto
