/*
 * Drives the application model through a ModelFixture, which supplies the model, its preferences
 * and a scripted alert presenter. Much of the model's work ends only when the event loop runs, so
 * the tests start an action and then spin the loop with runUntil until the state they expect
 * appears; checks placed directly after a call prove that the effect is immediate. Questions take
 * their answers from the queue f.alerts.answers and are recorded in f.alerts.shown, so an answer
 * has to be queued before the action that asks. Table-driven tests build a new fixture per row
 * where leftovers would disturb the next row. Sessions that a test creates over scratch folders
 * are closed by hand unless closing a tab already did it.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "AppModelSupport.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TestSupport.h"
#include "engines/sync/SyncProfile.h"
#include "model/Errors.h"
#include "state/app/AppModel.h"
#include "state/app/SyncManager.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EditorDocument.h"
#include "state/session/TransferJournal.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/SyncProfileStore.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace velto::test;
using Kind = TransferJob::State::Kind;

namespace {

// Reduces tabs to their ids in list order, so that two lists compare by identity and position
// alone.
std::vector<Uuid> idsOf(const std::vector<WorkspaceTab>& tabs) {
  std::vector<Uuid> ids;
  for (const auto& tab : tabs) ids.push_back(tab.id());
  return ids;
}

}  // namespace

// The fixture's argument says whether the welcome was already seen: false starts at the welcome
// stage, true starts with no overlay. Checking after reopen() shows that the answer is kept beyond
// the current model.
TEST(AppModel, WelcomeShowsUntilFinishedOrSkipped) {
  ModelFixture fresh(false);
  EXPECT_EQ(fresh.model->onboarding(), OnboardingStage::welcome);
  EXPECT_TRUE(fresh.model->tabs().empty());
  fresh.model->skipOnboarding();
  fresh.reopen();
  EXPECT_EQ(fresh.model->onboarding(), std::nullopt) << "a skip counts as seen";

  ModelFixture finishing(false);
  finishing.model->setOnboarding(OnboardingStage::wizard);
  // The loop is not run here between this call and reopen(), so the finish has to be recorded by
  // the call itself and not when its delay ends.
  finishing.model->finishOnboarding();
  finishing.reopen();
  EXPECT_EQ(finishing.model->onboarding(), std::nullopt) << "a finish counts as seen at once";

  ModelFixture seen(true);
  EXPECT_EQ(seen.model->onboarding(), std::nullopt);
}

// A skip takes full effect within the call. A finish has two steps: it raises showSuccess at once,
// but leaves the stage and the replay flag alone until its delay is over.
TEST(AppModel, ReplaySkipAndFinishMoveTheOverlay) {
  ModelFixture f;
  AppModel& m = *f.model;
  m.setOnboarding(OnboardingStage::wizard);
  m.replayOnboarding();
  EXPECT_EQ(m.onboarding(), OnboardingStage::welcome) << "a replay returns to the first stage";
  EXPECT_TRUE(m.onboardingIsReplay());

  // Set to true by hand, because a skip that wrongly cleared the checkmark would go unnoticed if
  // it were false already.
  m.setShowSuccess(true);
  m.skipOnboarding();
  EXPECT_EQ(m.onboarding(), std::nullopt);
  EXPECT_FALSE(m.onboardingIsReplay()) << "a skip clears the replay at once";
  EXPECT_TRUE(m.showSuccess()) << "a skip leaves the checkmark as it is";

  // Lowered again so that the true expected further down can come only from finishOnboarding().
  m.setShowSuccess(false);
  m.replayOnboarding();
  m.setOnboarding(OnboardingStage::wizard);
  // Taken before the call, so the measured span includes the whole delay and the lower bound below
  // can't fail through late measuring.
  const auto started = std::chrono::steady_clock::now();
  m.finishOnboarding();
  EXPECT_TRUE(m.showSuccess());
  EXPECT_EQ(m.onboarding(), OnboardingStage::wizard) << "the success shows over the wizard stage";
  EXPECT_TRUE(m.onboardingIsReplay()) << "a finish keeps the replay until the delay ends";
  ASSERT_TRUE(runUntil([&] { return !m.onboarding(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, tasks::timing().onboardingFinish);
  EXPECT_FALSE(m.showSuccess());
  EXPECT_FALSE(m.onboardingIsReplay());
}

// Each finish runs its own delay, and each delay hides the overlay when it ends.
TEST(AppModel, TwoFinishesHideTheOverlayTwice) {
  ModelFixture f;
  AppModel& m = *f.model;
  m.setOnboarding(OnboardingStage::wizard);
  m.finishOnboarding();
  // Puts about 300 ms between the two finishes, and so between the ends of their delays. The
  // replay below needs that gap: it has to begin after the first delay has ended and before the
  // second one does.
  auto pause = tasks::spawn([]() -> tasks::Async<void> { co_await tasks::sleepFor(std::chrono::milliseconds(300)); });
  runUntilDone(pause);
  m.finishOnboarding();
  ASSERT_TRUE(runUntil([&] { return !m.onboarding(); }));
  // Nothing after this skips or finishes the replay, so the second delay, still pending, is what
  // hides it.
  m.replayOnboarding();
  EXPECT_EQ(m.onboarding(), OnboardingStage::welcome);
  ASSERT_TRUE(runUntil([&] { return !m.onboarding(); })) << "the second delay hides the replay too";
  EXPECT_FALSE(m.onboardingIsReplay());
}

// Values notify only when they change; the tab list, the wizard request and
// the drag notify on every write.
TEST(AppModel, SettersNotifyOnChangeOnly) {
  ModelFixture f;
  AppModel& m = *f.model;
  // One id for both writes of the selected-tab row; with two different ids the second write would
  // be a real change.
  const Uuid id;
  struct Case {
    const char* name;
    std::function<void()> write;
    // Pointer to the signal that the row watches, so that one loop can spy on a different signal
    // each time.
    void (AppModel::*signal)();
    int expected;
  };
  // The rows share one model and run in order, so each depends on the state left before it. The
  // first needs the section to start as files, and the absent selection has to come before the row
  // that selects an id. Writing "x" twice to the alert counts 1, while a single write of an
  // already empty tab list also counts 1.
  const Case cases[] = {
      {"section, same value", [&] { m.setSection(SidebarSection::files); }, &AppModel::sectionChanged, 0},
      {"section, new value", [&] { m.setSection(SidebarSection::sync); }, &AppModel::sectionChanged, 1},
      {"selected tab, absent again", [&] { m.setSelectedTab(std::nullopt); }, &AppModel::selectedTabChanged, 0},
      {"selected tab, twice the same id", [&] { m.setSelectedTab(id), m.setSelectedTab(id); },
       &AppModel::selectedTabChanged, 1},
      {"alert, twice the same text", [&] { m.setAlertMessage("x"), m.setAlertMessage("x"); },
       &AppModel::alertMessageChanged, 1},
      {"tabs, empty again", [&] { m.setTabs({}); }, &AppModel::tabsChanged, 1},
      {"wizard, absent again", [&] { m.setWizard(std::nullopt); }, &AppModel::wizardChanged, 1},
      {"drag, absent again", [&] { m.setDrag(std::nullopt); }, &AppModel::dragChanged, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each row, after the writes of earlier rows, so the count covers this row's
    // write alone.
    QSignalSpy spy(&m, c.signal);
    c.write();
    EXPECT_EQ(spy.count(), c.expected);
  }
}

// The lookups are derived from other state: a selected connection needs both the connections
// section and an id found in the library, and a selected session needs a connection tab in the
// list with the selected id. When one part is missing the result is empty, not an error.
TEST(AppModel, LookupsFollowSectionAndSelection) {
  ModelFixture f;
  AppModel& m = *f.model;
  ConnectionProfile saved("saved", ProtocolType::sftp, "127.0.0.1", 22, "u", false, "", "");
  auto save = tasks::spawn([&]() { return m.library().save(saved, std::nullopt); });
  runUntilDone(save);
  // result() throws if the save failed, so a broken setup stops the test here instead of looking
  // like a failed lookup.
  save.result();

  // Set once and left alone while the section changes, which shows that the section hides the
  // selected connection without the id being cleared by the test.
  m.setSelectedConnectionID(saved.id);
  for (SidebarSection section : {SidebarSection::files, SidebarSection::sync}) {
    m.setSection(section);
    EXPECT_EQ(m.selectedConnection(), std::nullopt);
  }
  m.setSection(SidebarSection::connections);
  EXPECT_EQ(m.selectedConnection(), saved);
  m.setSelectedConnectionID(Uuid());
  EXPECT_EQ(m.selectedConnection(), std::nullopt) << "an id no profile has";

  ScratchDir local("lookups");
  auto only = localSession(local.str());
  m.setTabs({WorkspaceTab::connection(only)});
  EXPECT_TRUE(m.otherSessions(*only).empty());
  EXPECT_EQ(m.selectedSession(), nullptr) << "nothing selected";
  m.setSelectedTab(only->id());
  EXPECT_EQ(m.selectedSession(), only);
  EXPECT_EQ(m.selectedDocument(), nullptr) << "a connection tab has no document";

  auto second = localSession(local.str());
  m.setTabs({WorkspaceTab::connection(only), WorkspaceTab::connection(second)});
  EXPECT_EQ(m.sessions(), (std::vector<std::shared_ptr<ConnectionSession>>{only, second}));
  EXPECT_EQ(m.otherSessions(*only), (std::vector<std::shared_ptr<ConnectionSession>>{second}));
  // Takes the selected session out of the list while another one remains: the lookup has to give
  // null and not fall back to the remaining tab.
  m.setTabs({WorkspaceTab::connection(second)});
  EXPECT_EQ(m.selectedSession(), nullptr) << "the selected tab is gone";
  only->close();
  second->close();
}

// The selection after a close: the neighbour that moves into the closed
// tab's place, else the new last tab, else none; an unselected close keeps it.
TEST(AppModel, ClosingATabMovesTheSelection) {
  struct Case {
    const char* name;
    int tabs;
    int selected;  // -1: none
    int closed;
    int expected;  // index in the list before the close; -1: none
  };
  // With tabs A, B and C, closing the selected B leaves A and C; C moves into B's place and is
  // selected, index 2 in the old list. Closing the selected C leaves no tab in its place, so the
  // new last tab B is selected, index 1.
  const Case cases[] = {
      {"the middle one of three", 3, 1, 1, 2}, {"the last one", 3, 2, 2, 1},
      {"the only one", 1, 0, 0, -1},           {"one that is not selected", 3, 0, 2, 0},
      {"with nothing selected", 2, -1, 0, -1},
  };
  ScratchDir local("close-selection");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    AppModel& m = *f.model;
    std::vector<WorkspaceTab> tabs;
    for (int i = 0; i < c.tabs; ++i) tabs.push_back(WorkspaceTab::connection(localSession(local.str())));
    m.setTabs(tabs);
    if (c.selected >= 0) m.setSelectedTab(tabs[c.selected].id());
    // Attached after setTabs(), which notifies too; otherwise the count would be 2.
    QSignalSpy tabsChanged(&m, &AppModel::tabsChanged);

    // The checks follow without running the loop, so a tab without jobs has to be closed and
    // reselected within this call.
    m.close(tabs[c.closed]);

    EXPECT_EQ(tabsChanged.count(), 1) << "one change of the list";
    auto remaining = tabs;
    remaining.erase(remaining.begin() + c.closed);
    EXPECT_EQ(idsOf(m.tabs()), idsOf(remaining));
    // The expected index refers to the list before the close, not to the shortened one: in the
    // first row index 2 is the tab that now stands at index 1.
    EXPECT_EQ(m.selectedTab(), c.expected < 0 ? std::nullopt : std::optional<Uuid>(tabs[c.expected].id()));
    EXPECT_TRUE((*tabs[c.closed].session())->isClosed());
    EXPECT_TRUE(f.alerts.shown.empty()) << "a tab without jobs closes without a question";
    // close() ended only the session of the closed tab; the sessions of the tabs left over are
    // still open.
    for (const auto& tab : m.tabs()) (*tab.session())->close();
  }
}

// Only waiting or running jobs make a close ask; Cancel keeps everything,
// "Close Anyway" cancels the jobs and closes.
TEST(AppModel, ClosingATabWithWaitingOrRunningJobsAsks) {
  struct Case {
    const char* name;
    // State forced onto the second of two jobs. The first stays ended, so a question can't depend
    // on the first job alone.
    Kind last;
    std::optional<int> answer;  // the question's answer; none: no question
    bool closes;
  };
  // firstButton stands for "Close Anyway" and firstButton + 1 for "Cancel". An alert closed
  // without a button counts as a Cancel: tab and job stay as they are.
  const Case cases[] = {
      {"all ended", Kind::finished, std::nullopt, true},
      {"one failed among ended", Kind::failed, std::nullopt, true},
      {"one cancelled among ended", Kind::cancelled, std::nullopt, true},
      {"one waiting, Cancel", Kind::waiting, AlertPresenter::firstButton + 1, false},
      {"one running, the alert closed", Kind::running, AlertPresenter::noButton, false},
      {"one waiting, Close Anyway", Kind::waiting, AlertPresenter::firstButton, true},
  };
  ScratchDir local("close-jobs");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f;
    AppModel& m = *f.model;
    auto session = localSession(local.str());
    auto other = localSession(local.str());
    for (const char* title : {"done", "last"})
      session->jobQueue().enqueue(title, {}, nullptr, [](TransferJob&) -> tasks::Async<void> { co_return; });
    // Lets the queue bring the last job to its end before its state is overwritten. If the job
    // were still active, its own ending could replace the forced state.
    ASSERT_TRUE(runUntil([&] { return !session->jobQueue().jobs().back()->state().isActive(); }));
    // The job's work is already over, so a forced waiting or running state stays until the close
    // changes it.
    session->jobQueue().jobs().back()->setState(TransferJob::State{c.last, {}});
    m.setTabs({WorkspaceTab::connection(session), WorkspaceTab::connection(other)});
    m.setSelectedTab(session->id());
    // Queued before the close, since the question is answered from this list; rows without an
    // answer leave it empty and expect no question.
    if (c.answer) f.alerts.answers = {*c.answer};

    // A copy, because the close can remove this tab from the model's list while the test still
    // uses it.
    const WorkspaceTab tab = m.tabs()[0];
    m.close(tab);
    if (c.answer) m.close(tab);  // a second click while the question shows asks nothing more
    // An emptied queue is the sign that the question was answered. For rows without a question the
    // condition holds from the start.
    ASSERT_TRUE(runUntil([&] { return f.alerts.answers.empty(); }));

    ASSERT_EQ(f.alerts.shown.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      const Alert& asked = f.alerts.shown[0];
      EXPECT_TRUE(f.alerts.modal[0]) << "asked application-modally";
      EXPECT_EQ(asked.message, "Transfers are still running.");
      EXPECT_EQ(asked.informative, "Closing this connection will cancel them.");
      EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Close Anyway", "Cancel"}));
    }
    EXPECT_EQ(session->isClosed(), c.closes);
    EXPECT_EQ(m.tabs().size(), c.closes ? 1u : 2u);
    EXPECT_EQ(m.selectedTab(), c.closes ? other->id() : session->id());
    // Only a confirmed close changes the job: a waiting job answered with "Close Anyway" becomes
    // cancelled, while a failed one keeps its state although its tab closes too.
    EXPECT_EQ(session->jobQueue().jobs().back()->state().kind, c.closes && c.answer ? Kind::cancelled : c.last)
        << "Cancel leaves the job as it was";
    session->close();
    other->close();
  }
}

// The choice is read from connectingID, which names the profile being tried, so no server is
// needed to see which one was picked.
TEST(AppModel, ReopeningTheLastConnectionPicksTheLatestOnce) {
  auto at = [](double seconds) { return std::optional<Date>(Date{seconds}); };
  struct Case {
    const char* name;
    std::vector<std::optional<Date>> lastConnected;
    bool preference;
    bool welcome;
    int expected;  // -1: nothing opens
  };
  // With the dates 10, 30, none and 20 the second profile wins, index 1. With 5, 30 and 30 it is
  // index 1 again and not 2: a later entry in the list has to be strictly newer to win.
  const Case cases[] = {
      {"the latest", {at(10), at(30), std::nullopt, at(20)}, true, false, 1},
      {"a tie goes to the earlier in the list", {at(5), at(30), at(30)}, true, false, 1},
      {"never connected is never chosen", {std::nullopt, std::nullopt}, true, false, -1},
      {"the preference off", {at(10)}, false, false, -1},
      {"the welcome screens show", {at(10)}, true, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelFixture f(!c.welcome);
    f.preferences.setBool(PreferenceKey::openLastConnectionOnLaunch, c.preference);
    std::vector<ConnectionProfile> profiles;
    for (const auto& date : c.lastConnected) {
      // No keyring item: a chosen profile ends in the missing-password alert
      // without touching the network.
      ConnectionProfile p("p" + std::to_string(profiles.size()), ProtocolType::sftp, "127.0.0.1", 22, "u", false, "",
                          "");
      p.lastConnected = date;
      profiles.push_back(p);
    }
    // The list order is that of the row's dates, which the tie row relies on.
    f.model->library().setProfiles(profiles);

    f.model->openLastConnectionIfNeeded();
    // The attempt counts as made even in the rows where nothing opens, be it for lack of a date,
    // by preference or because the welcome shows.
    EXPECT_TRUE(f.model->triedLastConnection());
    if (c.expected < 0) {
      EXPECT_EQ(f.model->connectingID(), std::nullopt);
      continue;
    }
    // Has to be read before the loop runs, as the id is cleared once the attempt ends.
    EXPECT_EQ(f.model->connectingID(), profiles[c.expected].id);
    ASSERT_TRUE(runUntil([&] { return !f.model->connectingID(); }));
    EXPECT_EQ(f.model->alertMessage(), AppModel::noSavedPasswordMessage);
    f.model->setAlertMessage(std::nullopt);
    // The profile and the preference still qualify, so only the record of the first try can keep
    // this call from connecting again.
    f.model->openLastConnectionIfNeeded();
    EXPECT_EQ(f.model->connectingID(), std::nullopt) << "once per model";
  }
}

// An editor tab is the same file only on the very same client: the same path
// in the other pane or in another tab opens a tab of its own.
TEST(AppModel, EditorTabsAreReusedPerPathAndClient) {
  ModelFixture f;
  AppModel& m = *f.model;
  ScratchDir local("editor-tabs");
  writeFile(local / "file.txt", "text");
  auto first = localSession(local.str()), second = localSession(local.str());
  m.setTabs({WorkspaceTab::connection(first), WorkspaceTab::connection(second)});
  // Each of these three panes is used below, two of them by taking their first item, which needs a
  // listing that has arrived.
  ASSERT_TRUE(runUntil([&] {
    return showsListingOf(first->remote()) && showsListingOf(second->remote()) && showsListingOf(first->local());
  }));
  const FileItem item = first->remote().items()[0];
  // Set to another section than the starting one, so that a switch made by opening the editor
  // would be noticed.
  m.setSection(SidebarSection::sync);

  m.openInEditor(item, first->remote());
  ASSERT_EQ(m.tabs().size(), 3u);
  auto document = m.selectedDocument();
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->isLoading()) << "the tab shows at once, loading";
  EXPECT_EQ(document->item(), item);
  EXPECT_EQ(document->client(), first->remote().client());
  EXPECT_EQ(m.selectedSession(), nullptr) << "an editor tab has no session";
  EXPECT_EQ(m.section(), SidebarSection::sync) << "the section stays";
  // The text is there only once loading has ended; until then the document shows its item and
  // client but not yet the file's content.
  ASSERT_TRUE(runUntil([&] { return !document->isLoading(); }));
  EXPECT_EQ(document->text(), "text");

  // Moves the selection away first, so the second opening has to find the editor tab and select
  // it, not merely leave it selected.
  m.setSelectedTab(first->id());
  m.openInEditor(item, first->remote());
  EXPECT_EQ(m.tabs().size(), 3u);
  EXPECT_EQ(m.selectedDocument(), document) << "the open tab is selected again";

  // The same item through another session's client makes the fourth tab, and the local pane's item
  // makes the fifth.
  m.openInEditor(item, second->remote());
  m.openInEditor(first->local().items()[0], first->local());
  ASSERT_EQ(m.tabs().size(), 5u) << "another tab's client and the local pane's client are other files";
  EXPECT_NE(m.selectedDocument(), document);
  first->close();
  second->close();
}

TEST(AppModel, EditorTabsCloseAfterTheDocumentsQuestion) {
  ModelFixture f;
  AppModel& m = *f.model;
  ScratchDir local("editor-close");
  writeFile(local / "file.txt", "text");
  auto session = localSession(local.str());
  m.setTabs({WorkspaceTab::connection(session)});
  ASSERT_TRUE(runUntil([&] { return showsListingOf(session->remote()); }));
  const FileItem item = session->remote().items()[0];

  // Still loading: never dirty, so nothing is asked.
  m.openInEditor(item, session->remote());
  auto loading = m.selectedDocument();
  loading->setText("typed while loading");
  EXPECT_TRUE(m.unsavedDocuments().empty());
  m.close(m.tabs()[1]);
  ASSERT_TRUE(runUntil([&] { return m.tabs().size() == 1; }));
  EXPECT_TRUE(f.alerts.shown.empty());
  EXPECT_EQ(m.selectedTab(), session->id());

  // The first document went with its tab, so this opens a new one that reads the file again; the
  // text typed earlier is not carried over.
  m.openInEditor(item, session->remote());
  auto document = m.selectedDocument();
  // The edit has to wait for the end of loading, since text set before that doesn't count as
  // unsaved.
  ASSERT_TRUE(runUntil([&] { return !document->isLoading(); }));
  document->setText("changed");
  EXPECT_EQ(m.unsavedDocuments(), (std::vector<std::shared_ptr<EditorDocument>>{document}));

  const WorkspaceTab tab = m.tabs()[1];
  f.alerts.answers = {AlertPresenter::firstButton + 2};  // Cancel
  m.close(tab);
  // After a Cancel the tab list doesn't change, so the used-up answer is the only thing to wait
  // for.
  ASSERT_TRUE(runUntil([&] { return f.alerts.answers.empty(); }));
  EXPECT_EQ(m.tabs().size(), 2u);
  EXPECT_EQ(m.selectedDocument(), document);

  f.alerts.answers = {AlertPresenter::firstButton + 1};  // Don't Save
  m.close(tab);
  ASSERT_TRUE(runUntil([&] { return m.tabs().size() == 1; }));
  EXPECT_EQ(f.alerts.shown.size(), 2u);
  EXPECT_EQ(m.selectedTab(), session->id());
  // "Don't Save" drops the edit: the file still holds its first text although the document held
  // "changed".
  EXPECT_EQ(readFile(local / "file.txt"), "text");
  session->close();
}

// Opening items of a pane of the test sshd: a folder is entered; a server
// link is entered when it lists, else opened as a file, without a message.
TEST(AppModel, OpeningFoldersFilesAndServerLinks) {
  ModelFixture f;
  AppModel& m = *f.model;
  SftpServer sftp;
  ServerFolder folder(sftp.root, sftp.owner, "open-item");
  folder.add({"dir/inside.txt", "file.txt"});
  // The three links cover a folder, a file and a missing target. They are relative, so they
  // resolve inside the server folder whatever its full path is.
  std::filesystem::create_directory_symlink("dir", folder.path() / "to-dir");
  std::filesystem::create_symlink("file.txt", folder.path() / "to-file");
  std::filesystem::create_symlink("missing", folder.path() / "to-nothing");
  ScratchDir local("open-item-local");
  // Points at a folder that exists, so that entering it would succeed if it were tried; staying
  // put then proves that no try was made.
  std::filesystem::create_directory_symlink(folder.path() / "dir", local / "local-link");

  ConnectionProfile profile = sftp.profile("open-item", local.str());
  std::string start;
  auto session =
      ConnectionSession::create(profile, sftp.password, connected(profile, sftp.password, &start), folder.str());
  m.setTabs({WorkspaceTab::connection(session)});
  FilePane& remote = session->remote();
  ASSERT_TRUE(runUntil([&] { return showsListingOf(remote) && showsListingOf(session->local()); }));
  // Returns an empty item after recording the failure, because a lambda with a return value can't
  // use the ASSERT macros. The test goes on, and the symlink check below stops it if one of the
  // links was missing.
  auto itemNamed = [](const FilePane& pane, const std::string& name) {
    for (const auto& item : pane.items())
      if (item.name == name) return item;
    ADD_FAILURE() << name << " is not listed";
    return FileItem{};
  };
  // Copied out now, since navigating replaces the pane's listing while these items are still
  // needed.
  const FileItem toDir = itemNamed(remote, "to-dir"), toFile = itemNamed(remote, "to-file"),
                 toNothing = itemNamed(remote, "to-nothing"), dir = itemNamed(remote, "dir");
  ASSERT_TRUE(toDir.isSymlink && toFile.isSymlink && toNothing.isSymlink);
  // As a server lists a link without telling what it points at.
  FileItem linkOfUnknownKind = toDir;
  // With the flag cleared the model can't tell from the item that it leads to a folder and has to
  // ask the server for a listing.
  linkOfUnknownKind.isDirectory = false;

  m.openItem(linkOfUnknownKind, remote, *session);
  // The pane takes the link's own path, not that of its target. Both conditions are needed,
  // because the old listing may still show before the path changes.
  ASSERT_TRUE(runUntil([&] { return remote.path() == toDir.path && showsListingOf(remote); }));
  EXPECT_EQ(namesOf(remote.items()), std::vector<std::string>{"inside.txt"});
  EXPECT_EQ(m.tabs().size(), 1u);

  remote.navigate(folder.str());
  ASSERT_TRUE(runUntil([&] { return remote.path() == folder.str() && showsListingOf(remote); }));
  m.openItem(dir, remote, *session);
  // No loop runs before this check, unlike for the link above, whose kind is known only after the
  // server has answered.
  EXPECT_EQ(remote.path(), dir.path) << "a folder is entered at once";

  // Both links are opened while the pane stands in "dir". The failed try as a folder must leave
  // the pane there, and each link adds one tab: the count goes from 1 to 2, then to 3.
  for (const FileItem& link : {toFile, toNothing}) {
    SCOPED_TRACE(link.name);
    const size_t before = m.tabs().size();
    m.openItem(link, remote, *session);
    ASSERT_TRUE(runUntil([&] { return m.tabs().size() == before + 1; }));
    ASSERT_TRUE(m.selectedDocument());
    EXPECT_EQ(m.selectedDocument()->item(), link);
    EXPECT_EQ(remote.path(), dir.path);
  }
  // The selected document is now that of the link to nothing. Waiting for its loading to end gives
  // a message about the missing target time to appear before the check.
  ASSERT_TRUE(runUntil([&] { return !m.selectedDocument()->isLoading(); }));
  EXPECT_EQ(m.alertMessage(), std::nullopt);

  // A link in the local pane is not tried as a folder.
  FileItem localLink = itemNamed(session->local(), "local-link");
  localLink.isDirectory = false;
  m.openItem(localLink, session->local(), *session);
  EXPECT_EQ(session->local().path(), local.str());
  ASSERT_TRUE(m.selectedDocument());
  EXPECT_EQ(m.selectedDocument()->item(), localLink);
  session->close();
}

// One bad record keeps a whole store file aside (its bytes intact): the user
// hears of each file kept aside once, by its new name, so that a library
// that looks empty is no surprise. The stores read on other threads too, and
// the preferences before the model exists.
TEST(AppModel, TellsOnceOfEachStoreFileKeptAside) {
  ModelFixture fixture;
  // The fixture's own model goes before the damaged files are written, so it plays no part in
  // reading them.
  fixture.model.reset();
  // Collects all files beside the given one whose names start with its name and ".unreadable-", so
  // that a second copy would show up as a size of 2.
  auto keptAs = [](const std::filesystem::path& file) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
      if (entry.path().filename().string().starts_with(file.filename().string() + ".unreadable-"))
        found.push_back(entry.path());
    return found;
  };

  Json connections = Json::array();
  for (int64_t port : {22, 2121, 2222})
    connections.push_back(ConnectionProfile("c", ProtocolType::sftp, "127.0.0.1", port, "u", false, "", "").toJson());
  // One port out of three becomes a string, so the two good records show that the file is set
  // aside as a whole.
  connections[2]["port"] = "2222";
  Json profile = SyncProfile("s", Uuid(), "/tmp", "/", SyncDirection::both, "", 15, false).toJson();
  // A fraction where the profile was given whole minutes, so that the record is valid JSON but not
  // a valid profile.
  profile["intervalMinutes"] = 15.5;
  const std::filesystem::path syncProfiles = fixture.folder / "Sync" / "profiles.json";
  std::filesystem::create_directories(syncProfiles.parent_path());
  // The first four rows are well-formed JSON with wrong values, the last is JSON that breaks off
  // in the middle of a string. Rows 2, 3 and 4 are also used by index below, so their order
  // matters.
  struct Case {
    const char* what;
    std::filesystem::path file;
    std::string bytes;
  } cases[] = {
      {"connections", fixture.libraryFile(), connections.dump()},
      {"sync profiles", syncProfiles, Json::array({profile}).dump()},
      {"journal", TransferJournal::url(Uuid()), "[{\"title\": 1}]"},
      {"comparison", ComparisonStore::url(Uuid()), "{\"hashes\": 7}"},
      {"preferences", fixture.folder / "config" / "preferences.json", "{\"ignoreRules.global\": \"*.lo"},
  };
  constexpr size_t stores = std::size(cases);
  // Keeps the loop running for a fixed time. That no further alert comes can't be waited for as a
  // condition, only given time to prove wrong.
  auto runFor = [](std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    runUntil([&] { return std::chrono::steady_clock::now() >= until; });
  };
  for (auto& c : cases) {
    std::filesystem::create_directories(c.file.parent_path());
    writeFile(c.file, c.bytes);
  }
  // The ids were made inside the table; they are read back from the file names, so that the loads
  // below reach exactly the damaged files.
  const Uuid journalConnection = Uuid::parse(cases[2].file.stem().string()).value();
  const Uuid comparisonConnection = Uuid::parse(cases[3].file.stem().string()).value();

  // As at launch: the preferences are read before the model listens.
  Preferences preferences(cases[4].file);
  // Broken preferences don't stop the reading; the rules are simply empty.
  EXPECT_EQ(preferences.globalIgnoreRules(), "");
  fixture.model.reset();
  fixture.model =
      std::make_unique<AppModel>(fixture.alerts, preferences, fixture.libraryFile(), fixture.folder / "Sync");
  EXPECT_TRUE(fixture.model->library().profiles().empty());
  EXPECT_TRUE(fixture.model->sync().store().profiles().empty());
  // The journal is not read by building the model, so it has to be restored explicitly for its
  // damage to be found.
  auto restored = tasks::spawn([journalConnection] {
    return TransferJournal::shared().restore(journalConnection, Uuid(), [] { return true; });
  });
  ASSERT_TRUE(runUntilDone(restored));
  // Loads the comparison from a background task, which covers a damaged file found on a thread
  // other than the model's.
  auto loaded = tasks::spawn([comparisonConnection]() -> tasks::Async<bool> {
    co_return co_await tasks::background(
        [comparisonConnection](std::stop_token) { return ComparisonStore::load(comparisonConnection).has_value(); });
  });
  ASSERT_TRUE(runUntilDone(loaded));
  EXPECT_TRUE(runUntil([&] { return fixture.alerts.shown.size() >= stores; }));
  // First at least five alerts, then a pause, then exactly five: a file reported twice would
  // arrive during the pause and fail the count.
  runFor(std::chrono::milliseconds(200));
  ASSERT_EQ(fixture.alerts.shown.size(), stores);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto aside = keptAs(c.file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), c.bytes);
    const std::string message = "“" + c.file.filename().string() + "” couldn't be read.";
    // Searched by message, because the alerts come from different reads and their order is not
    // fixed.
    auto alert = std::find_if(fixture.alerts.shown.begin(), fixture.alerts.shown.end(),
                              [&](const Alert& shown) { return shown.message == message; });
    ASSERT_NE(alert, fixture.alerts.shown.end()) << "not told";
    EXPECT_NE(alert->informative.find("“" + aside[0].filename().string() + "”"), std::string::npos)
        << alert->informative;
    EXPECT_NE(alert->informative.find(c.file.parent_path().string()), std::string::npos);
  }
  // These are notices and not questions, so none of them may block the application.
  for (bool modal : fixture.alerts.modal) EXPECT_FALSE(modal);

  // A second model over the same preferences (the process has one) does not tell again.
  fixture.model.reset();
  fixture.model =
      std::make_unique<AppModel>(fixture.alerts, preferences, fixture.libraryFile(), fixture.folder / "Sync");
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(fixture.alerts.shown.size(), stores);

  // Written anew, the files are read without a word.
  fixture.model->library().setProfiles(
      {ConnectionProfile("c", ProtocolType::sftp, "127.0.0.1", 22, "u", false, "", "")});
  // Writes the new list to disk, so that the reopened model has a readable library file to load.
  fixture.model->library().persist();
  fixture.reopen();
  runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(fixture.alerts.shown.size(), stores);
}
