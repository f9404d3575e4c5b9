#include "views/library/CoachHighlight.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "views/common/Styling.h"

namespace velto {

namespace {
constexpr int outset = 5;  // the outline stands clear of the control's border
constexpr int glow = 12;   // room for the brightest glow
constexpr int hintDrop = 42;
constexpr int hintMargin = 12;  // kept between the bubble and the host's edge
const QColor cyan(0x32, 0xd2, 0xf0);
}  // namespace

CoachHighlight::CoachHighlight(QWidget* overlayParent)
    : QWidget(overlayParent), hint_(new QLabel(overlayParent)), pulse_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hint_->setTextFormat(Qt::PlainText);
  hint_->setFont(styling::scaledFont(hint_->font(), 1.0, QFont::Medium));
  hint_->hide();
  pulse_->setStartValue(0.0);
  pulse_->setEndValue(1.0);
  pulse_->setDuration(800);
  pulse_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(pulse_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  // Swings bright and back for as long as it shows.
  connect(pulse_, &QVariantAnimation::finished, this, [this] {
    pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                            : QAbstractAnimation::Forward);
    pulse_->start();
  });
  hide();
}

qreal CoachHighlight::pulse() const {
  return pulse_->state() == QAbstractAnimation::Running ? pulse_->currentValue().toReal() : 0.0;
}

void CoachHighlight::point(QWidget* target, const QString& hint, qreal radius) {
  if (target_ != target) {
    if (target_) target_->removeEventFilter(this);
    target_ = target;
    if (target_) target_->installEventFilter(this);
    // A new outline starts again from the dim state.
    pulse_->stop();
    pulse_->setDirection(QAbstractAnimation::Forward);
  }
  radius_ = radius;
  hint_->setText(hint);
  if (!target_ || !target_->isVisible()) {
    pulse_->stop();
    hide();
    hint_->hide();
    return;
  }
  place();
  show();
  raise();
  // The text in the host's own text colour (light over the dark welcome).
  hint_->setStyleSheet(QString("QLabel { background: rgba(50, 210, 240, 90); color: %1; border-radius: 13px; "
                               "padding: 6px 12px; }")
                           .arg(parentWidget()->palette().color(QPalette::WindowText).name()));
  hint_->setVisible(!hint.isEmpty());
  hint_->raise();
  if (pulse_->state() != QAbstractAnimation::Running) pulse_->start();
}

void CoachHighlight::place() {
  if (!target_ || !parentWidget()) return;
  QRect area(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size());
  setGeometry(area.adjusted(-outset - glow, -outset - glow, outset + glow, outset + glow));
  hint_->adjustSize();
  // Centred under the control, its bottom edge 42 below the control's; moved in from an edge of the host
  // that would cut it off.
  const int room = parentWidget()->width() - hint_->width() - hintMargin;
  const int x = std::max(hintMargin, std::min(area.center().x() - hint_->width() / 2, room));
  hint_->move(x, area.bottom() + hintDrop - hint_->height());
}

bool CoachHighlight::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        place();
        break;
      case QEvent::Show:
      case QEvent::Hide:
        point(target_, hint_->text(), radius_);
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CoachHighlight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal bright = pulse();
  const qreal opacity = 0.45 + 0.55 * bright;
  const qreal blur = 3 + 9 * bright;
  QRectF outline = QRectF(rect()).adjusted(glow, glow, -glow, -glow);
  // The glow: wider, fainter strokes under the line.
  for (int i = static_cast<int>(blur); i > 0; i -= 2) {
    QColor shade = cyan;
    shade.setAlphaF(opacity * 0.12 * (1.0 - i / (blur + 1)));
    painter.setPen(QPen(shade, 2.5 + i));
    painter.drawRoundedRect(outline, radius_, radius_);
  }
  QColor line = cyan;
  line.setAlphaF(opacity);
  painter.setPen(QPen(line, 2.5));
  painter.drawRoundedRect(outline, radius_, radius_);
}

}  // namespace velto
