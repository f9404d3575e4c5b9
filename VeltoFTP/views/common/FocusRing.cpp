#include "views/common/FocusRing.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
#include <QTextEdit>
#include <QWidget>

namespace velto::focus_ring {

bool shows(const QWidget* widget) {
  return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

namespace {

void drawRing(QPainter& painter, const QPalette& palette, const QRectF& shape, qreal radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The accent at full strength: it stands out on the light sheets and on the dark welcome card alike.
  painter.setPen(QPen(palette.color(QPalette::Active, QPalette::Highlight), width));
  painter.setBrush(Qt::NoBrush);
  const qreal half = width / 2;
  painter.drawRoundedRect(shape.adjusted(half, half, -half, -half), radius, radius);
  painter.restore();
}

bool keyboardFocus(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

class FocusRingStyle : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      // Lists keep their faint current-row frame; push buttons get their ring with the whole button.
      if (qobject_cast<const QAbstractItemView*>(widget) ||
          (widget && qobject_cast<const QAbstractItemView*>(widget->parentWidget()))) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
      }
      if (qobject_cast<const QPushButton*>(widget) || !(option->state & State_KeyboardFocusChange)) return;
      drawRing(*painter, option->palette, QRectF(option->rect).adjusted(-1, -1, 1, 1), 4);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // Text areas draw a plain frame whatever their focus, and text fields a thin one in the accent colour: the
    // ring goes along it, whatever moved the focus there (the typing goes there).
    if (element == PE_Frame && (option->state & State_HasFocus) &&
        (qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)))
      drawRing(*painter, option->palette, QRectF(option->rect), 3);
    if (element == PE_PanelLineEdit && (option->state & State_HasFocus) && qobject_cast<const QLineEdit*>(widget)) {
      // Only a field with a frame of its own: one inside a spin box or a combo box has none.
      const auto* panel = qstyleoption_cast<const QStyleOptionFrame*>(option);
      if (panel && panel->lineWidth > 0) drawRing(*painter, option->palette, QRectF(option->rect), 3);
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Round the whole button, apart from the default button's own outline.
    if (element == CE_PushButton && keyboardFocus(option)) drawRing(*painter, option->palette, QRectF(option->rect), 5);
  }
};

// The layer that draws a control's ring above it; follows the control's place, visibility and focus, and goes
// with it.
class RingLayer : public QWidget {
 public:
  RingLayer(QWidget* target, qreal radius, int outset)
      : QWidget(target->parentWidget()), target_(target), radius_(radius), outset_(outset) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
  }

  const QWidget* target() const { return target_; }

  void follow() {
    const bool shown = target_ && target_->isVisible() && shows(target_);
    if (shown) {
      setGeometry(target_->geometry().adjusted(-outset_, -outset_, outset_, outset_));
      raise();
    }
    setVisible(shown);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
      case QEvent::EnabledChange:
        follow();
        break;
      default:
        break;
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // The colours around the control: a style sheet of its own may have put others into its palette.
    drawRing(painter, palette(), QRectF(rect()), radius_);
  }

 private:
  QPointer<QWidget> target_;
  qreal radius_;
  int outset_;
};

}  // namespace

void draw(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius) {
  drawRing(painter, widget->palette(), shape, radius);
}

QStyle* makeStyle() { return new FocusRingStyle; }

void attach(QWidget* target, qreal radius, int outset) {
  if (target->parentWidget()) new RingLayer(target, radius, outset);
}

void giveKeyboardFocus(QWidget* widget) {
  widget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
  widget->setFocus(Qt::OtherFocusReason);
  widget->update();
  // A control that had the focus already gets no focus event: its layer learns it here.
  if (QWidget* parent = widget->parentWidget())
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (auto* layer = dynamic_cast<RingLayer*>(child); layer && layer->target() == widget) layer->follow();
}

}  // namespace velto::focus_ring
