#pragma once
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace velto {

class Preferences;
class SyncManager;

// The tray icon and its menu while "showMenuBarIcon" is on and a tray host
// runs: the running sync, one "Sync <name>" per profile, the windows and Quit.
// A tray host may start or stop at any time (a panel restarts, a session
// starts its tray late): the host is looked for every few seconds and the
// icon follows.
class TrayMenu : public QObject {
  Q_OBJECT
 public:
  TrayMenu(SyncManager& sync, Preferences& preferences, QObject* parent = nullptr);
  ~TrayMenu() override;

  // Whether a tray host can show the icon at all.
  static bool trayAvailable();
  // The icon for a light or a dark panel: Linux trays draw images as they are.
  static QIcon icon(bool darkPanel);

  bool iconShown() const;
  QMenu* menu() const { return menu_.get(); }
  // Makes the items from the sync manager as it is now.
  void rebuild();
  // Whether a tray host ran when last looked for.
  bool hostRuns() const { return hostRuns_; }
  // Looks for a tray host now; `trayAvailabilityChanged` and the icon follow.
  void lookForHost();
  // What tells whether a tray host runs (`trayAvailable` unless replaced).
  void setHostProbe(std::function<bool()> probe);

 signals:
  void openMainWindow();
  void openTransfers();
  void openSettings();
  void quit();
  void trayAvailabilityChanged(bool available);

 private:
  void follow();

  SyncManager& sync_;
  Preferences& preferences_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::function<bool()> probe_ = &TrayMenu::trayAvailable;
  bool hostRuns_ = false;
  QTimer hostWatch_;
};

}  // namespace velto
