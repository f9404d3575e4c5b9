#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "TestSupport.h"
#include "shell/BuildUpdates.h"
#include "shell/MainWindow.h"
#include "shell/TrayMenu.h"
#include "shell/VeltoFTPApp.h"
#include "state/app/AppModel.h"
#include "state/app/Updates.h"
#include "state/stores/Preferences.h"

using namespace velto;

// The transfers and settings windows exist once each: asking again brings the
// same window forward; a closed one is made anew.
TEST(SecondaryWindows, OneTransfersAndOneSettingsWindow) {
  VeltoFTPApp app;
  app.showTransfers();
  TransfersWindow* transfers = app.transfersWindow();
  ASSERT_NE(transfers, nullptr);
  EXPECT_TRUE(transfers->isVisible());
  EXPECT_EQ(transfers->windowTitle(), "Transfers");
  app.showTransfers();
  EXPECT_EQ(app.transfersWindow(), transfers) << "never two";

  app.showSettings();
  SettingsView* settings = app.settingsWindow();
  ASSERT_NE(settings, nullptr);
  app.showSettings();
  EXPECT_EQ(app.settingsWindow(), settings);

  transfers->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(app.transfersWindow(), nullptr);
  app.showTransfers();
  EXPECT_NE(app.transfersWindow(), nullptr);

  // The tray menu opens the same windows.
  ASSERT_NE(app.trayMenu(), nullptr);
  emit app.trayMenu()->openTransfers();
  ASSERT_NE(app.transfersWindow(), nullptr);
  EXPECT_EQ(app.transfersWindow()->isVisible(), true);
}

// Ctrl+W and Escape close the settings and the transfers windows, wherever the focus is in them.
TEST(SecondaryWindows, CtrlWAndEscapeCloseSettingsAndTransfers) {
  VeltoFTPApp app;
  struct Case {
    const char* name;
    std::function<void()> show;
    std::function<QWidget*()> window;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  };
  const auto settings = [&] { return static_cast<QWidget*>(app.settingsWindow()); };
  const auto transfers = [&] { return static_cast<QWidget*>(app.transfersWindow()); };
  const Case cases[] = {
      {"Settings", [&] { app.showSettings(); }, settings, Qt::Key_W, Qt::ControlModifier},
      {"Settings", [&] { app.showSettings(); }, settings, Qt::Key_Escape, Qt::NoModifier},
      {"Transfers", [&] { app.showTransfers(); }, transfers, Qt::Key_W, Qt::ControlModifier},
      {"Transfers", [&] { app.showTransfers(); }, transfers, Qt::Key_Escape, Qt::NoModifier},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " " + QKeySequence(c.key | c.modifiers).toString().toStdString();
    c.show();
    QWidget* window = c.window();
    ASSERT_NE(window, nullptr) << what;
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << what;
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus && window->isAncestorOf(focus) ? focus : window, c.key, c.modifiers);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(c.window(), nullptr) << what << " left the window open";
  }
}

// "Check for Updates…" in the Help menu and in the settings window are
// offered only with an updater, and then the update window listens to it (its
// answers are tested over a feed on the test server; a check here would go to
// the build's own feed, which need not be on this machine).
TEST(SecondaryWindows, UpdateChecksOnlyWithAnUpdater) {
  VeltoFTPApp app;
  app.showMainWindow();
  app.showSettings();
  ASSERT_NE(app.mainWindow(), nullptr);
  ASSERT_NE(app.settingsWindow(), nullptr);
  auto* menuItem = app.mainWindow()->findChild<QAction*>("checkForUpdates");
  auto* settingsButton = app.settingsWindow()->findChild<QPushButton*>("checkForUpdates");
  ASSERT_TRUE(menuItem && settingsButton);
  const bool configured = buildUpdateSettings().configured();
  EXPECT_EQ(menuItem->isEnabled(), configured);
  EXPECT_EQ(settingsButton->isEnabled(), configured);
  EXPECT_EQ(app.updateInterface() != nullptr, configured);
  EXPECT_EQ(app.updates().controller() != nullptr, configured);
}

// The program's wrapper over what the build carries: an updater exactly when
// the build is configured for updates, and no maker at all in a default build.
TEST(BuildUpdates, TheDefaultBuildHasNoUpdater) {
  test::ScratchDir dir;
  Preferences preferences(dir / "preferences.json");
  Updates updates(preferences, buildUpdateSettings(), buildUpdateController());
  EXPECT_EQ(buildUpdateSettings().configured(), updates.controller() != nullptr);
  if (!buildUpdateSettings().configured()) {
    EXPECT_FALSE(buildUpdateController());
    EXPECT_EQ(updates.controller(), nullptr);
  }
}
