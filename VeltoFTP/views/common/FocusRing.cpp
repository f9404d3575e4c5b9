#include "views/common/FocusRing.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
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
    // Text areas draw a plain frame whatever their focus: the ring goes along it.
    if (element == PE_Frame && (option->state & State_HasFocus) &&
        (qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)))
      drawRing(*painter, option->palette, QRectF(option->rect), 3);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    // Round the whole button, apart from the default button's own outline.
    if (element == CE_PushButton && keyboardFocus(option)) drawRing(*painter, option->palette, QRectF(option->rect), 5);
  }
};

}  // namespace

void draw(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius) {
  drawRing(painter, widget->palette(), shape, radius);
}

QStyle* makeStyle() { return new FocusRingStyle; }

}  // namespace velto::focus_ring
