/*
 * Draws each symbol with line strokes on a transparent pixmap, in a fixed 24-unit square that the
 * painter scales to the requested size. The two arrow helpers work in the same units and use the
 * pen that symbolPixmap has set.
 */
#include "views/common/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace velto {

namespace {

// An arrow from `from` to `to` with an open head, in a 24-unit square.
void arrow(QPainter& p, QPointF from, QPointF to, qreal head = 4.5) {
  // The ends must differ, as their distance is a divisor. The head's strokes go back and sideways
  // by the same amount, 45 degrees from the shaft: from (12, 17.5) to (12, 6.5) they end at (16.5,
  // 11) and (7.5, 11).
  p.drawLine(from, to);
  const QPointF d = to - from;
  const qreal length = std::hypot(d.x(), d.y());
  const QPointF u = d / length;
  const QPointF n(-u.y(), u.x());
  p.drawLine(to, to - u * head + n * head);
  p.drawLine(to, to - u * head - n * head);
}

// An arc of a circle around `c` from `start` degrees sweeping `span`, ending in an arrow head.
void arcArrow(QPainter& p, QPointF c, qreal r, qreal start, qreal span) {
  QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  QPainterPath path;
  path.arcMoveTo(box, start);
  path.arcTo(box, start, span);
  p.drawPath(path);
  const qreal end = (start + span) * M_PI / 180.0;
  // Qt counts angles counterclockwise while y grows downwards, hence the minus. A start of 200
  // with a span of -150 ends at 50 degrees, with the tip near (17.5, 5.5).
  const QPointF tip(c.x() + r * std::cos(end), c.y() - r * std::sin(end));
  // The tangent at the end, in the direction of travel.
  const qreal sign = span > 0 ? 1 : -1;
  const QPointF t(-std::sin(end) * sign, -std::cos(end) * sign);
  const QPointF n(-t.y(), t.x());
  p.drawLine(tip, tip - t * 4 + n * 3.5);
  p.drawLine(tip, tip - t * 4 - n * 3.5);
}

}  // namespace

QPixmap symbolPixmap(Symbol symbol, int size, const QColor& color, qreal devicePixelRatio) {
  // Size 48 at ratio 2 gives 96 pixels a side; the painter still works in 48 units, so the scale
  // below is 2.
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (symbol) {
    case Symbol::arrowUpCircle:
      // With half the 1.8 pen the circle reaches 11.4 from the centre, just inside the square.
      p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
      arrow(p, {12, 17.5}, {12, 6.5});
      break;
    case Symbol::arrowDownCircle:
      p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
      arrow(p, {12, 6.5}, {12, 17.5});
      break;
    case Symbol::arrowUpArrowDownCircle:
      p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
      arrow(p, {9, 17}, {9, 7}, 3.5);
      arrow(p, {15, 7}, {15, 17}, 3.5);
      break;
    case Symbol::plus:
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      p.drawLine(QPointF(5, 12), QPointF(19, 12));
      break;
    case Symbol::circlingArrows:
      // The starts lie 180 degrees apart, so the arcs mirror each other through the centre, with a
      // gap of 30 degrees after each tip.
      arcArrow(p, {12, 12}, 8.5, 200, -150);
      arcArrow(p, {12, 12}, 8.5, 20, -150);
      break;
    case Symbol::gear: {
      for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart, run outwards from the rim at radius 7.
        const qreal a = i * M_PI / 4;
        p.drawLine(QPointF(12 + 7 * std::cos(a), 12 + 7 * std::sin(a)),
                   QPointF(12 + 10 * std::cos(a), 12 + 10 * std::sin(a)));
      }
      p.drawEllipse(QPointF(12, 12), 7, 7);
      p.drawEllipse(QPointF(12, 12), 2.8, 2.8);
      break;
    }
    case Symbol::splitPanes:
      p.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2.5, 2.5);
      p.drawLine(QPointF(12, 5), QPointF(12, 19));
      break;
    case Symbol::paintbrush: {
      p.drawLine(QPointF(20, 3.5), QPointF(10.5, 13));
      QPainterPath tip;
      tip.moveTo(9.5, 12);
      tip.cubicTo(5, 12, 6, 17, 3.5, 20.5);
      tip.cubicTo(8, 20.5, 12.5, 19, 12, 14.5);
      tip.closeSubpath();
      // The bristles are filled, the handle above is a plain stroke.
      p.setBrush(color);
      p.drawPath(tip);
      break;
    }
  }
  return pixmap;
}

}  // namespace velto
