/*
 * Builds the widgets of one row once in the constructor and refills them on each refresh(). A
 * refresh stores the profile's id, runs the profile and the manager through the static text
 * functions into the labels, and sets the buttons and spinner from the manager's running id and
 * queue. Clicks and context menus go out as signals that carry the stored id, so they name a
 * profile only after the first refresh(). The row itself changes nothing in the manager.
 */
#include "views/sync/SyncProfileRow.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "state/app/SyncManager.h"
#include "views/common/BusySpinner.h"
#include "views/common/ElidedLabel.h"
#include "views/common/Styling.h"
#include "views/common/Symbols.h"

namespace velto {

namespace {

// `both` leaves the switch and shares the final return, so the function returns a symbol for
// whatever value it is given. With no default label, a compiler can warn when a new direction is
// not handled.
Symbol symbolOf(SyncDirection direction) {
  switch (direction) {
    case SyncDirection::upload:
      return Symbol::arrowUpCircle;
    case SyncDirection::download:
      return Symbol::arrowDownCircle;
    case SyncDirection::both:
      break;
  }
  return Symbol::arrowUpArrowDownCircle;
}

}  // namespace

SyncProfileRow::SyncProfileRow(QWidget* parent) : QFrame(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(12);

  icon_ = new QLabel;
  icon_->setFixedWidth(30);
  icon_->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon_);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = styling::plainLabel();
  title_->setObjectName("title");
  styling::useHeadlineFont(title_);
  // Cutting in the middle keeps the start of the local path and the end of the remote one
  // readable.
  folders_ = new ElidedLabel(Qt::ElideMiddle);
  folders_->setObjectName("folders");
  styling::useCaptionFont(folders_);
  styling::setTextColor(folders_, styling::secondaryColor(palette()));
  status_ = styling::plainLabel();
  status_->setObjectName("status");
  styling::useCaptionFont(status_);
  status_->setWordWrap(true);
  // At most two lines of text plus 2 pixels: a line spacing of 14 gives 30. The caption font must
  // be set before this, since the height is measured from it.
  status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
  texts->addWidget(title_);
  texts->addWidget(folders_);
  texts->addWidget(status_);
  layout->addLayout(texts, 1);

  skipped_ = new QPushButton;
  skipped_->setObjectName("skipped");
  syncNow_ = new QPushButton("Sync Now");
  syncNow_->setObjectName("syncNow");
  spinner_ = new BusySpinner;
  spinner_->setObjectName("spinner");
  layout->addWidget(skipped_);
  layout->addWidget(syncNow_);
  layout->addWidget(spinner_);

  // The id is read at the click, not at the connection, so a row that was refilled for another
  // profile reports the new one.
  connect(syncNow_, &QPushButton::clicked, this, [this] { emit syncNowClicked(id_); });
  connect(skipped_, &QPushButton::clicked, this, [this] { emit skippedClicked(id_); });
}

QString SyncProfileRow::titleOf(const SyncProfile& profile) {
  if (!profile.name.empty()) return QString::fromStdString(profile.name);
  // The last component of the folder as a path: "/data/Photos/" is "Photos" too.
  std::filesystem::path folder(profile.localFolder);
  // A trailing slash means an empty filename: "/data/Photos/" becomes "/data/Photos" here, and its
  // filename is "Photos".
  if (!folder.has_filename()) folder = folder.parent_path();
  return QString::fromStdString(folder.filename().string());
}

// The connection is looked up on each call, so a renamed or deleted one shows at the next refresh.
// A connection displayed as "Home" gives "/data/Photos  ↔  Home:/backup".
QString SyncProfileRow::folderLineOf(const SyncProfile& profile, const SyncManager& manager) {
  const std::optional<ConnectionProfile> connection = manager.connection(profile);
  const QString label =
      connection ? QString::fromStdString(connection->displayName()) : QStringLiteral("Missing connection");
  return QString::fromStdString(profile.localFolder) + QStringLiteral("  ↔  ") + label + QLatin1Char(':') +
         QString::fromStdString(profile.remoteFolder);
}

QString SyncProfileRow::runDate(const Date& date) {
  const QLocale locale;
  // The abbreviated date with the short time ("Dec 17, 2024, 3:04 PM"): Qt's
  // own formats have only the numeric short date and the long one.
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(locale.name().toUtf8().constData())));
  // ICU returns null when it can't make a format for the locale; the Qt formats below then take
  // over.
  if (format) {
    icu::UnicodeString text;
    // ICU counts milliseconds, the date counts seconds: 1.5 becomes 1500.
    format->format(date.unixTime() * 1000.0, text);
    // Both string types hold UTF-16, so the units can be copied as they are. The length is passed
    // because the ICU buffer need not end in a null, and QString makes its own copy before `text`
    // goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
  }
  const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixTime() * 1000.0)).toLocalTime();
  QString time = locale.timeFormat(QLocale::ShortFormat);
  // Takes the seconds out of the locale's pattern: "HH:mm:ss" becomes "HH:mm".
  time.remove(QRegularExpression(QStringLiteral("[:.]ss")));
  return locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(when.time(), time);
}

// The order decides: running comes before waiting, and both hide the result of the last run. A
// profile needs both a date and a result to show that run; with one of them missing it counts as
// not run yet.
QString SyncProfileRow::statusOf(const SyncProfile& profile, const SyncManager& manager) {
  if (manager.runningID() == profile.id) return QString::fromStdString(manager.progress());
  const auto& queue = manager.queue();
  if (std::find(queue.begin(), queue.end(), profile.id) != queue.end()) return QStringLiteral("Waiting…");
  if (profile.lastRun && profile.lastResult)
    return runDate(*profile.lastRun) + QStringLiteral(" · ") + QString::fromStdString(*profile.lastResult);
  return QStringLiteral("Hasn't run yet");
}

void SyncProfileRow::refresh(const SyncProfile& profile, const SyncManager& manager) {
  id_ = profile.id;
  icon_->setPixmap(symbolPixmap(symbolOf(profile.direction), 24, palette().color(QPalette::Highlight)));
  title_->setText(titleOf(profile));
  folders_->setText(folderLineOf(profile, manager));
  status_->setText(statusOf(profile, manager));
  // Red whenever the last result failed, also while the profile runs or waits again.
  const bool failed = profile.lastResult && profile.lastResult->rfind("Failed", 0) == 0;
  // The search above can match only at position 0: "Failed: timeout" is red, "3 copied, 1 Failed"
  // is not.
  styling::setTextColor(status_, failed ? styling::failureColor() : styling::secondaryColor(palette()));

  skipped_->setVisible(!profile.skipped.empty());
  skipped_->setText(QString::number(profile.skipped.size()) + QStringLiteral(" Skipped"));

  const bool running = manager.runningID() == profile.id;
  const auto& queue = manager.queue();
  const bool waiting = std::find(queue.begin(), queue.end(), profile.id) != queue.end();
  // Three states: a running profile swaps the button for the spinner, a waiting one shows it
  // disabled, and any other can be clicked.
  syncNow_->setVisible(!running);
  syncNow_->setEnabled(!waiting);
  spinner_->setVisible(running);
}

QString SyncProfileRow::title() const { return title_->text(); }
QString SyncProfileRow::folderLine() const { return folders_->text(); }
QString SyncProfileRow::status() const { return status_->text(); }
QColor SyncProfileRow::statusColor() const { return status_->palette().color(QPalette::WindowText); }

// The position is global because the receiver opens a popup menu there, and popups are placed in
// screen coordinates.
void SyncProfileRow::contextMenuEvent(QContextMenuEvent* event) { emit menuRequested(id_, event->globalPos()); }

}  // namespace velto
