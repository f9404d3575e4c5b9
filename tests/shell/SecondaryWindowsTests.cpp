#include <gtest/gtest.h>

#include <QApplication>

#include "shell/TrayMenu.h"
#include "shell/VeltoFTPApp.h"
#include "state/app/AppModel.h"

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
  EXPECT_EQ(app.transfersWindow()->isVisible(), true);
}
