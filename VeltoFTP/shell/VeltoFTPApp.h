#pragma once
#include <QObject>
#include <QPointer>
#include <memory>

#include "state/stores/LoginItem.h"
#include "views/FolderChooser.h"
#include "views/MessageBoxPresenter.h"
#include "views/WidgetKeyboardScreen.h"
#include "views/common/ScreenFit.h"
#include "views/settings/SettingsView.h"
#include "views/transfers/TransfersWindow.h"

namespace velto {

class AppDelegate;
class DefaultApplication;
class AppModel;
class MainWindow;
class TrayMenu;
class UpdateInterface;
class Updates;
class UpdatesControl;

// The application: the one AppModel (made the first time anything reads it,
// then kept for the life of the process), the quit rules and the main window.
class VeltoFTPApp : public QObject {
  Q_OBJECT
 public:
  VeltoFTPApp();
  ~VeltoFTPApp() override;

  AppModel& model();
  bool hasModel() const { return model_ != nullptr; }
  AppDelegate& delegate() { return *delegate_; }
  // The software-update wrapper, made on first use; it has no updater in a
  // build not configured for updates. With one, its window answers checks.
  Updates& updates();
  UpdateInterface* updateInterface() const { return updateInterface_.get(); }
  MainWindow* mainWindow() const;

  // Shows the main window, building a new one when it was closed, and brings
  // it to the front.
  void showMainWindow();
  // The transfers and settings windows: one of each, built on first use and
  // brought forward afterwards.
  void showTransfers();
  void showSettings();
  TransfersWindow* transfersWindow() const { return transfers_; }
  SettingsView* settingsWindow() const { return settings_; }
  TrayMenu* trayMenu() const { return tray_.get(); }

  // The quit the rules allowed: the windows and the tray icon go at once, a
  // check for updates, the transfers and the sync stop, and the event loop
  // ends once the transfers and the sync have wound down (their journal
  // entries written), at once when none ran, or after Timing::quitGrace when
  // some do not end.
  void quit();
  bool isQuitting() const { return quitting_; }
  // The loop ended with the grace spent and a transfer or the sync still running.
  bool quitLeftWorkRunning() const { return workLeft_; }

 signals:
  // The quit has begun: nothing should bring a window back.
  void quitStarted();

 private:
  // Each time a main window first comes on screen.
  void mainWindowAppeared();
  // Puts the section screens, the wizard and the onboarding into a new main window.
  void furnish(MainWindow& window);
  // The bars and sheets of every connection tab's file browser.
  static void furnishBrowsers(AppModel& model);

  MessageBoxPresenter alerts_;
  WidgetKeyboardScreen keyboard_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<AppDelegate> delegate_;
  QPointer<MainWindow> window_;
  DialogFolderChooser folders_;
  LoginItem loginItem_;
  // Where the transfers and settings windows open: over the main window, then where the user left them.
  screen_fit::WindowPlace transfersPlace_;
  screen_fit::WindowPlace settingsPlace_;
  QPointer<TransfersWindow> transfers_;
  QPointer<SettingsView> settings_;
  std::unique_ptr<TrayMenu> tray_;
  std::unique_ptr<Updates> updates_;
  std::unique_ptr<DefaultApplication> updateOpener_;
  std::unique_ptr<UpdateInterface> updateInterface_;
  std::unique_ptr<UpdatesControl> updatesControl_;
  bool quitting_ = false;
  bool workLeft_ = false;
};

}  // namespace velto
