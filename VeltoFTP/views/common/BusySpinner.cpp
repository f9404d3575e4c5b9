/*
 * Turns a ring of twelve spokes by 30 degrees every 80 ms, a full turn in 960 ms, with the timer
 * started on show and stopped on hide.
 */
#include "views/common/BusySpinner.h"

#include <QPainter>

namespace velto {

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void BusySpinner::showEvent(QShowEvent*) { timer_.start(); }
void BusySpinner::hideEvent(QHideEvent*) { timer_.stop(); }

void BusySpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(angle_);
  QColor color = palette().color(QPalette::WindowText);
  // Twelve spokes, fading behind the leading one.
  for (int i = 0; i < 12; ++i) {
    // Opacity climbs from 0.15 at i = 0 to 1.0 at i = 11, the leading spoke.
    color.setAlphaF(0.15 + 0.85 * (i / 11.0));
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(0, -4), QPointF(0, -7));
    painter.rotate(30);
  }
}

}  // namespace velto
