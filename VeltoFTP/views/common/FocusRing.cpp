#include "views/common/FocusRing.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOption>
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

class FocusRingStyle : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_FrameFocusRect || qobject_cast<const QAbstractItemView*>(widget) ||
        (widget && qobject_cast<const QAbstractItemView*>(widget->parentWidget()))) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    if (!(option->state & State_KeyboardFocusChange)) return;
    // A push button's ring goes round the whole button, not only its label.
    if (auto* button = qobject_cast<const QPushButton*>(widget)) {
      drawRing(*painter, option->palette, QRectF(button->rect()), 5);
      return;
    }
    drawRing(*painter, option->palette, QRectF(option->rect).adjusted(-1, -1, 1, 1), 4);
  }
};

}  // namespace

void draw(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius) {
  drawRing(painter, widget->palette(), shape, radius);
}

QStyle* makeStyle() { return new FocusRingStyle; }

}  // namespace velto::focus_ring
