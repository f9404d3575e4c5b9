/*
 * Plays the full-window welcome, then the guided wizard, then the checkmark. The model holds the
 * state: the buttons and the finished wizard report to it, and follow reads it back and shows,
 * makes or drops layers to match. layoutLayers places the layers by hand on each show, resize,
 * state change and frame of the button's rise. reveal starts the timed rise of title, subtitle and
 * button once, when the welcome is first visible. Each animation belongs to the widget it drives
 * and ends with it.
 */
#include "views/onboarding/OnboardingView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPauseAnimation>
#include <QPushButton>
#include <QSequentialAnimationGroup>
#include <QShortcut>
#include <QVariantAnimation>
#include <cmath>

#include "state/app/AppModel.h"
#include "views/common/FocusRing.h"
#include "views/library/ConnectionWizard.h"
#include "views/onboarding/GalaxyView.h"

namespace velto {

namespace {

// Half of this is 18, and the radius of 17 in the button's style sheet must stay within it, so the
// two change together. The focus ring's radius follows by itself: 18 + 4 = 22.
constexpr int buttonHeight = 36;
// Between the start button's edge and the outer edge of its focus ring.
constexpr int ringGap = 4;

// Runs `apply` from 0 to 1 after `delay`, easing out as a spring without bounce.
void animate(QObject* owner, int delay, int duration, QEasingCurve curve, std::function<void(qreal)> apply) {
  // The group is a child of the owner and deletes itself when it stops, so the caller keeps no
  // pointer. If the owner goes first, the group goes with it and `apply` is not called on a dead
  // object.
  auto* group = new QSequentialAnimationGroup(owner);
  if (delay > 0) group->addPause(delay);
  auto* step = new QVariantAnimation(group);
  step->setStartValue(0.0);
  step->setEndValue(1.0);
  step->setDuration(duration);
  step->setEasingCurve(curve);
  // The value passed on is already eased: a curve such as OutBack takes it past 1 before it
  // settles there, so `apply` must cope with more than 1.
  QObject::connect(step, &QVariantAnimation::valueChanged, owner,
                   [apply = std::move(apply)](const QVariant& value) { apply(value.toReal()); });
  group->addAnimation(step);
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

QPalette darkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(30, 30, 36));
  p.setColor(QPalette::WindowText, QColor(235, 235, 240));
  p.setColor(QPalette::Base, QColor(44, 44, 52));
  p.setColor(QPalette::AlternateBase, QColor(50, 50, 58));
  p.setColor(QPalette::Text, QColor(235, 235, 240));
  p.setColor(QPalette::Button, QColor(58, 58, 66));
  p.setColor(QPalette::ButtonText, QColor(235, 235, 240));
  // Secondary text reads on the card and on the shaded boxes inside it.
  p.setColor(QPalette::PlaceholderText, QColor(170, 170, 180));
  p.setColor(QPalette::Highlight, QColor(10, 132, 255));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Mid, QColor(80, 80, 90));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 130));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 130));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 130));
  return p;
}

// A plain layer that fills itself with one colour.
class Fill : public QWidget {
 public:
  Fill(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

 private:
  QColor colour_;
};

// The glass panel behind the guided wizard.
class Panel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel inset puts the middle of the 1 pixel outline on pixel centres, so that it is
    // drawn crisp and stays inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 28, 28);
    painter.fillPath(shape, QColor(40, 40, 48, 235));
    painter.strokePath(shape, QPen(QColor(255, 255, 255, 40), 1));
  }
};

}  // namespace

RevealText::RevealText(QString text, QFont font, std::vector<Shadow> shadows, qreal drop, qreal blur, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      font_(std::move(font)),
      shadows_(std::move(shadows)),
      drop_(drop),
      blur_(blur) {
  // The text is painted, not held by a label, so clicks are let through to what lies below and the
  // accessible name carries the words to screen readers.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(text_);
}

QSize RevealText::sizeHint() const {
  QFontMetrics metrics(font_);
  // The extra 80 leaves 40 on each side for the shadows, the widest of which reaches 32 beyond the
  // letters. The height adds room for the drop, since the text starts below its final place.
  return {metrics.horizontalAdvance(text_) + 80, metrics.height() + static_cast<int>(drop_) + 40};
}

void RevealText::setProgress(qreal progress) {
  progress_ = progress;
  update();
}

void RevealText::paintEvent(QPaintEvent*) {
  if (progress_ <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(std::clamp(progress_, 0.0, 1.0));
  QFontMetrics metrics(font_);
  const qreal x = (width() - metrics.horizontalAdvance(text_)) / 2.0;
  // The baseline starts `drop_` too low and rises as the progress grows: with a drop of 22,
  // progress 0.5 puts it 11 below its place.
  const qreal y = (height() - metrics.height()) / 2.0 + metrics.ascent() + drop_ * (1 - progress_);
  QPainterPath path;
  path.addText(QPointF(x, y), font_, text_);
  // Soft black shadows under the text, widest first.
  for (auto shadow = shadows_.rbegin(); shadow != shadows_.rend(); ++shadow) {
    // A shadow is a stack of about six strokes, each narrower than the last, so it darkens towards
    // the letters. Radius 32 goes down in steps of 5.3; radius 2 takes the least step of 1 and
    // gives two strokes. The pen is twice the width because half of it falls on each side of the
    // outline.
    for (qreal width = shadow->radius; width > 0; width -= std::max<qreal>(1, shadow->radius / 6)) {
      QColor black(0, 0, 0);
      // Each stroke is faint, 0.9 * 0.08 = 0.072 for the title's tightest shadow, because the
      // strokes lie on top of each other and add up.
      black.setAlphaF(shadow->opacity * 0.08);
      painter.strokePath(path, QPen(black, width * 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
  }
  // The circle shrinks as the text rises. With a blur of 8 it falls under half a pixel after
  // progress 0.9375, and the text is then drawn once and sharp; a blur of 0 takes that path from
  // the start.
  const qreal blur = blur_ * (1 - progress_);
  if (blur >= 0.5) {
    // Still out of focus: the text smeared over a small circle.
    QColor white(255, 255, 255);
    // Where all eight copies overlap they add up to 1 - 0.82^8, about 0.8, so the blurred text is
    // nearly as bright as the sharp one that replaces it.
    white.setAlphaF(0.18);
    for (int i = 0; i < 8; ++i) {
      const qreal angle = i * M_PI / 4;
      painter.fillPath(path.translated(std::cos(angle) * blur, std::sin(angle) * blur), white);
    }
  } else {
    painter.fillPath(path, Qt::white);
  }
}

SuccessCheckmark::SuccessCheckmark(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(200, 200);
}

void SuccessCheckmark::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, but this one plays once in its life.
  // To play again, follow makes a new one.
  if (started_) return;
  started_ = true;
  QEasingCurve pop(QEasingCurve::OutBack);
  pop.setOvershoot(2.0);
  // The circle grows from 0.4, swings a little past full size and settles at 1.
  animate(this, 0, 450, pop, [this](qreal v) {
    scale_ = 0.4 + 0.6 * v;
    update();
  });
  animate(this, 100, 500, QEasingCurve::OutCubic, [this](qreal v) {
    ring_ = v;
    update();
  });
  // The ring runs from 100 to 600 ms and the tick from 500 to 850, so the tick sets off just
  // before the ring closes.
  animate(this, 500, 350, QEasingCurve::OutCubic, [this](qreal v) {
    tick_ = v;
    update();
  });
}

void SuccessCheckmark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Moving the origin to the centre, scaling and moving it back makes the mark grow from its
  // middle and not from its top left corner.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.scale(scale_, scale_);
  painter.translate(-width() / 2.0, -height() / 2.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 255, 255, 40));
  painter.drawEllipse(rect());
  const QRectF frame = QRectF(rect()).adjusted(30, 30, -30, -30);
  // The ring, drawn from the top.
  painter.setPen(QPen(QColor(52, 199, 89), 8, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The start at
  // 90 * 16 is the top, and the minus sign turns the ring clockwise: ring_ 0.5 spans -2880, half a
  // circle.
  painter.drawArc(frame, 90 * 16, static_cast<int>(-360 * 16 * ring_));
  // The tick, from its left end to its top right end.
  const QRectF t = frame.adjusted(38, 38, -38, -38);
  QPainterPath tick;
  tick.moveTo(t.left(), t.center().y());
  tick.lineTo(t.left() + 0.38 * t.width(), t.bottom());
  tick.lineTo(t.right(), t.top());
  if (tick_ > 0) {
    QPainterPath drawn;
    // pointAtPercent goes by length along the path, so the tick grows evenly round its bend. At
    // tick_ 0.5 the loop draws 30 of the 60 short pieces.
    const int steps = 60;
    drawn.moveTo(tick.pointAtPercent(0));
    for (int i = 1; i <= steps * tick_; ++i) drawn.lineTo(tick.pointAtPercent(std::min(1.0, i / qreal(steps))));
    painter.setPen(QPen(Qt::white, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(drawn);
  }
}

OnboardingView::OnboardingView(AppModel& model, FolderChooser& folders, std::function<void()> quit, QWidget* parent)
    : QWidget(parent), model_(model), folders_(folders), quit_(std::move(quit)) {
  setPalette(darkPalette());
  setAutoFillBackground(false);
  // Siblings stack in the order they are made: galaxy, dark layer, welcome, panel, checkmark,
  // Close. Making them in another order would change what covers what.
  galaxy_ = new GalaxyView(this);
  dark_ = new Fill(QColor(0, 0, 0, 153), this);

  welcome_ = new QWidget(this);
  QFont titleFont = font();
  titleFont.setPixelSize(52);
  titleFont.setWeight(QFont::Thin);
  // The shadows go from narrow to wide, because RevealText paints the list from its end and the
  // widest must come first.
  title_ = new RevealText(tr("Welcome to VeltoFTP"), titleFont, {{0.9, 2}, {0.8, 14}, {0.7, 32}}, 22, 8, welcome_);
  QFont subtitleFont = font();
  subtitleFont.setPixelSize(22);
  subtitleFont.setWeight(QFont::Light);
  subtitle_ = new RevealText(tr("The hub for seamless connections"), subtitleFont, {{0.9, 2}, {0.8, 10}, {0.7, 24}}, 14,
                             0, welcome_);
  start_ = new QPushButton(tr("Set Up Your First Connection"), welcome_);
  QFont buttonFont = font();
  buttonFont.setPixelSize(17);
  buttonFont.setWeight(QFont::Medium);
  start_->setFont(buttonFont);
  start_->setDefault(true);
  // A capsule: style sheets draw no rounding at all once the radius passes half the height.
  start_->setFixedHeight(buttonHeight);
  start_->setStyleSheet(
      "QPushButton { background: #0a84ff; color: white; border: none; border-radius: 17px; padding: 0 18px; }"
      "QPushButton:pressed { background: #0060df; }");
  auto* fade = new QGraphicsOpacityEffect(start_);
  // The effect hides only the painting; the button is enabled from the start and a click on its
  // place already counts. reveal raises the opacity.
  fade->setOpacity(0);
  start_->setGraphicsEffect(fade);
  // Its style sheet draws no ring: the ring goes round the capsule, clear of its blue.
  focus_ring::attach(start_, buttonHeight / 2 + ringGap, ringGap);
  auto* press = new QShortcut(QKeySequence(Qt::Key_Return), welcome_);
  // Return presses the start button only while the focus is within the welcome, so it does not get
  // in the way of the wizard's fields.
  press->setContext(Qt::WidgetWithChildrenShortcut);
  connect(press, &QShortcut::activated, start_, &QPushButton::click);
  connect(start_, &QPushButton::clicked, this, [this] {
    if (model_.onboarding() != OnboardingStage::wizard) model_.setOnboarding(OnboardingStage::wizard);
  });

  panel_ = new Panel(this);
  checkmark_ = new SuccessCheckmark(this);
  close_ = new QPushButton(tr("Close"), this);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, [this] { model_.skipOnboarding(); });

  connect(&model_, &AppModel::onboardingChanged, this, &OnboardingView::follow);
  connect(&model_, &AppModel::showSuccessChanged, this, &OnboardingView::follow);
  connect(&model_, &AppModel::onboardingIsReplayChanged, this, &OnboardingView::follow);
  // The signals tell of changes only, so the stage the model already has must be applied once
  // here.
  follow();
}

void OnboardingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  layoutLayers();
  if (welcome_->isVisible()) reveal();
}

void OnboardingView::reveal() {
  // Once per view: a welcome that comes back later stands there complete.
  if (revealed_) return;
  revealed_ = true;
  // The three rises overlap: title from 500 to 1900 ms, subtitle from 1400 to 2600, button from
  // 2300 to 3000.
  animate(this, titleDelayMs, titleDurationMs, QEasingCurve::OutCubic, [this](qreal v) { title_->setProgress(v); });
  animate(this, subtitleDelayMs, subtitleDurationMs, QEasingCurve::OutCubic,
          [this](qreal v) { subtitle_->setProgress(v); });
  animate(this, buttonDelayMs, buttonDurationMs, QEasingCurve::OutCubic, [this](qreal v) {
    buttonReveal_ = v;
    // The cast holds because the constructor gave the button this kind of effect; another effect
    // there would break it.
    static_cast<QGraphicsOpacityEffect*>(start_->graphicsEffect())->setOpacity(v);
    layoutLayers();
    // Once it shows, the keys act on it (Return, Space): the ring says so.
    if (v >= 1.0 && welcome_->isVisible()) focus_ring::giveKeyboardFocus(start_);
  });
}

void OnboardingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutLayers();
}

// Works only from the current sizes and the reveal, so it can run as often as needed. It runs on
// each frame of the button's rise and should stay cheap.
void OnboardingView::layoutLayers() {
  galaxy_->setGeometry(rect());
  dark_->setGeometry(rect());
  welcome_->setGeometry(rect());
  // The column: title and subtitle in the middle, the button near the bottom.
  const QSize titleSize = title_->sizeHint();
  const QSize subtitleSize = subtitle_->sizeHint();
  const int middle = height() / 2;
  // The title's box ends 10 below the middle and the subtitle's starts 4 below it. The boxes
  // overlap by 6, but only in the margins sizeHint adds round the text.
  title_->setGeometry((width() - titleSize.width()) / 2, middle - titleSize.height() + 10, titleSize.width(),
                      titleSize.height());
  subtitle_->setGeometry((width() - subtitleSize.width()) / 2, middle + 4, subtitleSize.width(), subtitleSize.height());
  const QSize buttonSize = start_->sizeHint().expandedTo(QSize(0, buttonHeight));
  const qreal scale = 0.9 + 0.1 * buttonReveal_;
  const QSize scaled(static_cast<int>(buttonSize.width() * scale), static_cast<int>(buttonSize.height() * scale));
  // Keeps 64 free below the button: in a view 700 high, a button of 36 has its centre at 700 - 64
  // - 18 = 618. The full size is used, so the centre stays put during the reveal.
  const QPoint centre(width() / 2, height() - 64 - buttonSize.height() / 2);
  start_->setGeometry(QRect(centre - QPoint(scaled.width() / 2, scaled.height() / 2), scaled));
  panel_->setGeometry((width() - 620) / 2, (height() - 500) / 2, 620, 500);
  // The wizard is a child of the panel, so it takes the panel's own rectangle, which starts at
  // 0,0, and not its place in the view.
  if (wizard_) wizard_->setGeometry(panel_->rect());
  checkmark_->move((width() - checkmark_->width()) / 2, (height() - checkmark_->height()) / 2);
  close_->adjustSize();
  close_->move(width() - close_->width() - 20, 20);
}

// Derives all layers from the model's present state and not from what changed, so the three
// signals may come in any order or repeat without harm.
void OnboardingView::follow() {
  const auto stage = model_.onboarding();
  const bool success = model_.showSuccess();
  dark_->setVisible(stage == OnboardingStage::wizard);
  welcome_->setVisible(stage == OnboardingStage::welcome);
  // Success takes the wizard away even while the stage is still wizard; the dark layer then stays
  // behind the checkmark.
  const bool showWizard = stage == OnboardingStage::wizard && !success;
  if (showWizard && !wizard_) {
    ConnectionWizard::Options options;
    options.coach = true;
    options.onFinished = [this] { model_.finishOnboarding(); };
    options.quit = quit_;
    wizard_ = new ConnectionWizard(model_, options, folders_, panel_);
    wizard_->setGeometry(panel_->rect());
    wizard_->show();
  } else if (!showWizard && wizard_) {
    // Deletion waits for the event loop, since the wizard's own onFinished may have led here. The
    // pointer is cleared at once, because a QPointer turns null only on the real deletion and the
    // next call would still find the old wizard.
    wizard_->deleteLater();
    wizard_ = nullptr;
  }
  panel_->setVisible(showWizard);
  // isHidden asks about the checkmark's own flag, not its parents'. One that is already on show is
  // therefore kept when follow runs again, and its animation is not cut short.
  if (success && checkmark_->isHidden()) {
    // A new checkmark each time, so that it pops again.
    checkmark_->deleteLater();
    checkmark_ = new SuccessCheckmark(this);
  }
  checkmark_->setVisible(success);
  close_->setVisible(model_.onboardingIsReplay() && !success);
  // A checkmark made just now lies on top of its siblings, so Close is brought back above it.
  close_->raise();
  layoutLayers();
  // Covers a welcome stage that arrives while the view is already on screen; before that,
  // showEvent starts the reveal.
  if (isVisible() && welcome_->isVisible()) reveal();
}

}  // namespace velto
