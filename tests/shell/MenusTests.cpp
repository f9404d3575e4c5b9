/*
 * Checks the main window's menus from both sides: tests change the model or the preferences and
 * read which actions are enabled and marked, or they trigger actions and press shortcuts and read
 * what changed in the model, the preferences or a server's files. Each test builds its own
 * MenuFixture, which puts a window and its menus over one AppModel in a scratch folder. Listings,
 * documents and uploads finish asynchronously, so tests spin the event loop with runUntil before
 * relying on them. Menu state is read straight after a change, so it has to follow at once.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <filesystem>
#include <memory>

#include "AppModelSupport.h"
#include "FakeAlerts.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TestSupport.h"
#include "shell/MainWindow.h"
#include "shell/Menus.h"
#include "state/app/AppModel.h"
#include "state/app/Updates.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EditorDocument.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/LoginItem.h"
#include "state/stores/Preferences.h"
#include "views/settings/SettingsView.h"

using namespace velto;
using namespace velto::test;

namespace {

// Counts checks instead of fetching anything. The counter lives outside, behind a pointer, because
// Updates takes over the controller through a unique_ptr; the int must outlive it.
struct CountingController : UpdateController {
  int* checks;
  explicit CountingController(int* c) : checks(c) {}
  void checkForUpdates() override { ++*checks; }
  void setAutomaticallyChecksForUpdates(bool) override {}
};

// The main window with its menus over a model of the test's own files.
struct MenuFixture {
  // Without an Updates object the check item stays in the Help menu but is disabled. The welcome
  // preference is written before the model is built, so that no onboarding covers the window.
  explicit MenuFixture(Updates* updates = nullptr) {
    preferences.setBool(PreferenceKey::hasSeenWelcome, true);
    model = std::make_unique<AppModel>(alerts, preferences, dir / "connections.json", dir / "Sync");
    window = new MainWindow(*model);
    menus = new Menus(*window, *model, updates);
  }
  // Tabs go first, while window and model both still exist. The window is deleted before the model
  // because it was built on a reference to it; alerts and preferences, which the model also uses,
  // are members and so outlast this body.
  ~MenuFixture() {
    model->setTabs({});
    delete window;
    model.reset();
  }
  // Must stay the first member: the preferences initializer below needs its path, and members are
  // destroyed in reverse order, so the folder goes last.
  ScratchDir dir{"menus"};
  FakeAlerts alerts;
  Preferences preferences{dir / "preferences.json"};
  std::unique_ptr<AppModel> model;
  // Becomes null if the window is destroyed earlier, which turns the delete in the destructor into
  // a no-op.
  QPointer<MainWindow> window;
  Menus* menus = nullptr;

  // Shortcuts are delivered only to an active window, so tests that press keys call this first. A
  // failed ASSERT here leaves this helper only, and the calling test runs on.
  void showActive() {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
};

std::vector<QString> menuTitles(QMenuBar* bar) {
  std::vector<QString> titles;
  for (QAction* action : bar->actions())
    if (action->menu()) titles.push_back(action->text());
  return titles;
}

// Separators become "-", so a comparison also pins down how the items are grouped, not just their
// order.
std::vector<QString> itemTexts(QMenu* menu) {
  std::vector<QString> texts;
  for (QAction* action : menu->actions()) texts.push_back(action->isSeparator() ? "-" : action->text());
  return texts;
}

}  // namespace

TEST(Menus, ItemsShortcutsAndPlaces) {
  MenuFixture f;
  QMenuBar* bar = f.window->menuBar();
  EXPECT_EQ(menuTitles(bar), (std::vector<QString>{"File", "View", "Help"}));
  EXPECT_EQ(itemTexts(bar->actions()[0]->menu()),
            (std::vector<QString>{"New Connection…", "New from This Connection…", "-", "Save", "-", "Quit VeltoFTP"}));
  EXPECT_EQ(itemTexts(&f.menus->viewMenu()),
            (std::vector<QString>{"as List", "as Icons", "Show Hidden Files", "Ignore Rules…", "Show Transfers"}));
  EXPECT_EQ(itemTexts(&f.menus->helpMenu()), (std::vector<QString>{"Welcome to VeltoFTP", "-", "Check for Updates…"}));
  EXPECT_EQ(f.menus->welcome().objectName(), "welcome");
  EXPECT_EQ(f.menus->newConnection().shortcut(), QKeySequence("Ctrl+N"));
  EXPECT_EQ(f.menus->save().shortcut(), QKeySequence("Ctrl+S"));
  EXPECT_EQ(f.menus->showHiddenFiles().shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period));
  EXPECT_TRUE(f.menus->newFromThisConnection().shortcut().isEmpty());
  // Qt reads a single ampersand in a menu text as the mark of a mnemonic letter, so a literal one
  // has to be doubled.
  EXPECT_EQ(Menus::menuText("Tom & Jerry"), "Tom && Jerry");
}

// Which items are enabled and marked in each state of the window, and that
// they follow the model without the menu being opened.
TEST(Menus, EnabledRulesFollowTheModel) {
  MenuFixture f;
  ScratchDir root("tab");
  writeFile(root / "same.txt", "one");
  writeFile(root / "notes.txt", "text");
  // Both panes of this session list the same folder, hence two items on each side. That is what
  // lets a copy from local to remote clash further down.
  auto session = localSession(root.str());
  ASSERT_TRUE(runUntil([&] {
    return !session->local().isLoading() && session->local().items().size() == 2 && !session->remote().isLoading() &&
           session->remote().items().size() == 2;
  }));
  // The profile is only stored and selected, never connected to; names under .invalid do not
  // resolve.
  ConnectionProfile saved("Office", ProtocolType::sftp, "office.invalid", 22, "me", false, "", "");
  f.model->library().setProfiles({saved});
  const Menus& m = *f.menus;

  // The braces in the calls below follow this field order: {false, false, true, true, false} means
  // that ignore rules and transfers are enabled and the transfers item has no mark.
  struct State {
    bool newFrom, save, ignoreRules, transfers, transfersMarked;
  };
  // The first four checks hold in every state, so only the five varying values are passed. No
  // event loop runs in here: an action updated by a queued call would still show its old state.
  auto expect = [&](const char* label, State s) {
    SCOPED_TRACE(label);
    EXPECT_TRUE(m.newConnection().isEnabled());
    EXPECT_TRUE(m.welcome().isEnabled());
    EXPECT_TRUE(m.showHiddenFiles().isEnabled());
    EXPECT_FALSE(m.checkForUpdates().isEnabled()) << "no updater in this build";
    EXPECT_EQ(m.newFromThisConnection().isEnabled(), s.newFrom);
    EXPECT_EQ(m.save().isEnabled(), s.save);
    EXPECT_EQ(m.ignoreRules().isEnabled(), s.ignoreRules);
    EXPECT_EQ(m.showTransfers().isEnabled(), s.transfers);
    EXPECT_EQ(m.showTransfers().isChecked(), s.transfersMarked);
  };

  expect("no tabs", {false, false, false, false, false});

  f.model->setTabs({WorkspaceTab::connection(session)});
  f.model->setSelectedTab(session->id());
  expect("a connection tab", {false, false, true, true, false});
  session->setTransfersPanelOpen(true);
  expect("its transfers panel open", {false, false, true, true, true});
  session->setTransfersPanelOpen(false);

  // Copying a file onto itself's folder asks about the clash first.
  auto named = [&](const std::string& wanted) {
    for (const auto& entry : session->local().items())
      if (entry.name == wanted) return entry;
    // Reached only when the listing lacks the name. The lambda's return type is deduced, so this
    // has to be a FileItem like the entry above.
    return FileItem("/none", "none", false, false, 0);
  };
  FileItem same = named("same.txt");
  // The clash is known as soon as the call returns, with no event loop run in between.
  session->transfers().transfer({same}, session->local(), session->remote());
  ASSERT_EQ(session->transfers().conflicts().size(), 1u);
  // While the question waits the panel is open but the item is disabled, so the user can't close
  // it over an unanswered clash.
  expect("a clash waiting", {false, false, true, false, true});
  session->transfers().resolve(session->transfers().conflicts().front(), ConflictChoice::skip);
  ASSERT_TRUE(session->transfers().conflicts().empty());
  expect("the clash answered", {false, false, true, true, true});
  // Answering leaves the panel open; closing it here returns to the unmarked state that the later
  // expectations start from.
  session->setTransfersPanelOpen(false);

  // Opening also selects the new tab: the editor state below is expected without a call to
  // setSelectedTab.
  f.model->openInEditor(named("notes.txt"), session->local());
  ASSERT_EQ(f.model->tabs().size(), 2u);
  ASSERT_NE(f.model->tabs()[1].document(), nullptr);
  auto document = *f.model->tabs()[1].document();
  ASSERT_TRUE(runUntil([&] { return !document->isLoading(); }));
  ASSERT_FALSE(document->isDirty());
  // Save is enabled for an unchanged document too; it depends on an editor tab being selected, not
  // on edits.
  expect("an editor tab without changes", {false, true, false, false, false});

  f.model->setSelectedTab(session->id());
  expect("back on the connection tab", {false, false, true, true, false});

  // Ignore rules and transfers depend on the selected tab, not on the section, so they stay
  // enabled through the section changes below.
  f.model->setSection(SidebarSection::connections);
  expect("connections without a selection", {false, false, true, true, false});
  // New from This Connection needs both the connections section and a selected profile that is in
  // the library; the next steps take away one of these at a time.
  f.model->setSelectedConnectionID(saved.id);
  expect("a saved connection selected", {true, false, true, true, false});
  f.model->setSection(SidebarSection::sync);
  expect("the sync section", {false, false, true, true, false});
  f.model->setSection(SidebarSection::connections);
  // Only the library changes here, so the item must react to the profile's removal and not just to
  // a new selection.
  f.model->library().setProfiles({});
  expect("the selected connection deleted", {false, false, true, true, false});
  f.model->setSection(SidebarSection::files);
  expect("the files section", {false, false, true, true, false});

  f.model->setTabs({});
  f.model->setSelectedTab(std::nullopt);
  expect("all tabs closed", {false, false, false, false, false});
  session->close();
}

TEST(Menus, ActionsSetTheModel) {
  int checks = 0;
  ScratchDir prefs("update-prefs");
  Preferences updatePreferences(prefs / "preferences.json");
  // The maker ignores its settings and hands out the counting controller. Updates is declared
  // before the fixture, so it outlives the menus that are given its address.
  Updates updates(updatePreferences, {"https://updates.invalid/feed.xml", "key"},
                  [&](const UpdateSettings&) { return std::make_unique<CountingController>(&checks); });
  MenuFixture f(&updates);
  ScratchDir root("actions");
  writeFile(root / "a.txt", "a");
  auto session = localSession(root.str());
  ConnectionProfile saved("Office", ProtocolType::ftp, "office.invalid", 21, "me", false, "", "");
  f.model->library().setProfiles({saved});

  f.menus->newConnection().trigger();
  ASSERT_TRUE(f.model->wizard());
  EXPECT_FALSE(f.model->wizard()->editing);
  EXPECT_FALSE(f.model->wizard()->templateProfile);
  // Kept to show that the next command replaces the open wizard request with a new one instead of
  // altering it.
  Uuid first = f.model->wizard()->id;

  f.model->setSection(SidebarSection::connections);
  f.model->setSelectedConnectionID(saved.id);
  f.menus->newFromThisConnection().trigger();
  ASSERT_TRUE(f.model->wizard());
  EXPECT_NE(f.model->wizard()->id, first);
  EXPECT_FALSE(f.model->wizard()->editing);
  // The saved profile arrives as a template and not as the profile being edited, so finishing the
  // wizard is not an edit of the original.
  ASSERT_TRUE(f.model->wizard()->templateProfile);
  EXPECT_EQ(f.model->wizard()->templateProfile->id, saved.id);

  f.model->setTabs({WorkspaceTab::connection(session)});
  f.model->setSelectedTab(session->id());
  f.menus->ignoreRules().trigger();
  EXPECT_TRUE(session->showsIgnoreRules());
  f.menus->showTransfers().trigger();
  EXPECT_TRUE(session->transfersPanelOpen());
  EXPECT_TRUE(f.menus->showTransfers().isChecked());
  f.menus->showTransfers().trigger();
  EXPECT_FALSE(session->transfersPanelOpen());

  f.menus->iconsStyle().trigger();
  EXPECT_EQ(f.preferences.stringValue(PreferenceKey::fileViewerStyle), "icons");
  // The opposite direction: the preference is set directly, and the two marks must swap without a
  // trigger.
  f.preferences.setFileViewerStyle(FileViewStyle::list);
  EXPECT_TRUE(f.menus->listStyle().isChecked());
  EXPECT_FALSE(f.menus->iconsStyle().isChecked());

  f.menus->welcome().trigger();
  EXPECT_EQ(f.model->onboarding(), OnboardingStage::welcome);
  // Asked for from the menu, the welcome is a replay, and the seen flag stays set.
  EXPECT_TRUE(f.model->onboardingIsReplay());
  EXPECT_TRUE(f.preferences.hasSeenWelcome());

  EXPECT_TRUE(f.menus->checkForUpdates().isEnabled());
  f.menus->checkForUpdates().trigger();
  EXPECT_EQ(checks, 1);
  f.model->setTabs({});
  session->close();
}

// Ctrl+Shift+. flips the preference both ways; the menu mark and the
// settings window's switch follow at once.
TEST(Menus, ShowHiddenFilesShortcutFlipsThePreference) {
  MenuFixture f;
  ScratchDir config("login");
  // The desktop entry's path lies in a scratch folder, which keeps the test away from the user's
  // real autostart folder.
  LoginItem loginItem(config / "autostart/com.orvandel.VeltoFTP.desktop", "/opt/VeltoFTP/VeltoFTP");
  SettingsView settings(f.preferences, loginItem);
  // The check box carries the preference key as its object name. The settings view is never shown,
  // yet its switch has to follow.
  auto* box = settings.findChild<QCheckBox*>(PreferenceKey::showHiddenFiles);
  ASSERT_TRUE(box);
  EXPECT_FALSE(box->isChecked());
  f.showActive();
  // The preference starts off, so the first press gives true and the second false.
  for (bool expected : {true, false}) {
    QTest::keyClick(f.window, Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.preferences.showHiddenFiles(), expected);
    EXPECT_EQ(f.menus->showHiddenFiles().isChecked(), expected);
    EXPECT_EQ(box->isChecked(), expected);
  }
  // Set elsewhere (the settings switch), the menu follows.
  box->click();
  EXPECT_TRUE(f.preferences.showHiddenFiles());
  EXPECT_TRUE(f.menus->showHiddenFiles().isChecked());
}

// Ctrl+S on an editor tab whose text is unchanged uploads the file once, as
// pure-ftpd's log shows: one part file renamed over it.
TEST(Menus, SaveShortcutUploadsACleanDocumentOnce) {
  FtpServer server;
  MenuFixture f;
  // A unique name keeps this file's log lines apart from those of other files on the server.
  std::string name = uniqueName("menu-save") + ".txt";
  // The CRLF endings would expose a save that normalises line ends, as the bytes are compared at
  // the end.
  writeFile(server.root / name, "line one\r\nline two\r\n");
  giveTo(server.owner, server.root / name);
  ConnectionProfile profile = server.profile(server.port);
  auto session = ConnectionSession::create(profile, server.password, connected(profile, server.password), "/");
  ASSERT_TRUE(runUntil([&] { return !session->remote().isLoading() && !session->remote().items().empty(); }));
  std::optional<FileItem> item;
  for (const auto& entry : session->remote().items())
    if (entry.name == name) item = entry;
  ASSERT_TRUE(item);
  f.model->setTabs({WorkspaceTab::connection(session)});
  f.model->openInEditor(*item, session->remote());
  auto document = f.model->selectedDocument();
  ASSERT_TRUE(document);
  ASSERT_TRUE(runUntil([&] { return !document->isLoading(); }));
  ASSERT_FALSE(document->error()) << *document->error();
  ASSERT_FALSE(document->isDirty());
  // The baseline: no rename onto this name is logged yet, so a later count of one belongs to the
  // shortcut. RNTO is the FTP command that names a rename's target.
  EXPECT_TRUE(server.logLines(name, "[rnto]").empty());

  f.showActive();
  QTest::keyClick(f.window, Qt::Key_S, Qt::ControlModifier);
  ASSERT_TRUE(runUntil([&] { return server.logLines(name, "[rnto]").size() == 1 && !document->isSaving(); }));
  // Leaves time for a second upload to reach the log; without the pause the count below could be
  // read too early to notice it.
  QTest::qWait(300);
  EXPECT_EQ(server.logLines(name, "[rnto]").size(), 1u);
  EXPECT_EQ(readFile(server.root / name), "line one\r\nline two\r\n");
  EXPECT_TRUE(f.alerts.shown.empty());
  f.model->setTabs({});
  session->close();
  std::filesystem::remove(server.root / name);
}
