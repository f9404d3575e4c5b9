/*
 * Drives the sync profile list, its editor sheet and its skipped-files sheet through real mouse
 * and key events, then checks both the widgets and the profiles that were stored. The fixture
 * builds a SyncManager over a scratch library and preferences file, and a view over that manager,
 * both on first use. Changes enter through the widgets, the manager, the library or the
 * preferences, and the tests expect the other side to follow. Sheets open and close, and runs
 * finish, while the event loop turns, so those steps wait with runUntil before they look. Two
 * tests start real runs and need a desktop session bus, and the SFTP one also takes its server
 * from environment variables.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "SilentServer.h"
#include "TestSupport.h"
#include "ViewTestSupport.h"
#include "clients/UniqueFd.h"
#include "model/ConnectionProfile.h"
#include "state/app/SyncManager.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"
#include "views/FolderChooser.h"
#include "views/common/BusySpinner.h"
#include "views/common/ElidedLabel.h"
#include "views/common/Styling.h"
#include "views/sync/SkippedList.h"
#include "views/sync/SyncProfileEditor.h"
#include "views/sync/SyncProfileRow.h"
#include "views/sync/SyncProfilesView.h"

using namespace velto;
using velto::test::pick;
using velto::test::readFile;
using velto::test::requireEnv;
using velto::test::requirePort;
using velto::test::runUntil;
using velto::test::runUntilDone;
using velto::test::ScratchDir;
using velto::test::screenshot;
using velto::test::SilentServer;

namespace {

// Answers the folder chooser from a list; nothing (a cancel) when it runs out.
class ScriptedChooser : public FolderChooser {
 public:
  // Takes one queued answer per call, oldest first. A queued nullopt is a cancel as well, so a
  // test can script a cancel between two folders. The counter goes up before the empty check and
  // so includes calls that had no answer.
  std::optional<std::string> chooseFolder(QWidget*, const std::string&) override {
    ++asked;
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<std::optional<std::string>> answers;
  int asked = 0;
};

// Runs a coroutine-style maker to its end from plain test code. The event loop has to turn while
// the task works, and result() is taken once the task is done.
template <typename Maker>
void await(Maker maker) {
  auto task = tasks::spawn(std::move(maker));
  runUntilDone(task);
  task.result();
}

// A connection on the loopback address. The name may be empty, in which case a row shows the host
// instead, and the port can be pointed at a test server.
ConnectionProfile connectionNamed(const std::string& name, int port = 21) {
  return ConnectionProfile(name, ProtocolType::ftp, "127.0.0.1", port, "user", false, "/", "");
}

// A profile with an empty name, so its row takes the title from the last part of the local folder.
// The connection id need not exist in the library: passing Uuid() gives a profile with a missing
// connection.
SyncProfile profileFor(const Uuid& connection, const std::string& local, const std::string& remote = "/remote") {
  return SyncProfile("", connection, local, remote, SyncDirection::upload, "", 0, false);
}

// Shared state for the view tests. The view is built from the manager, and the manager from
// library_ and preferences_, so they have to go in the opposite order. A test may fill the library
// or the preferences before it first calls manager() or view().
class SyncViewsTest : public ::testing::Test {
 protected:
  // Done here and not left to the destructors: started_ is declared last and would be destroyed
  // first, while the manager's signal handler still writes to it.
  void TearDown() override {
    view_.reset();
    manager_.reset();
  }

  // Creates the manager on the first call and returns the same one afterwards. The optional is a
  // fixture member, so the address given to connect() stays valid until TearDown resets it.
  SyncManager& manager() {
    if (!manager_) {
      manager_.emplace(library_, preferences_, folder_ / "Sync");
      QObject::connect(&*manager_, &SyncManager::runningIDChanged, [this] {
        // The signal also covers the id being cleared, when there is no value to read. Skipping
        // that leaves started_ with one entry per change to a running profile, in start order.
        if (manager_->runningID()) started_.push_back(*manager_->runningID());
      });
    }
    return *manager_;
  }
  // Creates and shows the view on the first call. It has to be shown because isVisible() on a
  // child is false as long as its window is hidden. The fixed size keeps the layout the same from
  // test to test.
  SyncProfilesView& view() {
    if (!view_) {
      view_ = std::make_unique<SyncProfilesView>(manager(), preferences_, chooser_);
      view_->resize(640, 420);
      view_->show();
    }
    return *view_;
  }
  // Throws where an ASSERT would not compile: googletest's fatal assertions return from the
  // function without a value, so they need a void function.
  SyncProfileRow* row(const Uuid& id) {
    SyncProfileRow* row = view().row(id);
    // A missing row fails the test here rather than crashing it at the caller.
    if (!row) throw std::runtime_error("no row for the profile");
    return row;
  }
  // A running profile and a waiting one both count as work left, so both have to be gone before a
  // test reads the final results.
  bool idle() { return !manager().runningID() && manager().queue().empty(); }
  // Returns a copy, so what a test holds is a snapshot. Editing it changes nothing until it is
  // passed to save().
  SyncProfile stored(const Uuid& id) {
    for (const SyncProfile& p : manager().profiles())
      if (p.id == id) return p;
    // A missing profile fails the test here rather than crashing it on an empty list.
    throw std::runtime_error("no stored profile");
  }

  // The editor of the open sheet, after the request has been made.
  SyncProfileEditor* openEditor() {
    // The sheet pointer is null while no sheet is open, so it is tested before isVisible(). The
    // returned editor goes with its sheet: fetch it again for the next sheet.
    runUntil([&] { return view().editorSheet() && view().editorSheet()->isVisible(); });
    return view().editor();
  }
  // Finds a part by type and object name together, at any depth below the editor. A part with the
  // right name but another widget type counts as missing.
  template <typename T>
  T* in(QWidget* editor, const char* name) {
    if (!editor) throw std::runtime_error("no editor is open");
    T* child = editor->findChild<T*>(name);
    // A missing part fails the test here rather than crashing it at the caller.
    if (!child) throw std::runtime_error(std::string("no editor part named ") + name);
    return child;
  }
  QPushButton* confirm(SyncProfileEditor* editor) { return in<QPushButton>(editor, "confirm"); }
  // The answer is queued before the click, because the click is what asks the chooser and an empty
  // list would read as a cancel. Pass nullopt to script a cancel.
  void chooseLocal(SyncProfileEditor* editor, std::optional<std::string> folder) {
    chooser_.answers.push_back(std::move(folder));
    QTest::mouseClick(in<QPushButton>(editor, "choose"), Qt::LeftButton);
  }
  // Types at the cursor and does not clear the field first, so it suits the empty field of a new
  // profile. An empty text sends no keys at all.
  void typeRemote(SyncProfileEditor* editor, const QString& text) {
    QTest::keyClicks(in<QLineEdit>(editor, "remoteFolder"), text);
  }
  // Waits for both sides: the view has dropped its sheet and the manager has no profile being
  // edited. With one of them left over, the next request for an editor would start from a stale
  // state.
  bool sheetClosed() { return !view().editorSheet() && !manager().editing(); }

  // Declared first because the members below build their file paths from it. It is also destroyed
  // after them.
  ScratchDir folder_{"sync-views"};
  Preferences preferences_{folder_ / "preferences.json"};
  ConnectionLibrary library_{folder_ / "connections.json"};
  ScriptedChooser chooser_;
  std::optional<SyncManager> manager_;
  std::unique_ptr<SyncProfilesView> view_;
  std::vector<Uuid> started_;
};

}  // namespace

// No profile: the empty state. Without a saved connection "New Sync Profile"
// says why nothing opens; with connections the editor opens on the first one,
// and the created profile replaces the empty state with its row.
TEST_F(SyncViewsTest, EmptyStateNewProfileAndCreate) {
  EXPECT_TRUE(view().showsEmptyState());
  screenshot(&view(), "sync-empty");
  // The same button opens the editor once the library has a connection, as the SFTP test relies
  // on.
  QTest::mouseClick(view().emptyStateButton(), Qt::LeftButton);
  EXPECT_EQ(view().editorSheet(), nullptr);
  EXPECT_TRUE(view().notice()->isVisible());
  EXPECT_EQ(view().notice()->text(), "Add a connection first.");
  screenshot(&view(), "sync-no-connection");

  const ConnectionProfile first = connectionNamed("First"), second = connectionNamed("Second");
  library_.setProfiles({first, second});
  // The library change alone has to clear the notice, with no click in between.
  EXPECT_FALSE(view().notice()->isVisible());

  QTest::mouseClick(view().newProfileButton(), Qt::LeftButton);
  SyncProfileEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(view().editorSheet(), nullptr);
  EXPECT_EQ(view().editorSheet()->width(), 520);
  // The choice follows the order of the library, so "First" is preselected and not "Second".
  EXPECT_EQ(editor->profile().connectionID, first.id);
  EXPECT_EQ(in<QComboBox>(editor, "connection")->currentText(), "First");
  EXPECT_EQ(in<QComboBox>(editor, "direction")->currentText(), "Upload to server");
  EXPECT_EQ(in<QComboBox>(editor, "schedule")->currentText(), "Only when I click Sync Now");
  EXPECT_EQ(in<ElidedLabel>(editor, "localFolder")->text(), "None");
  EXPECT_EQ(confirm(editor)->text(), "Create");
  // Neither folder is set yet, although connection, direction and schedule already have values.
  EXPECT_FALSE(confirm(editor)->isEnabled());
  screenshot(view().editorSheet(), "sync-editor-new");

  chooseLocal(editor, "/data/Photos");
  typeRemote(editor, "/photos");
  ASSERT_TRUE(confirm(editor)->isEnabled());
  screenshot(view().editorSheet(), "sync-editor-filled");
  QTest::mouseClick(confirm(editor), Qt::LeftButton);
  runUntil([&] { return sheetClosed(); });
  EXPECT_FALSE(view().showsEmptyState());
  ASSERT_EQ(manager().profiles().size(), 1u);
  const SyncProfile created = manager().profiles().front();
  // The name is stored empty and not filled in from the folder. The row works out "Photos" from
  // "/data/Photos" when it shows the profile.
  EXPECT_EQ(created.name, "");
  EXPECT_EQ(created.localFolder, "/data/Photos");
  EXPECT_EQ(created.remoteFolder, "/photos");
  EXPECT_EQ(row(created.id)->title(), "Photos");
  EXPECT_EQ(row(created.id)->status(), "Hasn't run yet");
}

// What each row shows of its profile, and that it follows the library.
TEST_F(SyncViewsTest, RowTexts) {
  const ConnectionProfile staging = connectionNamed("Staging");
  const ConnectionProfile unnamed = connectionNamed("");
  library_.setProfiles({staging, unnamed});
  const Date ran = Date::fromUnix(1'790'000'000);
  // One row of the list: the profile's values first, then the texts expected for them. A result of
  // nullopt means that the profile never ran, and then no run date is set either.
  struct Case {
    const char* label;
    std::string name;
    Uuid connection;
    std::string local;
    std::optional<std::string> result;
    std::vector<std::string> skipped;
    QString title;
    QString folders;
    QString status;
    bool red;
  };
  // Formatted by the function the rows use, so the expected texts hold in any locale and time
  // zone. Its format has a test of its own at the end.
  const QString date = SyncProfileRow::runDate(ran);
  const Case cases[] = {
      {"unnamed, never ran",
       "",
       staging.id,
       "/data/Photos",
       std::nullopt,
       {},
       "Photos",
       "/data/Photos  ↔  Staging:/remote",
       "Hasn't run yet",
       false},
      {"trailing slash",
       "",
       staging.id,
       "/data/Photos/",
       std::nullopt,
       {},
       "Photos",
       "/data/Photos/  ↔  Staging:/remote",
       "Hasn't run yet",
       false},
      {"markup and ampersand",
       "R&D <b>bold</b>",
       unnamed.id,
       "/x/<i>y</i>",
       "2 uploaded · 0 downloaded",
       {"a.txt", "sub/b.txt", "c d.txt"},
       "R&D <b>bold</b>",
       "/x/<i>y</i>  ↔  127.0.0.1:/remote",
       date + " · 2 uploaded · 0 downloaded",
       false},
      {"missing connection, failed",
       "Gone",
       Uuid(),
       "/y",
       "Failed: The server rejected the username or password.",
       {},
       "Gone",
       "/y  ↔  Missing connection:/remote",
       date + " · Failed: The server rejected the username or password.",
       true},
  };
  // Filled in save order. The rows are compared by index below, so the list has to show the
  // profiles in that same order.
  std::vector<Uuid> ids;
  for (const Case& c : cases) {
    SyncProfile profile = profileFor(c.connection, c.local);
    profile.name = c.name;
    if (c.result) profile.lastRun = ran;
    profile.lastResult = c.result;
    profile.skipped = c.skipped;
    // A path that couldn't be read comes with its reason.
    if (c.skipped.size() > 1) profile.skippedReasons[c.skipped[1]] = "This link leads to an item that doesn't exist.";
    manager().save(profile);
    ids.push_back(profile.id);
  }
  // Fatal on a mismatch, because the loop below indexes the rows by case.
  ASSERT_EQ(view().rows().size(), std::size(cases));
  screenshot(&view(), "sync-rows");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    SyncProfileRow* r = view().rows()[i];
    EXPECT_EQ(r->profileID(), ids[i]);
    EXPECT_EQ(r->title(), c.title);
    ASSERT_NE(r->findChild<QLabel*>("title"), nullptr);
    ASSERT_NE(r->findChild<ElidedLabel*>("folders"), nullptr);
    EXPECT_EQ(r->findChild<QLabel*>("title")->textFormat(), Qt::PlainText);
    EXPECT_EQ(r->folderLine(), c.folders);
    // The full line on hover, escaped so that no part of it reads as markup.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(r->findChild<ElidedLabel*>("folders")->toolTip()).toPlainText(),
              c.folders);
    EXPECT_EQ(r->status(), c.status);
    // Compares two booleans, so it also fails when a row that did not fail is shown in the failure
    // colour.
    EXPECT_EQ(r->statusColor() == styling::failureColor(), c.red);
    EXPECT_EQ(r->skippedButton()->isVisible(), !c.skipped.empty());
    EXPECT_TRUE(r->syncNowButton()->isVisible());
    EXPECT_TRUE(r->syncNowButton()->isEnabled());
    EXPECT_FALSE(r->spinner()->isVisible());
  }

  // The skipped files of the third row, from a copy of the profile.
  SyncProfileRow* withSkipped = view().rows()[2];
  EXPECT_EQ(withSkipped->skippedButton()->text(), "3 Skipped");
  QTest::mouseClick(withSkipped->skippedButton(), Qt::LeftButton);
  runUntil([&] { return view().skippedSheet() && view().skippedSheet()->isVisible(); });
  QListWidget* paths = view().skippedList()->list();
  ASSERT_EQ(paths->count(), 3);
  EXPECT_EQ(paths->item(0)->text(), "a.txt");
  EXPECT_EQ(paths->item(1)->text(), "sub/b.txt\n    This link leads to an item that doesn't exist.");
  EXPECT_EQ(paths->item(2)->text(), "c d.txt");
  screenshot(view().skippedSheet(), "sync-skipped");
  // Saved while the sheet is open: the sheet must keep its three paths, while the row goes from 3
  // to 1.
  SyncProfile changed = stored(ids[2]);
  changed.skipped = {"other.txt"};
  manager().save(changed);
  EXPECT_EQ(paths->count(), 3);
  ASSERT_NE(view().skippedList()->findChild<QPushButton*>("done"), nullptr);
  QTest::mouseClick(view().skippedList()->findChild<QPushButton*>("done"), Qt::LeftButton);
  runUntil([&] { return !view().skippedSheet(); });
  // This pointer was taken before the save, so saving an existing profile has to update its row in
  // place and not replace the widget.
  EXPECT_EQ(withSkipped->skippedButton()->text(), "1 Skipped");

  // The connection goes from the library: its rows say so at once.
  library_.setProfiles({unnamed});
  EXPECT_EQ(view().rows()[0]->folderLine(), "/data/Photos  ↔  Missing connection:/remote");

  // "Edit…" opens a copy that "Cancel" drops; "Delete" removes the row at once.
  auto menuOn = [&](SyncProfileRow* r) {
    // Sent straight to the row. sendEvent() returns when the handler does, so the row has to open
    // its menu without blocking, or the lookup on the next lines would never be reached.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), r->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(r, &event);
    QMenu* menu = test::shownMenu();
    // Not fatal, because this lambda returns a value. The callers assert on the pointer before
    // they use it.
    EXPECT_NE(menu, nullptr);
    return menu;
  };
  QMenu* menu = menuOn(view().rows()[1]);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "Edit…");
  EXPECT_EQ(menu->actions()[1]->text(), "Delete");
  menu->actions()[0]->trigger();
  // Triggering an action from code does not close the popup the way a click would, so it is closed
  // by hand.
  menu->close();
  SyncProfileEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(confirm(editor)->text(), "Save");
  QTest::keyClicks(in<QLineEdit>(editor, "name"), "Renamed");
  QTest::mouseClick(in<QPushButton>(editor, "cancel"), Qt::LeftButton);
  runUntil([&] { return sheetClosed(); });
  // Both the row and the stored profile are checked, since an editor working on the original could
  // change one before the cancel.
  EXPECT_EQ(view().rows()[1]->title(), "Photos");
  EXPECT_EQ(stored(ids[1]).name, "");

  menu = menuOn(view().rows()[1]);
  ASSERT_NE(menu, nullptr);
  menu->actions()[1]->trigger();
  menu->close();
  EXPECT_EQ(view().rows().size(), std::size(cases) - 1);
  // Asks the view directly, because the fixture's row() would throw for the missing row that is
  // expected here.
  EXPECT_EQ(view().row(ids[1]), nullptr);
}

// Queued profiles wait with "Sync Now" disabled while one runs with its
// spinner; they start in the order queued. A profile whose last run failed
// stays red while it runs again.
TEST_F(SyncViewsTest, QueueStatesAndFailedStaysRed) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "the run tests need the keyring: run them inside tests/servers/desktop-session.sh";
  // This server keeps the first run hanging until close(), which leaves time to look at the
  // running and waiting rows.
  auto silent = std::make_unique<SilentServer>();
  ConnectionProfile hanging = connectionNamed("hanging", silent->port());
  library_.setProfiles({hanging});
  // The password must be in the keyring before the run starts, since the run needs it to log in.
  await([&] { return ConnectionLibrary::setPassword("secret", hanging.id); });
  SyncProfile first = profileFor(hanging.id, "/first");
  SyncProfile second = profileFor(Uuid(), "/second");  // no connection: fails at once
  SyncProfile third = profileFor(Uuid(), "/third");
  for (const SyncProfile& p : {first, second, third}) manager().save(p);

  // The first click starts a run and the other two queue behind it. The running id is checked
  // right afterwards, so the start must not wait for a later turn of the event loop.
  for (const SyncProfile& p : {first, second, third}) QTest::mouseClick(row(p.id)->syncNowButton(), Qt::LeftButton);
  ASSERT_EQ(manager().runningID(), first.id);
  EXPECT_TRUE(row(first.id)->spinner()->isVisible());
  EXPECT_FALSE(row(first.id)->syncNowButton()->isVisible());
  EXPECT_EQ(row(first.id)->status(), QString::fromStdString(manager().progress()));
  EXPECT_FALSE(row(first.id)->status().isEmpty());
  // A waiting row keeps its button in sight but disabled, while the running row hides it in favour
  // of the spinner.
  for (const SyncProfile& p : {second, third}) {
    EXPECT_EQ(row(p.id)->status(), "Waiting…");
    EXPECT_TRUE(row(p.id)->syncNowButton()->isVisible());
    EXPECT_FALSE(row(p.id)->syncNowButton()->isEnabled());
  }
  screenshot(&view(), "sync-running");

  // Ends the hanging run with a failure. The queue has to go on after it, so second and third
  // still get their turn.
  silent->close();
  runUntil([&] { return idle(); });
  EXPECT_EQ(started_, (std::vector<Uuid>{first.id, second.id, third.id}));
  const SyncProfile failed = stored(first.id);
  ASSERT_TRUE(failed.lastResult && failed.lastRun);
  // A prefix test: searching backwards from position 0 can match only at the start, giving 0 for a
  // match and npos otherwise.
  EXPECT_EQ(failed.lastResult->rfind("Failed: ", 0), 0u);
  EXPECT_EQ(row(first.id)->status(),
            SyncProfileRow::runDate(*failed.lastRun) + " · " + QString::fromStdString(*failed.lastResult));
  EXPECT_EQ(row(first.id)->statusColor(), styling::failureColor());
  EXPECT_TRUE(row(first.id)->syncNowButton()->isEnabled());
  EXPECT_FALSE(row(first.id)->spinner()->isVisible());

  // A new server brings its own port. The changed copy keeps its id, so the stored profile and the
  // saved password still belong to it.
  silent = std::make_unique<SilentServer>();
  hanging.port = silent->port();
  library_.setProfiles({hanging});
  QTest::mouseClick(row(first.id)->syncNowButton(), Qt::LeftButton);
  ASSERT_EQ(manager().runningID(), first.id);
  EXPECT_EQ(row(first.id)->status(), QString::fromStdString(manager().progress()));
  // The text is already the live progress, while the colour still comes from the stored result of
  // the previous run.
  EXPECT_EQ(row(first.id)->statusColor(), styling::failureColor());
  // The run is ended and awaited here so that none is in progress when the fixture takes the
  // manager down.
  silent->close();
  runUntil([&] { return idle(); });
}

// "Create" needs both folders, as typed: a server folder of one space counts.
// Return saves only when it is enabled; a cancelled chooser changes nothing.
TEST_F(SyncViewsTest, EditorCanSaveTable) {
  library_.setProfiles({connectionNamed("Only")});
  struct Case {
    std::optional<std::string> local;
    QString remote;
    bool enabled;
  };
  const Case cases[] = {
      {std::nullopt, "", false}, {"/l", "", false}, {std::nullopt, "/r", false}, {"/l", " ", true}, {"/l", "/r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local.value_or("(none)") + " | '" + c.remote.toStdString() + "'");
    // Profiles from earlier cases stay in the store, so the count is compared with its value at
    // the start of the case: 0 before the fourth case and 1 before the fifth.
    const size_t before = manager().profiles().size();
    // In the first case no view exists yet. openEditor() builds it, so a new view has to show a
    // sheet for an edit that has already begun.
    manager().beginNewProfile();
    SyncProfileEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    chooseLocal(editor, c.local);
    EXPECT_EQ(in<ElidedLabel>(editor, "localFolder")->text(),
              c.local ? QString::fromStdString(*c.local) : QString("None"));
    typeRemote(editor, c.remote);
    EXPECT_EQ(confirm(editor)->isEnabled(), c.enabled);
    // Sent in every case, and it is the only save attempt: where saving is allowed the sheet
    // closes without a click on the button.
    QTest::keyClick(in<QLineEdit>(editor, "remoteFolder"), Qt::Key_Return);
    if (!c.enabled) {
      EXPECT_TRUE(view().editorSheet() && view().editorSheet()->isVisible());
      EXPECT_EQ(manager().profiles().size(), before);
      // Closes the sheet that Return left open, so that the next case starts with a new editor.
      QTest::keyClick(in<QLineEdit>(editor, "remoteFolder"), Qt::Key_Escape);
      runUntil([&] { return sheetClosed(); });
      continue;
    }
    runUntil([&] { return sheetClosed(); });
    ASSERT_EQ(manager().profiles().size(), before + 1);
    // Compared exactly as typed: in the fourth case the stored folder is still one space and has
    // not been trimmed.
    EXPECT_EQ(manager().profiles().back().remoteFolder, c.remote.toStdString());
  }
}

// "Download to this computer" greys out the watch switch but keeps its value
// until the save, which stores a download profile without watching.
TEST_F(SyncViewsTest, EditorDownloadNeverWatches) {
  library_.setProfiles({connectionNamed("Only")});
  manager().beginNewProfile();
  SyncProfileEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  chooseLocal(editor, "/l");
  typeRemote(editor, "/r");
  auto* watches = in<QCheckBox>(editor, "watches");
  auto* direction = in<QComboBox>(editor, "direction");
  // A checkbox reacts to clicks on its indicator and label, and the widget may be wider than both.
  // The point near the left edge hits the indicator where the default centre could miss.
  QTest::mouseClick(watches, Qt::LeftButton, {}, QPoint(5, watches->height() / 2));
  EXPECT_TRUE(watches->isChecked());
  ASSERT_TRUE(pick(direction, "Download to this computer"));
  EXPECT_FALSE(watches->isEnabled());
  EXPECT_TRUE(watches->isChecked());
  screenshot(view().editorSheet(), "sync-editor-download");
  // Going back to a direction that allows watching shows that the tick was kept and not just
  // drawn. Download is then picked again for the save.
  ASSERT_TRUE(pick(direction, "Both ways"));
  EXPECT_TRUE(watches->isEnabled());
  EXPECT_TRUE(watches->isChecked());
  ASSERT_TRUE(pick(direction, "Download to this computer"));
  QTest::mouseClick(confirm(editor), Qt::LeftButton);
  runUntil([&] { return sheetClosed(); });
  ASSERT_EQ(manager().profiles().size(), 1u);
  EXPECT_EQ(manager().profiles().front().direction, SyncDirection::download);
  // The box was still ticked when "Create" was clicked, so the value is dropped by the save and
  // not by the switch.
  EXPECT_FALSE(manager().profiles().front().watchesLocalFolder);
}

// The note about Run in Background shows while the profile runs on its own
// and the preference is off, and follows both at once.
TEST_F(SyncViewsTest, EditorBackgroundNoteTable) {
  library_.setProfiles({connectionNamed("Only")});
  struct Case {
    const char* schedule;
    bool watches;
    bool runInBackground;
    bool note;
  };
  // The note needs a schedule or the watch switch, and the preference off. The fourth case has no
  // schedule but watches, so it shows the note; the fifth has both, but the preference is on and
  // hides it.
  const Case cases[] = {
      {"Every hour", false, false, true},
      {"Every hour", false, true, false},
      {"Only when I click Sync Now", false, false, false},
      {"Only when I click Sync Now", true, false, true},
      {"Every day", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.schedule) + (c.watches ? " watching" : "") + (c.runInBackground ? " background" : ""));
    // Set again for each case, because a case that shows the note turns the preference on before
    // it ends.
    preferences_.setBool(PreferenceKey::runInBackground, c.runInBackground);
    manager().beginNewProfile();
    SyncProfileEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    auto* note = in<QLabel>(editor, "backgroundNote");
    // A new profile starts with the manual schedule and no watching, so the note is hidden
    // whatever the preference says.
    EXPECT_FALSE(note->isVisible());
    ASSERT_TRUE(pick(in<QComboBox>(editor, "schedule"), c.schedule));
    in<QCheckBox>(editor, "watches")->setChecked(c.watches);
    EXPECT_EQ(note->isVisible(), c.note);
    if (c.note) {
      screenshot(view().editorSheet(), "sync-editor-note");
      // Changed while the editor is open and checked with no wait, so the note has to follow the
      // preference directly.
      preferences_.setBool(PreferenceKey::runInBackground, true);
      EXPECT_FALSE(note->isVisible());
    }
    QTest::mouseClick(in<QPushButton>(editor, "cancel"), Qt::LeftButton);
    runUntil([&] { return sheetClosed(); });
  }
  EXPECT_TRUE(manager().profiles().empty());
}

// Saving from the editor: a new local folder drops the profile's baseline, a
// new name or schedule keeps it. A profile whose connection is gone and whose
// interval is none of the choices keeps both unless the user picks.
TEST_F(SyncViewsTest, EditorKeepsOrDropsBaseline) {
  const ConnectionProfile only = connectionNamed("Only");
  library_.setProfiles({only});
  SyncProfile profile = profileFor(only.id, "/a");
  manager().save(profile);
  const std::filesystem::path state = manager().store().stateFile(profile.id);
  // Written by hand in place of a file from an earlier run. The steps below look at whether it
  // exists, not at what it holds.
  test::writeFile(state, "{\"baseline\":{},\"hashes\":{}}");

  struct Step {
    const char* label;
    std::function<void(SyncProfileEditor*)> edit;
    bool keepsState;
  };
  // The local folder comes last because it is the step that removes the file. The steps before it
  // need the file in place to show that they keep it.
  const Step steps[] = {
      {"name", [&](SyncProfileEditor* e) { QTest::keyClicks(in<QLineEdit>(e, "name"), "Holiday"); }, true},
      {"schedule", [&](SyncProfileEditor* e) { pick(in<QComboBox>(e, "schedule"), "Every 6 hours"); }, true},
      {"local folder", [&](SyncProfileEditor* e) { chooseLocal(e, "/b"); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    view().edit(profile.id);
    SyncProfileEditor* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    step.edit(editor);
    QTest::mouseClick(confirm(editor), Qt::LeftButton);
    runUntil([&] { return sheetClosed(); });
    EXPECT_EQ(std::filesystem::exists(state), step.keepsState);
  }
  const SyncProfile saved = stored(profile.id);
  EXPECT_EQ(saved.name, "Holiday");
  // "Every 6 hours" is stored in minutes: 6 × 60 = 360.
  EXPECT_EQ(saved.intervalMinutes, 360);
  EXPECT_EQ(saved.localFolder, "/b");

  // Both folders are filled, so "Save" is enabled even though the connection is missing.
  SyncProfile odd = profileFor(Uuid(), "/c");
  odd.intervalMinutes = 30;
  manager().save(odd);
  view().edit(odd.id);
  SyncProfileEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  // An index of -1 means that nothing is selected. A save that read the boxes regardless would
  // replace the stored id and the 30 minutes, which the checks below rule out.
  EXPECT_EQ(in<QComboBox>(editor, "connection")->currentIndex(), -1);
  EXPECT_EQ(in<QComboBox>(editor, "schedule")->currentIndex(), -1);
  QTest::mouseClick(confirm(editor), Qt::LeftButton);
  runUntil([&] { return sheetClosed(); });
  EXPECT_EQ(stored(odd.id).connectionID, odd.connectionID);
  EXPECT_EQ(stored(odd.id).intervalMinutes, 30);
}

// From the list to the server: a profile made in the editor and run with
// "Sync Now" over SFTP shows its date and result line, and the files arrive.
TEST_F(SyncViewsTest, SftpSyncFromTheList) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
      << "the run tests need the keyring: run them inside tests/servers/desktop-session.sh";
  ScratchDir local("sync-local");
  // The server's root is reachable as a local path, so the test makes the folder itself, reads the
  // results from disk, and types the same path as the server folder. The unique name keeps runs
  // apart.
  const std::filesystem::path remote = std::filesystem::path(requireEnv("VELTO_SFTP_ROOT")) / test::uniqueName("sync");
  std::filesystem::create_directory(remote);
  // The test creates the folder under its own account. The server's account needs to own it before
  // it can write the uploads there.
  test::giveTo(requireEnv("VELTO_SFTP_OWNER"), remote);
  ConnectionProfile connection("sftp sync", ProtocolType::sftp, requireEnv("VELTO_HOST"),
                               requirePort("VELTO_SFTP_PORT"), requireEnv("VELTO_SFTP_USER"), false, "/", "");
  // Set before the save, so the run finds the server's key already on the connection.
  connection.trustedHostKey = test::hostKeyText(requireEnv("VELTO_SFTP_HOSTKEY_PUB"));
  // Must come before the first use of the view: with an empty library the button below would show
  // the notice instead of an editor.
  await([&] { return library_.save(connection, requireEnv("VELTO_SFTP_PASSWORD")); });
  test::writeFile(local / "a.txt", "alpha");
  std::filesystem::create_directory(local / "sub");
  test::writeFile(local / "sub/b.txt", "beta");

  QTest::mouseClick(view().emptyStateButton(), Qt::LeftButton);
  SyncProfileEditor* editor = openEditor();
  ASSERT_NE(editor, nullptr);
  chooseLocal(editor, local.str());
  typeRemote(editor, QString::fromStdString(remote.string()));
  QTest::mouseClick(confirm(editor), Qt::LeftButton);
  runUntil([&] { return sheetClosed(); });
  ASSERT_EQ(manager().profiles().size(), 1u);
  const Uuid id = manager().profiles().front().id;

  QTest::mouseClick(row(id)->syncNowButton(), Qt::LeftButton);
  // This works because the click sets the running id or the queue before it returns. Otherwise
  // idle() would hold at once and the result would be read before the run.
  runUntil([&] { return idle(); });
  const SyncProfile ran = stored(id);
  ASSERT_TRUE(ran.lastRun);
  // The 2 counts a.txt and sub/b.txt; creating the folder "sub" is not counted as an upload.
  EXPECT_EQ(row(id)->status(), SyncProfileRow::runDate(*ran.lastRun) + " · 2 uploaded · 0 downloaded");
  EXPECT_NE(row(id)->statusColor(), styling::failureColor());
  EXPECT_EQ(readFile(remote / "a.txt"), "alpha");
  EXPECT_EQ(readFile(remote / "sub/b.txt"), "beta");
  screenshot(&view(), "sync-after-run");
  // The server folder lies outside the scratch folder and needs its own removal. The error code
  // overload keeps a failed cleanup from throwing.
  std::error_code ec;
  std::filesystem::remove_all(remote, ec);
}

// The last run shows in the locale's abbreviated date style with hours and minutes.
TEST(SyncProfileRow, RunDateIsAbbreviated) {
  // Given in local time and turned into seconds since the epoch, so the expected 15:04 holds in
  // any time zone. The 30 seconds are there so that seconds in the text would show up as ":30".
  const QDateTime when(QDate(2024, 12, 17), QTime(15, 4, 30));
  const Date date = Date::fromUnix(static_cast<double>(when.toSecsSinceEpoch()));
  // A default-constructed QLocale copies the current default. setDefault() affects the whole
  // process, so this copy is put back at the end for the tests that follow.
  const QLocale before;
  struct Case {
    const char* locale;
    const char* date;
    const char* time;
    const char* notShort;
  };
  // The date must open the text, the time may stand anywhere after it, and the last value is the
  // short style that must not appear. For en_US, 15:04 becomes "3:04", and the AM/PM part is left
  // out of the comparison.
  const Case cases[] = {
      {"en_US", "Dec 17, 2024", "3:04", "12/17/24"},
      {"de_DE", "17.12.2024", "15:04", "17.12.24 "},
      {"fr_FR", "17 d\u00E9c. 2024", "15:04", "17/12/2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    const QString text = SyncProfileRow::runDate(date);
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.date))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(c.time))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromLatin1(c.notShort))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(":30"))) << "no seconds";
  }
  QLocale::setDefault(before);
}
