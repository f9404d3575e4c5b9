/*
 * Keeps a tray icon and its menu in step with the sync manager, the preferences and the desktop's
 * tray host. The sync manager's signals rebuild the menu, while the icon preference and a timer
 * that polls the host probe both lead to follow(), which creates or destroys the icon. The menu
 * lives as long as this object; the icon comes and goes and merely borrows it. Choosing an item
 * queues a sync or emits a signal, so windows and quitting are left to whoever connected.
 */
#include "shell/TrayMenu.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>

#include "state/app/SyncManager.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

// Menu texts show names as they are: "&" would otherwise mark a mnemonic.
QString plain(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

// Returns a reference into the profile, so the result must not outlive it.
const std::string& displayName(const SyncProfile& profile) {
  return profile.name.empty() ? profile.remoteFolder : profile.name;
}

}  // namespace

TrayMenu::TrayMenu(SyncManager& sync, Preferences& preferences, QObject* parent)
    : QObject(parent), sync_(sync), preferences_(preferences), menu_(std::make_unique<QMenu>()) {
  connect(menu_.get(), &QMenu::aboutToShow, this, &TrayMenu::rebuild);
  connect(&sync_, &SyncManager::profilesChanged, this, &TrayMenu::rebuild);
  connect(&sync_, &SyncManager::runningIDChanged, this, &TrayMenu::rebuild);
  connect(&preferences_, &Preferences::changed, this, [this](const QString& key) {
    if (key == PreferenceKey::showMenuBarIcon) follow();
  });
  // Asked before follow(), which reads the stored answer and not the probe. No signal goes out for
  // this first value: a listener reads hostRuns() once and then follows the changes.
  hostRuns_ = probe_();
  hostWatch_.setInterval(tasks::timing().trayHostWatch);
  connect(&hostWatch_, &QTimer::timeout, this, &TrayMenu::lookForHost);
  hostWatch_.start();
  rebuild();
  follow();
}

TrayMenu::~TrayMenu() = default;

bool TrayMenu::trayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QIcon TrayMenu::icon(bool darkPanel) {
  // Two arrows passing each other, in the panel's contrasting colour.
  QPixmap pixmap(36, 36);
  // 36 pixels at ratio 2 give a canvas of 18 by 18 units, so the coordinates below stay between 0
  // and 18.
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(darkPanel ? Qt::white : Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawLine(QPointF(6, 15), QPointF(6, 3));
  painter.drawPolyline(QPolygonF({QPointF(2.5, 6.5), QPointF(6, 3), QPointF(9.5, 6.5)}));
  painter.drawLine(QPointF(12, 3), QPointF(12, 15));
  painter.drawPolyline(QPolygonF({QPointF(8.5, 11.5), QPointF(12, 15), QPointF(15.5, 11.5)}));
  return QIcon(pixmap);
}

void TrayMenu::setHostProbe(std::function<bool()> probe) {
  probe_ = std::move(probe);
  lookForHost();
}

void TrayMenu::lookForHost() {
  const bool runs = probe_();
  if (runs == hostRuns_) return;
  // Stored before follow(), which reads it. The signal comes last, so its listeners find the icon
  // already made or gone.
  hostRuns_ = runs;
  follow();
  emit trayAvailabilityChanged(runs);
}

bool TrayMenu::iconShown() const { return tray_ && tray_->isVisible(); }

// Compares what is wanted with what exists and does nothing when they agree, so it can be called
// after any change.
void TrayMenu::follow() {
  const bool wanted = preferences_.showMenuBarIcon() && hostRuns_;
  if (wanted && !tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    const bool darkPanel = QApplication::palette().color(QPalette::Window).lightness() < 128;
    tray_->setIcon(icon(darkPanel));
    tray_->setToolTip("VeltoFTP");
    tray_->setContextMenu(menu_.get());
    // A menu-bar icon opens its menu on any click, not only the right one.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    tray_->show();
  } else if (!wanted && tray_) {
    tray_->hide();
    tray_.reset();
  }
}

void TrayMenu::rebuild() {
  // clear() deletes the actions the menu owns: pointers to items must not be kept across a
  // rebuild.
  menu_->clear();
  const auto& profiles = sync_.profiles();
  if (const auto& running = sync_.runningID()) {
    auto found = std::find_if(profiles.begin(), profiles.end(), [&](const SyncProfile& p) { return p.id == *running; });
    if (found != profiles.end()) {
      menu_->addAction(QString("Syncing ") + plain(displayName(*found)) + QString::fromUtf8("…"))->setEnabled(false);
      menu_->addSeparator();
    }
  }
  // The item captures a copy of the ID, as the profile it came from may be gone when the item is
  // chosen.
  for (const auto& profile : profiles)
    menu_->addAction(QString("Sync ") + plain(displayName(profile)), this,
                     [this, id = profile.id] { sync_.enqueue(id); });
  if (!profiles.empty()) menu_->addSeparator();
  menu_->addAction(tr("Open VeltoFTP"), this, &TrayMenu::openMainWindow);
  menu_->addAction(tr("Transfers"), this, &TrayMenu::openTransfers);
  menu_->addAction(tr("Settings…"), this, &TrayMenu::openSettings);
  menu_->addSeparator();
  menu_->addAction(tr("Quit VeltoFTP"), this, &TrayMenu::quit);
}

}  // namespace velto
