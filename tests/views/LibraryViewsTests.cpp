/*
 * Drives the connection list, the connection wizard and the first-run view as real widgets, with
 * simulated clicks and keys, and checks both what they show and what they leave in the app model.
 * A test hands the model of its App to the view and awaits the library's coroutines wherever
 * stored connections matter. Alerts are answered from a script that has to be filled in before the
 * click that raises them, and folder choices come from NoFolder, so no step waits for a person.
 * Tests that save or read passwords first assert that a session bus address is set. Connecting and
 * deleting go on after the click returns, so their results are polled with runUntil.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppModelSupport.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "ViewTestSupport.h"
#include "state/app/AppModel.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"
#include "views/FolderChooser.h"
#include "views/library/CoachHighlight.h"
#include "views/library/ConnectionLibraryView.h"
#include "views/library/ConnectionWizard.h"
#include "views/onboarding/OnboardingView.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the folder dialog: it hands back whatever `folder` holds and counts the calls.
// Left at its default it answers nullopt, which means no folder was picked.
class NoFolder : public FolderChooser {
 public:
  std::optional<std::string> folder;
  int asked = 0;
  std::optional<std::string> chooseFolder(QWidget*, const std::string&) override {
    ++asked;
    return folder;
  }
};

// Lets plain test code call a coroutine: the event loop runs until the task is done, then its
// result is returned. Callers pass lambdas that capture their locals by reference, so the wait has
// to end before the caller moves on.
template <typename Maker>
auto await(Maker maker) {
  auto task = tasks::spawn(std::move(maker));
  runUntilDone(task);
  return task.result();
}

// The order of the members matters. They are built from top to bottom, so the scratch directory
// exists before paths below it are used, and destroyed from bottom to top, so the model goes
// before the alerts and preferences it was built with.
struct App {
  ScratchDir home{"library-views"};
  Preferences preferences{home / "preferences.json"};
  ScriptedAlerts alerts;
  AppModel model{alerts, preferences, home / "connections.json", home / "Sync"};
};

// Replaces a field's text as a user does: select all, type.
// The cards and fields the steps reach for; call through ASSERT_NO_FATAL_FAILURE before using them.
void requireParts(const ConnectionWizard& wizard) {
  // A fatal assertion leaves only this helper, not the test that called it. Without the caller's
  // own check the test would run on and dereference the null pointer found here.
  for (ProtocolType type : {ProtocolType::ftp, ProtocolType::sftp, ProtocolType::smb})
    ASSERT_NE(wizard.card(type), nullptr) << rawValue(type);
  for (const char* name : {"name", "host", "port", "username", "password", "path"})
    ASSERT_NE(wizard.field(name), nullptr) << name;
}

// Works through key events rather than setText, because QLineEdit emits textEdited only for edits
// made by the user. Backspace clears the selection first, so an empty `text` also leaves the field
// empty.
void retype(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// A separator stands as "-" in the result, so a single comparison checks the titles, their order
// and the place of the separators.
std::vector<std::string> menuTitles(QMenu* menu) {
  std::vector<std::string> titles;
  for (QAction* action : menu->actions()) titles.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  return titles;
}

}  // namespace

// Takes one view from empty to two rows and back to empty. The steps build on each other: the row
// selected halfway through is the one that Edit and both presses of Delete act on.
TEST(ConnectionLibraryView, RowsToolbarMenuAndDelete) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside tests/servers/desktop-session.sh";
  App app;
  ConnectionLibraryView view(app.model);
  view.resize(800, 500);
  view.show();
  EXPECT_TRUE(view.emptyState()->isVisible());
  // The pointers are checked in a loop of their own, before the next loop dereferences them.
  for (const char* title : {"Connect", "Edit", "Delete"}) ASSERT_NE(view.toolbarButton(title), nullptr) << title;
  for (const char* title : {"Connect", "Edit", "Delete"}) EXPECT_FALSE(view.toolbarButton(title)->isEnabled());

  // The empty name makes the row fall back to the host, and the four-digit port would show a
  // thousands separator if the number were formatted for reading.
  ConnectionProfile office("", ProtocolType::ftps, "files.example.com", 2121, "me", false, "", "");
  ConnectionProfile named("R&D", ProtocolType::sftp, "h", 22, "me", false, "", "");
  // Two hours back, 2 × 3600 s. The time the test itself takes only adds to the age, so it can't
  // slip below two hours before the label is read.
  named.lastConnected = Date::fromUnix(Date::now().unixTime() - 7200);
  await([&] { return app.model.library().save(office, std::string("pw1")); });
  await([&] { return app.model.library().save(named, std::string("pw2")); });
  EXPECT_FALSE(view.emptyState()->isVisible());
  ASSERT_NE(view.row(office.id), nullptr);
  ASSERT_NE(view.row(named.id), nullptr);
  auto labels = view.row(office.id)->findChildren<QLabel*>();
  std::vector<std::string> texts;
  // isVisibleTo asks whether a label would show if its row did. Hidden and blank labels are left
  // out, so the list holds just what a user could read in the row.
  for (auto* label : labels)
    if (label->isVisibleTo(view.row(office.id)) && !label->text().isEmpty())
      texts.push_back(label->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"files.example.com", "FTP-SSL \u00B7 files.example.com:2121"}))
      << "an unnamed connection shows its host; the port has no separator; never connected shows no date";
  auto namedLabels = view.row(named.id)->findChildren<QLabel*>();
  EXPECT_TRUE(
      std::any_of(namedLabels.begin(), namedLabels.end(), [](QLabel* l) { return l->text() == "2 hours ago"; }));

  // The menu of a row, with names shown as they are.
  QMenu* menu = view.contextMenu({named.id});
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menuTitles(menu),
            (std::vector<std::string>{"Connect", "Edit…", "New from This Connection…", "-", "Delete"}));
  // An empty selection gives no menu, and neither does an id that matches no saved connection.
  EXPECT_EQ(view.contextMenu({}), nullptr);
  EXPECT_EQ(view.contextMenu({Uuid()}), nullptr);
  // Index 2 is "New from This Connection…" in the titles compared above. A copy differs from an
  // edit in the request it leaves: `templateProfile` is set and `editing` stays empty.
  menu->actions()[2]->trigger();
  ASSERT_TRUE(app.model.wizard());
  EXPECT_FALSE(app.model.wizard()->editing);
  ASSERT_TRUE(app.model.wizard()->templateProfile);
  EXPECT_EQ(app.model.wizard()->templateProfile->id, named.id);

  // Selection drives the toolbar while the section is "connections".
  app.model.setSection(SidebarSection::connections);
  // The first item is expected to be the office connection, which was saved first. The id check
  // after the selection would catch a different order.
  ASSERT_NE(view.list()->item(0), nullptr);
  view.list()->item(0)->setSelected(true);
  EXPECT_EQ(app.model.selectedConnectionID(), office.id);
  EXPECT_TRUE(view.toolbarButton("Edit")->isEnabled());
  view.toolbarButton("Edit")->click();
  ASSERT_TRUE(app.model.wizard());
  ASSERT_TRUE(app.model.wizard()->editing);
  EXPECT_EQ(app.model.wizard()->editing->id, office.id);

  // Cancel keeps; Delete removes the profile and its password.
  app.alerts.answers = {AlertPresenter::firstButton + 1, AlertPresenter::firstButton};
  // The first scripted answer, firstButton + 1, stands for "Cancel" in the button order checked
  // below. The second, firstButton, is used up by the next press and stands for "Delete".
  view.toolbarButton("Delete")->click();
  // A cancelled delete changes nothing that could be polled for, so a fixed wait gives a wrong
  // deletion time to happen before the profiles are counted.
  QTest::qWait(50);
  ASSERT_EQ(app.alerts.shown.size(), 1u);
  EXPECT_EQ(app.alerts.shown.back().message, "Delete \u201Cfiles.example.com\u201D?");
  EXPECT_EQ(app.alerts.shown.back().buttons, (std::vector<std::string>{"Delete", "Cancel"}));
  EXPECT_TRUE(app.alerts.modal.back()) << "asked application-modally";
  EXPECT_EQ(app.model.library().profiles().size(), 2u);
  view.toolbarButton("Delete")->click();
  ASSERT_TRUE(runUntil([&] { return app.model.library().profiles().size() == 1; }));
  // The password is looked up by id alone, which still works as a check after the profile has left
  // the library.
  EXPECT_FALSE(await([&] { return ConnectionLibrary::password(office.id); }));
  EXPECT_FALSE(view.toolbarButton("Connect")->isEnabled()) << "the deleted connection was selected";
  screenshot(&view, "library");
  // Removes the last connection through the model instead of the toolbar: the view has to follow
  // changes it did not start itself.
  await([&] { return app.model.library().remove(named); });
  EXPECT_TRUE(view.emptyState()->isVisible());
  screenshot(&view, "library-empty");
}

// Return on the selected row connects it, as a double click does.
TEST(ConnectionLibraryView, ReturnConnectsTheSelectedRow) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside tests/servers/desktop-session.sh";
  SftpServer server;
  App app;
  ScratchDir local("library-return");
  ConnectionProfile first("First", ProtocolType::ftp, "first.example.com", 21, "me", false, "", "");
  ConnectionProfile sshd = server.profile("sshd", local.str());
  await([&] { return app.model.library().save(first, std::string("pw")); });
  await([&] { return app.model.library().save(sshd, server.password); });
  app.model.setSection(SidebarSection::connections);
  // Built after the saves, unlike in the test above, so the rows have to come from what the
  // library already holds and not from change signals.
  ConnectionLibraryView view(app.model);
  view.resize(800, 500);
  view.show();
  view.list()->setFocus();
  // Giving a list the focus can make a row current without selecting it. Return has to go by the
  // selection, or it would connect a row the user never picked.
  QTest::keyClick(view.list(), Qt::Key_Return);
  EXPECT_FALSE(app.model.connectingID()) << "no row selected yet";
  view.list()->setCurrentRow(1);
  ASSERT_EQ(app.model.selectedConnectionID(), sshd.id);
  app.alerts.answers = {AlertPresenter::firstButton};  // trusts the host key
  QTest::keyClick(view.list(), Qt::Key_Return);
  // The id is expected right after the key, while the connection is still being made; the session
  // comes later and is polled for.
  EXPECT_EQ(app.model.connectingID(), sshd.id);
  ASSERT_TRUE(runUntil([&] { return app.model.sessions().size() == 1; }));
  EXPECT_EQ(app.model.sessions()[0]->profile().id, sshd.id);
  // The session and its tab are dropped while everything they use is still there. The locals are
  // destroyed in reverse order afterwards, the server last.
  app.model.sessions()[0]->close();
  app.model.setTabs({});
}

// relativeTime is given `now` as an argument, so a fixed moment makes the results independent of
// the clock.
TEST(ConnectionLibraryView, RelativeTimes) {
  const Date now = Date::fromUnix(1.8e9);
  auto ago = [&](double s) { return Date::fromUnix(now.unixTime() - s); };
  // 60 and 3600 lie exactly on a boundary and already take the larger unit. 150 s is two and a
  // half minutes and gives 2, not 3. 8 days is past one week but short of two, and 400 days is one
  // year and 35 days.
  const std::pair<double, const char*> cases[] = {
      {10, "now"},          {60, "1 minute ago"},      {150, "2 minutes ago"},   {3600, "1 hour ago"},
      {86400, "yesterday"}, {3 * 86400, "3 days ago"}, {8 * 86400, "last week"}, {400 * 86400, "last year"}};
  for (auto [seconds, text] : cases) EXPECT_EQ(ConnectionLibraryView::relativeTime(ago(seconds), now), text) << seconds;
}

// Covers the first two pages for a new connection. FTP comes first because it offers the anonymous
// toggle; the change to SMB afterwards shows what a new type has to undo and what it has to keep.
TEST(ConnectionWizard, CardsFieldsAndButtons) {
  App app;
  NoFolder folders;
  ConnectionWizard wizard(app.model, {}, folders);
  wizard.resize(620, 500);
  wizard.show();
  ASSERT_NO_FATAL_FAILURE(requireParts(wizard));
  // Outside guided mode the wizard proposes the home folder. With `coach` set it starts with none,
  // as the test against the local server checks.
  EXPECT_EQ(wizard.state().localFolder, QDir::homePath().toStdString());
  EXPECT_FALSE(wizard.nextButton()->isEnabled());
  wizard.card(ProtocolType::ftp)->click();
  EXPECT_TRUE(wizard.nextButton()->isEnabled());
  wizard.nextButton()->click();
  EXPECT_EQ(wizard.state().page, 1);
  EXPECT_EQ(wizard.field("port")->text(), "21");
  EXPECT_TRUE(wizard.anonymousToggle()->isVisible());
  QTest::keyClicks(wizard.field("host"), "ftp.example.com");
  QTest::keyClicks(wizard.field("username"), "me");
  EXPECT_TRUE(wizard.nextButton()->isEnabled());
  // Three ways to be wrong: a leading space, a trailing letter and a number above 65535. The last
  // one stays in the field, so the error checked after the loop is the one for 70000.
  for (const char* port : {" 21", "21a", "70000"}) {
    retype(wizard.field("port"), port);
    EXPECT_FALSE(wizard.nextButton()->isEnabled()) << port;
  }
  EXPECT_TRUE(wizard.portError()->isVisible()) << "a number outside 1-65535 is named";
  // A plus sign is accepted where a leading space was not, and the valid number also takes the
  // error away.
  retype(wizard.field("port"), "+21");
  EXPECT_TRUE(wizard.nextButton()->isEnabled());
  EXPECT_FALSE(wizard.portError()->isVisible());
  // Anonymous login disables the username. SMB has no such toggle, so unless the change of type
  // enabled the field again, the user would be left with a disabled field and no control to free
  // it.
  wizard.anonymousToggle()->click();
  EXPECT_FALSE(wizard.field("username")->isEnabled());
  wizard.backButton()->click();
  wizard.card(ProtocolType::smb)->click();
  wizard.nextButton()->click();
  EXPECT_FALSE(wizard.anonymousToggle()->isVisible());
  EXPECT_TRUE(wizard.field("username")->isEnabled());
  EXPECT_EQ(wizard.field("username")->text(), "me") << "the text stays";
  // The path is optional for FTP, where Next was enabled without one, but SMB needs a share, so
  // the same details no longer suffice.
  EXPECT_EQ(wizard.field("path")->placeholderText(), "Required: /ShareName");
  EXPECT_FALSE(wizard.nextButton()->isEnabled());
  screenshot(&wizard, "wizard-details");
}

// The folder page starts on "Choose Folder…" although the home folder already enables "Connect": a Space meant
// for the chooser opens it and connects nothing.
TEST(ConnectionWizard, TheFolderPageStartsOnChooseFolder) {
  App app;
  NoFolder folders;
  ConnectionWizard wizard(app.model, {}, folders);
  wizard.resize(620, 500);
  wizard.show();
  ASSERT_NO_FATAL_FAILURE(requireParts(wizard));
  wizard.card(ProtocolType::sftp)->click();
  wizard.nextButton()->click();
  QTest::keyClicks(wizard.field("host"), "127.0.0.1");
  QTest::keyClicks(wizard.field("username"), "me");
  wizard.nextButton()->click();
  ASSERT_EQ(wizard.state().page, 2);
  ASSERT_TRUE(wizard.connectButton()->isEnabled()) << "the home folder is filled in";
  // Asks the wizard, not the application, for its focus widget: this names the child that holds
  // the focus within the window even when the window itself isn't active.
  EXPECT_EQ(wizard.focusWidget(), wizard.chooseFolderButton());
  // The key goes to whatever has the focus. Were that the Connect button, Space would press it,
  // and the checks on `connecting` and the library would show it. The chooser returns no folder
  // here, so opening it is the sole effect.
  QTest::keyClick(wizard.focusWidget(), Qt::Key_Space);
  EXPECT_EQ(folders.asked, 1);
  EXPECT_FALSE(wizard.state().connecting) << "the Space connected";
  EXPECT_TRUE(app.model.library().profiles().empty());
}

// Guided mode from the first card to an open session, with one failed login on the way. Both
// attempts use the same wizard, and they must end in one saved connection, not two.
TEST(ConnectionWizard, ANewcomersFirstConnectionAgainstSshd) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside tests/servers/desktop-session.sh";
  SftpServer server;
  App app;
  NoFolder folders;
  ScratchDir local("wizard-local");
  folders.folder = local.str();
  // The callbacks below capture these counters by reference. They are declared before the wizard
  // and therefore outlive it.
  int dismissed = 0, finished = 0;
  ConnectionWizard::Options options;
  options.coach = true;
  options.dismiss = [&] { ++dismissed; };
  options.onFinished = [&] { ++finished; };
  ConnectionWizard wizard(app.model, options, folders);
  wizard.resize(620, 500);
  wizard.show();
  ASSERT_NO_FATAL_FAILURE(requireParts(wizard));
  // The highlight follows the next thing to do. Its target moves from the parent of the cards to
  // Next, then to the password field and at last to the folder button.
  EXPECT_EQ(wizard.highlight()->target(), wizard.card(ProtocolType::ftp)->parentWidget());
  EXPECT_EQ(wizard.highlight()->hintBubble()->text(), "Start here: pick your connection type");
  // Without this attribute the highlight could take mouse clicks meant for the control beneath it.
  // The click() calls in this test would not notice, since they bypass mouse events.
  EXPECT_TRUE(wizard.highlight()->testAttribute(Qt::WA_TransparentForMouseEvents));
  screenshot(&wizard, "wizard-coach-cards");
  wizard.card(ProtocolType::sftp)->click();
  EXPECT_EQ(wizard.highlight()->target(), wizard.nextButton());
  wizard.nextButton()->click();
  QTest::keyClicks(wizard.field("host"), "127.0.0.1");
  retype(wizard.field("port"), QString::number(server.port));
  QTest::keyClicks(wizard.field("username"), QString::fromStdString(server.user));
  EXPECT_EQ(wizard.highlight()->target(), wizard.field("password"));
  QTest::keyClicks(wizard.field("password"), "wrong password");
  ASSERT_TRUE(wizard.nextButton()->isEnabled());
  wizard.nextButton()->click();
  EXPECT_EQ(wizard.state().localFolder, "") << "guided mode asks for a folder";
  EXPECT_FALSE(wizard.connectButton()->isEnabled());
  EXPECT_EQ(wizard.highlight()->target(), wizard.chooseFolderButton());
  wizard.chooseFolderButton()->click();
  EXPECT_TRUE(wizard.connectButton()->isEnabled());

  // Each attempt meets the new host key first and trusts it.
  app.alerts.answers = {AlertPresenter::firstButton, AlertPresenter::firstButton};
  wizard.connectButton()->click();
  // The wait relies on the click setting `connecting` before it returns; if that happened later,
  // the condition would hold at once. The flag falls after a failure as well as a success, so the
  // result is checked separately.
  ASSERT_TRUE(runUntil([&] { return !wizard.state().connecting; }));
  EXPECT_EQ(wizard.errorRow()->text(), "The server rejected the username or password.");
  EXPECT_TRUE(wizard.errorRow()->isVisible());
  // The row carries the warning symbol before its text, on its first line.
  QLabel* symbol = wizard.errorSymbol();
  ASSERT_NE(symbol, nullptr);
  EXPECT_TRUE(symbol->isVisible());
  ASSERT_FALSE(symbol->pixmap().isNull());
  // A label's own position is relative to its parent, so both are mapped into the wizard before
  // they are compared. The symbol has to end left of the text and overlap its first line in
  // height.
  const QRect symbolRect(symbol->mapTo(&wizard, QPoint(0, 0)), symbol->size());
  const QRect textRect(wizard.errorRow()->mapTo(&wizard, QPoint(0, 0)), wizard.errorRow()->size());
  EXPECT_LE(symbolRect.right(), textRect.left());
  EXPECT_LT(symbolRect.top(), textRect.top() + wizard.errorRow()->fontMetrics().lineSpacing());
  EXPECT_GT(symbolRect.bottom(), textRect.top());
  screenshot(&wizard, "wizard-error");
  // The connection is saved although the login failed. Its id is kept to show that the second
  // attempt updates this entry instead of adding another.
  ASSERT_EQ(app.model.library().profiles().size(), 1u);
  const Uuid firstID = app.model.library().profiles()[0].id;

  wizard.backButton()->click();
  EXPECT_FALSE(wizard.state().error);
  // Only the password is typed again. The other details and the chosen folder stay from the first
  // attempt, so Connect can be pressed as soon as its page is back.
  retype(wizard.field("password"), QString::fromStdString(server.password));
  wizard.nextButton()->click();
  wizard.connectButton()->click();
  ASSERT_TRUE(runUntil([&] { return !wizard.state().connecting; }));
  // The streamed text is evaluated only when the check fails, so the empty optional is not
  // dereferenced on success.
  EXPECT_FALSE(wizard.state().error) << *wizard.state().error;
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(dismissed, 0) << "guided mode does not dismiss itself";
  ASSERT_EQ(app.model.library().profiles().size(), 1u) << "one id per wizard";
  EXPECT_EQ(app.model.library().profiles()[0].id, firstID);
  // No name was typed, so the saved one is put together from the user and the host.
  EXPECT_EQ(app.model.library().profiles()[0].name, server.user + "@127.0.0.1");
  EXPECT_EQ(await([&] { return ConnectionLibrary::password(firstID); }), server.password);
  ASSERT_EQ(app.model.sessions().size(), 1u);
  EXPECT_EQ(app.model.selectedTab(), app.model.sessions()[0]->id());
  EXPECT_EQ(app.model.sessions()[0]->profile().displayName(), server.user + "@127.0.0.1");
  // One host key prompt for each of the two attempts. The rejected password raised no alert of its
  // own; it was reported in the wizard's error row.
  EXPECT_EQ(app.alerts.shown.size(), 2u);
  app.model.sessions()[0]->close();
  app.model.setTabs({});
}

// Editing or copying a connection: the saved details show at once, and a
// keyring that answers late (an unlock prompt) overwrites nothing the user
// typed meanwhile; an untouched password field takes the saved password,
// and Connect waits for it.
TEST(ConnectionWizard, ALateKeyringAnswerKeepsWhatWasTyped) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside tests/servers/desktop-session.sh";
  App app;
  NoFolder folders;
  ScratchDir local("wizard-slow-keyring");
  ConnectionProfile office("Office", ProtocolType::sftp, "office.example.com", 22, "me", false, "/srv", local.str());
  await([&] { return app.model.library().save(office, std::string("saved pw")); });
  // One saved connection serves both rounds. Neither presses Connect, so the first round leaves it
  // unchanged for the second.
  for (bool editing : {true, false}) {
    SCOPED_TRACE(editing ? "edit" : "copy");
    bool answered = false;
    ConnectionWizard::Options options;
    (editing ? options.editing : options.templateProfile) = office;
    // The real keyring's answer, handed over later on the event loop, as after an unlock prompt.
    options.readPassword = [&answered](Uuid id) -> tasks::Async<std::optional<std::string>> {
      auto password = co_await ConnectionLibrary::password(id);
      // The delay has to outlast the typing below. The check that `answered` is still false proves
      // that it did; on a slow machine that check fails instead of the test passing without a late
      // answer.
      co_await tasks::sleepFor(400ms);
      // Reached through the lambda's own capture after the sleep, so the callable has to live
      // until then. The round waits for this flag before it ends.
      answered = true;
      co_return password;
    };
    ConnectionWizard wizard(app.model, options, folders);
    wizard.resize(620, 500);
    wizard.show();
    ASSERT_NO_FATAL_FAILURE(requireParts(wizard));
    EXPECT_EQ(wizard.field("host")->text(), "office.example.com") << "the saved details show at once";
    // No card is clicked first: the connection type comes with the saved profile.
    ASSERT_TRUE(wizard.nextButton()->isEnabled());
    wizard.nextButton()->click();
    retype(wizard.field("name"), "Typed name");
    retype(wizard.field("host"), "typed.example.com");
    retype(wizard.field("username"), "typed-user");
    // The one difference between the rounds. When editing, the typed password has to win over the
    // saved one; when copying, the untouched field has to receive it.
    if (editing) retype(wizard.field("password"), "typed pw");
    wizard.nextButton()->click();
    ASSERT_EQ(wizard.state().page, 2);
    EXPECT_EQ(wizard.connectButton()->isEnabled(), editing)
        << "without a typed password, Connect waits for the saved one";
    ASSERT_FALSE(answered);
    ASSERT_TRUE(runUntil([&] { return answered; }));
    // The flag turns true just before the coroutine returns its value. This extra pass of the
    // event loop lets the wizard take the password before the fields are read.
    QApplication::processEvents();
    EXPECT_EQ(wizard.field("name")->text(), "Typed name");
    EXPECT_EQ(wizard.field("host")->text(), "typed.example.com");
    EXPECT_EQ(wizard.field("username")->text(), "typed-user");
    EXPECT_EQ(wizard.field("password")->text(), editing ? "typed pw" : "saved pw");
    EXPECT_EQ(wizard.state().page, 2);
    EXPECT_TRUE(wizard.connectButton()->isEnabled());
  }
}

TEST(OnboardingView, RevealStagesAndClose) {
  App app;
  NoFolder folders;
  int quits = 0;
  ASSERT_EQ(app.model.onboarding(), OnboardingStage::welcome);
  OnboardingView view(app.model, folders, [&] { ++quits; });
  view.resize(1000, 700);
  view.show();
  // The reveal has to hold still for at least this long: after 300 ms all three values must still
  // be exactly 0.0.
  QTest::qWait(300);
  EXPECT_EQ(view.title()->progress(), 0.0);
  EXPECT_EQ(view.subtitle()->progress(), 0.0);
  EXPECT_EQ(view.buttonReveal(), 0.0);
  EXPECT_FALSE(view.closeButton()->isVisible()) << "no Close on a first run";
  // Then each line rises in turn and ends in place (a busy machine may run the animations late).
  EXPECT_TRUE(runUntil([&] {
    return view.title()->progress() == 1.0 && view.subtitle()->progress() == 1.0 && view.buttonReveal() == 1.0;
  }));
  screenshot(&view, "onboarding-welcome");

  // The stage reads the same after one press or two, so the signal is counted to tell them apart.
  int changes = 0;
  QObject::connect(&app.model, &AppModel::onboardingChanged, [&] { ++changes; });
  view.startButton()->click();
  view.startButton()->click();
  EXPECT_EQ(changes, 1) << "a second press changes nothing";
  EXPECT_EQ(app.model.onboarding(), OnboardingStage::wizard);
  ASSERT_NE(view.wizard(), nullptr);
  EXPECT_TRUE(view.darkLayer()->isVisible());
  // The wizard tests above resize their wizard to the same 620 by 500, so they lay it out at the
  // size it has here.
  EXPECT_EQ(view.wizardPanel()->size(), QSize(620, 500));
  screenshot(&view, "onboarding-wizard");
  // Quitting goes through the callback given to the view's constructor. Here it just counts, so
  // the test can go on with the same view.
  view.wizard()->leftButton()->click();
  EXPECT_EQ(quits, 1) << "Exit on a first run quits";

  // A replay is the case in which Close is offered. Pressing it leaves no stage set and the
  // welcome marked as seen.
  app.model.replayOnboarding();
  EXPECT_TRUE(view.closeButton()->isVisible());
  view.closeButton()->click();
  EXPECT_FALSE(app.model.onboarding());
  EXPECT_TRUE(app.preferences.hasSeenWelcome());
}
