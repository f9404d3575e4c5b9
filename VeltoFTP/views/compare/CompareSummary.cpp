/*
 * Keeps a one-line strip in step with the session's comparison and offers two actions on it. The
 * constructor builds the row, subscribes to result changes and fills the strip once; from then on
 * each change runs the same refresh, which reads the counts anew. The buttons read the session
 * only when clicked, so they act on the result of that moment.
 */
#include "views/compare/CompareSummary.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "engines/compare/FolderComparison.h"
#include "engines/sync/SyncProfile.h"
#include "state/app/AppModel.h"
#include "state/app/SyncManager.h"
#include "state/session/ConnectionSession.h"
#include "views/Icons.h"

namespace velto {

// The unreadable count is appended only when above zero: 3 and 2 give "3 items differ · 2 couldn't
// be read", 1 and 0 give "1 item differs".
QString CompareSummary::summaryText(int64_t differing, int64_t unreadable) {
  QString text = differing == 0   ? QStringLiteral("Everything matches")
                 : differing == 1 ? QStringLiteral("1 item differs")
                                  : QString::number(differing) + " items differ";
  if (unreadable > 0) text += QString::fromUtf8(" \u00B7 ") + QString::number(unreadable) + " couldn't be read";
  return text;
}

QString CompareSummary::symbolName(int64_t differing) {
  return differing == 0 ? QStringLiteral("checkmark.circle") : QStringLiteral("rectangle.on.rectangle.angled");
}

CompareSummary::CompareSummary(AppModel& model, std::shared_ptr<ConnectionSession> session, QWidget* parent)
    : QWidget(parent), model_(model), session_(std::move(session)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 6, 14, 6);
  row->setSpacing(8);
  icon_ = new QLabel(this);
  row->addWidget(icon_);
  summary_ = new QLabel(this);
  summary_->setTextFormat(Qt::PlainText);
  summary_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(summary_);
  row->addStretch(1);
  ignoreRules_ = new QPushButton(tr("Ignore Rules…"), this);
  saveAsSyncProfile_ = new QPushButton(tr("Save as Sync Profile…"), this);
  for (auto* button : {ignoreRules_, saveAsSyncProfile_}) {
    button->setAutoDefault(false);
    row->addWidget(button);
  }
  connect(ignoreRules_, &QPushButton::clicked, this, [this] { session_->setShowsIgnoreRules(true); });
  connect(saveAsSyncProfile_, &QPushButton::clicked, this, &CompareSummary::saveAsSyncProfile);
  connect(&session_->comparison(), &TabComparison::resultChanged, this, &CompareSummary::update);
  // The signal reports later changes only; this call shows a result that is already there.
  update();
}

// Hides QWidget::update(), so calling it on this type refreshes the contents instead of merely
// scheduling a repaint.
void CompareSummary::update() {
  const auto& comparison = session_->comparison().result();
  const int64_t differing = comparison ? comparison->differenceCount() : 0;
  const int64_t unreadable = comparison ? comparison->unreadableCount() : 0;
  summary_->setText(summaryText(differing, unreadable));
  // The pixmap is rebuilt only when the symbol's name changes: going from 7 differences to 3 keeps
  // the icon, going to 0 swaps it.
  if (QString symbol = symbolName(differing); symbol != symbol_) {
    symbol_ = symbol;
    icon_->setPixmap(icons::symbol(symbol_.toStdString()).pixmap(16, 16));
  }
}

void CompareSummary::saveAsSyncProfile() {
  const auto& comparison = session_->comparison().result();
  // The button stays enabled without a result; a click then does nothing, not even switch the
  // section.
  if (!comparison) return;
  model_.setSection(SidebarSection::sync);
  // The compared roots, whatever folders the panes show now.
  SyncProfile profile("", session_->profile().id, comparison->localRoot(), comparison->remoteRoot(),
                      SyncDirection::upload, "", 0, false);
  model_.sync().beginNewProfile(std::move(profile));
}

}  // namespace velto
