/*
 * Checks that the tray menu mirrors the sync manager's profiles and current run, and that the tray
 * icon needs both a preference and a tray host. Each test builds the preferences, the connection
 * library, the sync manager and the menu in that order over a scratch folder, so that the menu is
 * destroyed before the objects it was given. Changes are made through the manager or the
 * preferences and then read back from the menu. What happens later, such as a run starting or a
 * host being noticed, is awaited by turning the event loop with a condition.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <filesystem>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SilentServer.h"
#include "TestSupport.h"
#include "shell/TrayMenu.h"
#include "state/app/SyncManager.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"

using namespace velto;
using namespace velto::test;

namespace {

// The menu as the user reads it: titles, "-" for a divider, "(off)" after a text item.
std::vector<std::string> titles(QMenu* menu) {
  std::vector<std::string> result;
  for (QAction* action : menu->actions())
    result.push_back(action->isSeparator() ? "-"
                                           : action->text().toStdString() + (action->isEnabled() ? "" : " (off)"));
  return result;
}

// Runs an asynchronous call to its end from a plain test body: the event loop turns until the task
// is done, and only then is its result taken.
template <typename Maker>
void await(Maker maker) {
  auto task = tasks::spawn(std::move(maker));
  runUntilDone(task);
  task.result();
}

}  // namespace

TEST(TrayMenu, ItemsFollowTheSyncManager) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside tests/servers/desktop-session.sh";
  ScratchDir home("tray");
  Preferences preferences(home / "preferences.json");
  ConnectionLibrary library(home / "connections.json");
  SyncManager sync(library, preferences, home / "Sync");
  TrayMenu tray(sync, preferences);

  // Without a saved profile the menu has neither sync lines nor the divider that would follow
  // them.
  const std::vector<std::string> fixed{"Open VeltoFTP", "Transfers", "Settings…", "-", "Quit VeltoFTP"};
  EXPECT_EQ(titles(tray.menu()), fixed);

  // A run that hangs on a server that never answers keeps the profile running.
  SilentServer silent;
  ConnectionProfile hanging("hanging", ProtocolType::ftp, "127.0.0.1", silent.port(), "user", false, "/", "");
  await([&] { return library.save(hanging, std::string("secret")); });
  ScratchDir local("tray-local");
  // The ampersand has to reach the menu doubled, since Qt takes a single one in a menu text as the
  // mark of a shortcut letter. The second profile has no name, so its remote folder stands in for
  // it.
  SyncProfile backup("Backup & Co", hanging.id, local.str(), "/srv/site", SyncDirection::upload, "", 0, false);
  SyncProfile other("", hanging.id, local.str(), "/srv/other", SyncDirection::upload, "", 0, false);
  sync.save(backup);
  sync.save(other);
  EXPECT_EQ(titles(tray.menu()), (std::vector<std::string>{"Sync Backup && Co", "Sync /srv/other", "-", "Open VeltoFTP",
                                                           "Transfers", "Settings…", "-", "Quit VeltoFTP"}));

  tray.menu()->actions()[0]->trigger();
  ASSERT_TRUE(runUntil([&] { return sync.runningID() == backup.id; }));
  // During a run a disabled status line and a divider stand on top. The profile keeps its own line
  // below them, which is why index 2 is read after the rename.
  EXPECT_EQ(titles(tray.menu())[0], "Syncing Backup && Co… (off)");
  EXPECT_EQ(titles(tray.menu())[1], "-");

  // Renamed to nothing while it runs: the remote folder names it.
  SyncProfile renamed = backup;
  renamed.name = "";
  sync.save(renamed);
  EXPECT_EQ(titles(tray.menu())[0], "Syncing /srv/site… (off)");
  EXPECT_EQ(titles(tray.menu())[2], "Sync /srv/site");

  // Deleted while it runs: the line goes, the run goes on.
  sync.remove(renamed);
  EXPECT_EQ(titles(tray.menu()), (std::vector<std::string>{"Sync /srv/other", "-", "Open VeltoFTP", "Transfers",
                                                           "Settings…", "-", "Quit VeltoFTP"}));
  EXPECT_EQ(sync.runningID(), backup.id);
  // Closing the server lets the hanging run end. The wait keeps the manager and the library alive
  // until it has.
  silent.close();
  ASSERT_TRUE(runUntil([&] { return !sync.runningID(); }));
}

TEST(TrayMenu, TheSwitchShowsTheIconOnlyWhereATrayHostRuns) {
  ScratchDir home("tray-switch");
  Preferences preferences(home / "preferences.json");
  ConnectionLibrary library(home / "connections.json");
  SyncManager sync(library, preferences, home / "Sync");
  TrayMenu tray(sync, preferences);
  std::vector<std::string> asked;
  QObject::connect(&tray, &TrayMenu::quit, [&] { asked.push_back("quit"); });
  QObject::connect(&tray, &TrayMenu::openMainWindow, [&] { asked.push_back("main"); });
  EXPECT_FALSE(tray.iconShown());
  preferences.setBool(PreferenceKey::showMenuBarIcon, true);
  // Whether a tray host runs depends on the desktop the test runs in, so the expectation is asked
  // for, not fixed.
  EXPECT_EQ(tray.iconShown(), TrayMenu::trayAvailable());
  preferences.setBool(PreferenceKey::showMenuBarIcon, false);
  EXPECT_FALSE(tray.iconShown());
  // The actions fire in menu order, so opening comes before quitting in the recorded list.
  for (QAction* action : tray.menu()->actions())
    if (action->text() == "Quit VeltoFTP" || action->text() == "Open VeltoFTP") action->trigger();
  EXPECT_EQ(asked, (std::vector<std::string>{"main", "quit"}));
  EXPECT_FALSE(TrayMenu::icon(true).isNull());
  EXPECT_NE(TrayMenu::icon(true).pixmap(18, 18).toImage(), TrayMenu::icon(false).pixmap(18, 18).toImage());
}

// A tray host that starts after the switch was turned on gets the icon, and
// one that goes away takes it; the change is told to whoever shows it.
TEST(TrayMenu, TheIconFollowsATrayHostThatComesAndGoes) {
  ScratchDir home("tray-host");
  Preferences preferences(home / "preferences.json");
  ConnectionLibrary library(home / "connections.json");
  SyncManager sync(library, preferences, home / "Sync");
  TrayMenu tray(sync, preferences);
  bool hostRuns = false;
  std::vector<bool> told;
  QObject::connect(&tray, &TrayMenu::trayAvailabilityChanged, [&](bool available) { told.push_back(available); });
  // The probe replaces the real desktop with a flag that the test can flip.
  tray.setHostProbe([&] { return hostRuns; });
  preferences.setBool(PreferenceKey::showMenuBarIcon, true);
  EXPECT_FALSE(tray.iconShown());
  hostRuns = true;
  ASSERT_TRUE(runUntil([&] { return tray.iconShown(); }));  // the periodic look finds it
  EXPECT_TRUE(tray.hostRuns());
  hostRuns = false;
  // Asking directly saves waiting for the next periodic look.
  tray.lookForHost();
  EXPECT_FALSE(tray.iconShown());
  hostRuns = true;
  preferences.setBool(PreferenceKey::showMenuBarIcon, false);
  tray.lookForHost();
  EXPECT_FALSE(tray.iconShown());
  // The last entry came while the switch was off: the signal follows the host, not the icon.
  EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}
