#pragma once
#include <QObject>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace velto {

class Preferences;
class SyncManager;

// The tray icon and its menu while "showMenuBarIcon" is on and a tray host
// runs: the running sync, one "Sync <name>" per profile, the windows and Quit.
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

 signals:
  void openMainWindow();
  void openTransfers();
  void openSettings();
  void quit();

 private:
  void follow();

  SyncManager& sync_;
  Preferences& preferences_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace velto
