/*
 * Shows one transfer job as a row and keeps it current. The constructor builds the child widgets
 * once and connects the job's state, fraction and detail signals to one update(), which reads the
 * job afresh and sets the texts and visibility of the parts. The leading icon is either a still
 * pixmap or a turning widget, swapped only when the symbol name changes. A click on a button goes
 * to the session or the job; the row itself changes when the job signals back.
 */
#include "views/transfers/JobRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "state/session/ConnectionSession.h"
#include "state/session/TransferJob.h"
#include "views/Icons.h"
#include "views/common/ElidedLabel.h"
#include "views/common/Styling.h"

namespace velto {

SpinningIcon::SpinningIcon(QWidget* parent) : QWidget(parent), turn_(new QVariantAnimation(this)) {
  turn_->setStartValue(0.0);
  turn_->setEndValue(360.0);
  turn_->setDuration(1200);
  // A loop count of -1 repeats without end; the animation only supplies an angle in degrees.
  turn_->setLoopCount(-1);
  // The empty qOverload picks the update() without arguments. The signal's value is dropped, and
  // paintEvent reads the angle from the animation instead.
  connect(turn_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  setFixedSize(16, 16);
}

// The animation starts with the first show rather than at construction. The flag stays set, so a
// later show does not start it again.
void SpinningIcon::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!spinning_) {
    spinning_ = true;
    turn_->start();
  }
}

void SpinningIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The origin moves to the centre (8, 8 in a 16 by 16 widget) for the turn and back for the
  // drawing. Without this the icon would swing around its top left corner.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(spinning_ ? turn_->currentValue().toDouble() : 0.0);
  painter.translate(-width() / 2.0, -height() / 2.0);
  icons::symbol("arrow.triangle.2.circlepath").paint(&painter, rect());
}

namespace {

QLabel* captionLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  // Messages are shown literally, even when they contain something that looks like markup.
  label->setTextFormat(Qt::PlainText);
  styling::useCaptionFont(label);
  return label;
}

// Only the icon is drawn, so the text is also given as the accessible name for screen readers.
QToolButton* rowButton(const QString& text, const QString& symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAccessibleName(text);
  button->setIcon(icons::symbol(symbol.toStdString()));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

JobRow::JobRow(std::shared_ptr<TransferJob> job, std::weak_ptr<ConnectionSession> session, QWidget* parent)
    : QWidget(parent), job_(std::move(job)), session_(std::move(session)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  stateIcon_ = new QLabel(this);
  stateIcon_->setFixedSize(16, 16);
  row->addWidget(stateIcon_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = new ElidedLabel(Qt::ElideRight, this);
  title_->setText(QString::fromStdString(job_->title()));
  texts->addWidget(title_);
  progress_ = new QProgressBar(this);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(6);
  texts->addWidget(progress_);
  // The detail is mostly a path: its start and its name matter most.
  detail_ = new ElidedLabel(Qt::ElideMiddle, this);
  styling::useCaptionFont(detail_);
  detail_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(detail_);
  failure_ = captionLabel(this);
  failure_->setWordWrap(true);
  // At most two lines of a long message, from its start, and never wider than
  // the row; the whole text can still be selected and copied.
  failure_->setMaximumHeight(failure_->fontMetrics().lineSpacing() * 2);
  failure_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  failure_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QPalette red = failure_->palette();
  red.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
  failure_->setPalette(red);
  texts->addWidget(failure_);
  row->addLayout(texts, 1);

  resume_ = rowButton(tr("Resume"), "arrow.clockwise.circle.fill", this);
  resume_->setToolTip(tr("Continue this transfer where it stopped"));
  row->addWidget(resume_);
  cancel_ = rowButton(tr("Cancel"), "xmark.circle.fill", this);
  row->addWidget(cancel_);

  // The row holds its session weakly: once the session is gone, a click on Resume does nothing.
  // Cancel needs no session and goes straight to the job.
  connect(resume_, &QToolButton::clicked, this, [this] {
    if (auto session = session_.lock()) session->transfers().resume(*job_);
  });
  connect(cancel_, &QToolButton::clicked, this, [this] { job_->cancel(); });
  connect(job_.get(), &TransferJob::stateChanged, this, &JobRow::update);
  connect(job_.get(), &TransferJob::fractionChanged, this, &JobRow::update);
  connect(job_.get(), &TransferJob::detailChanged, this, &JobRow::update);
  // The signals report later changes only, so the first state is read here, after all the parts
  // that update() writes to exist.
  update();
}

void JobRow::update() {
  using Kind = TransferJob::State::Kind;
  const auto& state = job_->state();
  const bool running = state.kind == Kind::running;

  QString symbol;
  QColor tint;
  switch (state.kind) {
    case Kind::waiting:
      symbol = "clock";
      break;
    case Kind::running:
      symbol = "spinner";
      break;
    case Kind::finished:
      symbol = "checkmark.circle.fill";
      tint = QColor(0x2e, 0xa0, 0x43);
      break;
    case Kind::cancelled:
      symbol = "minus.circle";
      break;
    case Kind::failed:
      symbol = "exclamationmark.triangle.fill";
      tint = QColor(0xd7, 0x26, 0x1e);
      break;
  }
  // Progress and detail signals come through here too. Without this check each of them would
  // replace the spinner and restart its turn. The stored name starts empty, so the first call
  // passes.
  if (symbol != stateSymbol_) {
    stateSymbol_ = symbol;
    // A row that starts running gets a new spinner; one that stops drops it.
    delete spinner_;
    if (running) {
      spinner_ = new SpinningIcon(this);
      // Index 0 is in front of the state icon, which stays in the layout but hidden.
      static_cast<QHBoxLayout*>(layout())->insertWidget(0, spinner_, 0, Qt::AlignVCenter);
      stateIcon_->hide();
    } else {
      QPixmap pixmap = icons::symbol(symbol.toStdString()).pixmap(16, 16);
      // SourceIn keeps the transparency of the pixmap and replaces its colour. Waiting and
      // cancelled set no tint, so their icons keep the colours of the theme.
      if (tint.isValid() && !pixmap.isNull()) {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
      }
      stateIcon_->setPixmap(pixmap);
      stateIcon_->show();
    }
  }

  progress_->setVisible(running);
  if (job_->isCompare()) {
    // A range of 0 to 0 makes the bar a busy indicator without a value.
    progress_->setRange(0, 0);
  } else {
    progress_->setRange(0, 1000);
    // The fraction becomes thousandths, cut to a whole number: 0.4567 gives 456, and 1.2 is first
    // limited to 1.0 and gives 1000.
    progress_->setValue(static_cast<int>(std::clamp(job_->fraction(), 0.0, 1.0) * 1000));
  }
  detail_->setText(QString::fromStdString(job_->detail()));
  detail_->setVisible(running && !job_->detail().empty());
  failure_->setText(QString::fromStdString(state.message));
  failure_->setVisible(state.kind == Kind::failed);
  // Resume is offered only for a failed or cancelled job that has a run.
  resume_->setVisible(job_->run() && (state.kind == Kind::failed || state.kind == Kind::cancelled));
  cancel_->setVisible(state.isActive());
}

}  // namespace velto
