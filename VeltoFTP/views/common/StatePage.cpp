/*
 * Stacks a symbol, a title, a message and added widgets in one column, held in the middle by a
 * stretch at each end; the setters only change the labels built by the constructor.
 */
#include "views/common/StatePage.h"

#include <QLabel>
#include <QVBoxLayout>

#include "views/common/Styling.h"

namespace velto {

namespace {
constexpr int symbolSize = 48;
constexpr qreal defaultTitleScale = 1.4;
}  // namespace

StatePage::StatePage(QWidget* parent) : QWidget(parent) {
  column_ = new QVBoxLayout(this);
  column_->addStretch(1);
  symbol_ = new QLabel(this);
  column_->addWidget(symbol_, 0, Qt::AlignHCenter);
  title_ = styling::plainLabel({}, this);
  column_->addWidget(title_, 0, Qt::AlignHCenter);
  message_ = styling::plainLabel({}, this);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setForegroundRole(QPalette::PlaceholderText);
  // No alignment here, unlike the others: the label needs the full width to wrap in.
  column_->addWidget(message_);
  column_->addStretch(1);
  setTitleScale(defaultTitleScale);
}

void StatePage::setSymbol(const QIcon& icon) { symbol_->setPixmap(icon.pixmap(symbolSize, symbolSize)); }

void StatePage::setTitle(const QString& title) { title_->setText(title); }

void StatePage::setTitleScale(qreal scale) {
  // Starting again from the page's font keeps repeated calls from compounding: 10 pt at 1.4 stays
  // 14 pt, not 19.6.
  title_->setFont(font());
  styling::useTitleFont(title_, scale);
}

void StatePage::setMessage(const QString& message) { message_->setText(message); }

void StatePage::setMessageRole(QPalette::ColorRole role) { message_->setForegroundRole(role); }

void StatePage::addWidget(QWidget* widget) {
  widget->setParent(this);
  // Before the closing stretch.
  column_->insertWidget(column_->count() - 1, widget, 0, Qt::AlignHCenter);
}

}  // namespace velto
