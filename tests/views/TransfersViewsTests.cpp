/*
 * Drives the widgets that show transfers, from a single JobRow and ConflictPrompt up to the panel
 * of one tab and the window over several tabs. The row and prompt tests build jobs and conflicts
 * by hand, while the panel and window tests run a ConnectionSession against a test SFTP server.
 * Changes start at the job, the session or a clicked button and are read back from the widgets.
 * Where a result depends on the event loop the tests wait with runUntil or processEvents; a check
 * without such a wait expects the change at once.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AppModelSupport.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "ViewTestSupport.h"
#include "state/app/AppModel.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ConnectionSession.h"
#include "state/session/TransferJob.h"
#include "state/stores/Preferences.h"
#include "views/common/ElidedLabel.h"
#include "views/transfers/ConflictPrompt.h"
#include "views/transfers/JobRow.h"
#include "views/transfers/TransfersPanel.h"
#include "views/transfers/TransfersWindow.h"

using namespace velto;
using namespace velto::test;
using Kind = TransferJob::State::Kind;
namespace fs = std::filesystem;

namespace {

// Only a failed state carries a message, and the row test looks for this very text in the failure
// label.
TransferJob::State stateOf(Kind kind) {
  return kind == Kind::failed ? TransferJob::State::failed("Disk full") : TransferJob::State{kind, {}};
}

// The job stays out of the job queue, so its state changes only when a test sets it. An empty run
// is enough for hasRun: the row only needs to find one to offer Resume.
std::shared_ptr<TransferJob> jobIn(Kind kind, bool isCompare = false, bool hasRun = false, std::string title = "Job") {
  auto job = std::make_shared<TransferJob>(std::move(title), std::vector<TransferJob::Touched>{},
                                           hasRun ? std::make_shared<TransferRun>() : nullptr, nullptr, isCompare);
  job->setState(stateOf(kind));
  return job;
}

// Shown on screen: visible when its window shows.
bool shows(const QWidget* widget) { return widget && !widget->isHidden(); }

FileItem item(std::string name, bool folder = false) {
  FileItem i;
  i.name = name;
  i.path = "/dest/" + name;
  i.isDirectory = folder;
  return i;
}

std::shared_ptr<FilePane> pane(bool remote) {
  return std::make_shared<FilePane>(nullptr, remote, remote ? "server" : "Local", "/dest");
}

// toServer makes the destination the remote pane and the source the local one; false turns them
// round.
TransferConflict conflictOf(std::vector<FileItem> clashes, bool toServer) {
  TransferConflict c;
  // Copied before clashes is moved from on the next line; the other way round items would be
  // empty.
  c.items = clashes;
  c.clashes = std::move(clashes);
  c.source = pane(!toServer);
  c.destination = pane(toServer);
  c.target = "/dest";
  return c;
}

// A tab on the test sshd with a local folder and a server folder.
struct Tab {
  // Members are built in this order and destroyed in reverse: the server folder needs the server's
  // root and owner, and the session goes before the folders and the server it works on.
  SftpServer server;
  ServerFolder remote{server.root, server.owner, "views"};
  ScratchDir local{"views"};
  std::shared_ptr<ConnectionSession> session;

  // The name goes into the profile, and the window shows it over the tab's section. The
  // constructor waits for both panes to settle before a test uses them.
  explicit Tab(std::string name = "sftp") {
    auto profile = server.profile(std::move(name), local.str());
    session = ConnectionSession::create(profile, server.password, connected(profile, server.password), remote.str());
    runUntil([&] { return settled(session->local()) && settled(session->remote()); });
  }
  ~Tab() { session->close(); }
  // Picks from the pane's listing and not from the disk, so a file just written is found only
  // after reload(); a name not listed is left out without an error.
  std::vector<FileItem> localItems(const std::set<std::string>& names) const {
    std::vector<FileItem> items;
    for (const auto& i : session->local().items())
      if (names.contains(i.name)) items.push_back(i);
    return items;
  }
  // Lists both folders again until the panes hold `local` and `remote` items
  // (the first listing of a new tab may still overtake a reload).
  bool reload(size_t localCount, size_t remoteCount) {
    // Each try starts both listings, waits for them and then compares the counts, so a stale
    // listing only costs another try. Names aren't compared, so the counts must differ from those
    // before the files were written.
    return runUntil([&] {
      auto a = tasks::spawn([p = session->localPane()] { return p->reload(); });
      auto b = tasks::spawn([p = session->remotePane()] { return p->reload(); });
      runUntilDone(a);
      runUntilDone(b);
      return session->local().items().size() == localCount && session->remote().items().size() == remoteCount;
    });
  }
};

}  // namespace

TEST(JobRow, StateDecidesIconBarTextsAndButtons) {
  struct Case {
    Kind kind;
    bool isCompare;
    bool hasRun;
    const char* symbol;
    bool bar;
    bool indeterminate;
    bool failure;
    bool resume;
    bool cancel;
  };
  // Resume needs a run and a job that ended as cancelled or failed; Cancel shows while the job
  // waits or runs. So a cancelled job without a run has neither button. A running compare has a
  // bar but no measure of how far it is.
  const Case cases[] = {
      {Kind::waiting, false, true, "clock", false, false, false, false, true},
      {Kind::running, false, true, "spinner", true, false, false, false, true},
      {Kind::running, true, false, "spinner", true, true, false, false, true},
      {Kind::finished, false, true, "checkmark.circle.fill", false, false, false, false, false},
      {Kind::cancelled, false, true, "minus.circle", false, false, false, true, false},
      {Kind::cancelled, false, false, "minus.circle", false, false, false, false, false},
      {Kind::failed, false, true, "exclamationmark.triangle.fill", false, false, true, true, false},
      {Kind::failed, true, false, "exclamationmark.triangle.fill", false, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.kind)) + (c.isCompare ? " compare" : "") + (c.hasRun ? " run" : ""));
    auto job = jobIn(c.kind, c.isCompare, c.hasRun);
    JobRow row(job, {});
    row.show();
    EXPECT_EQ(row.stateSymbol(), c.symbol);
    EXPECT_EQ(shows(row.progress()), c.bar);
    // A QProgressBar with a maximum of 0 shows a busy bar without a percentage.
    if (c.bar) EXPECT_EQ(row.progress()->maximum() == 0, c.indeterminate);
    EXPECT_EQ(shows(row.failure()), c.failure);
    if (c.failure) {
      EXPECT_EQ(row.failure()->text(), "Disk full");
      EXPECT_TRUE(row.failure()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    EXPECT_EQ(shows(row.resumeButton()), c.resume);
    EXPECT_EQ(shows(row.cancelButton()), c.cancel);
    EXPECT_FALSE(shows(row.resumeButton()) && shows(row.cancelButton()));
  }
  // A long failure takes two lines at most, and keeps its whole text.
  auto job = jobIn(Kind::failed, false, true);
  // Blank lines and a word of 300 letters both ask for more height than two lines.
  std::string message = "The server closed the connection.\n\nsecond\n\nthird\n\nfourth " + std::string(300, 'x');
  job->setState(TransferJob::State::failed(message));
  JobRow row(job, {});
  row.resize(300, row.sizeHint().height());
  row.show();
  // Lets the layout settle at the width of 300, since the height is measured next.
  QApplication::processEvents();
  EXPECT_LE(row.failure()->height(), row.failure()->fontMetrics().lineSpacing() * 2);
  EXPECT_EQ(row.failure()->text().toStdString(), message);
  EXPECT_TRUE(drawsFirst(row.failure(), "The server closed the connection.")) << "the start of the message shows";
}

TEST(JobRow, FollowsTheJobInPlace) {
  auto job = jobIn(Kind::waiting);
  JobRow row(job, {});
  row.show();
  // Kept to show at the end that the row updates its labels and doesn't build new ones.
  auto* title = row.title();
  job->setState(TransferJob::State::running());
  job->setFraction(0.25);
  // 0.25 gives 250, so the bar counts in thousandths.
  EXPECT_EQ(row.progress()->value(), 250);
  EXPECT_FALSE(shows(row.detail())) << "an empty detail shows nothing below the bar";
  job->setDetail("a.txt and 2 more");
  EXPECT_TRUE(shows(row.detail()));
  EXPECT_EQ(row.detail()->text(), "a.txt and 2 more");
  auto* spinner = row.findChild<SpinningIcon*>();
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(runUntil([&] { return spinner->spinning(); })) << "the spinner turns once shown";
  job->setState(TransferJob::State::finished());
  // findChild also finds hidden children, so the spinner must be gone as a child and not just
  // hidden, and this without a turn of the event loop.
  EXPECT_EQ(row.findChild<SpinningIcon*>(), nullptr) << "a row that stops running drops its spinner";
  EXPECT_EQ(row.title(), title);
  EXPECT_FALSE(shows(row.progress()));
  EXPECT_FALSE(shows(row.detail()));
}

TEST(ConflictPrompt, TitlesCaptionsAndViewChanges) {
  struct Case {
    std::string label;
    TransferConflict conflict;
    QString title;
    // Left empty, it skips the caption check, as for the 45 files.
    QString caption;
    int files;  // 0: no control, 1: a button, more: a menu of that many
  };
  std::vector<FileItem> many;
  for (int i = 0; i < 45; ++i) many.push_back(item("f" + std::to_string(i) + ".txt"));
  const std::vector<Case> cases{
      {"one file to this computer", conflictOf({item("a.txt")}, false),
       QString::fromUtf8("\u201Ca.txt\u201D already exists on this computer."), "Overwriting a folder merges into it.",
       1},
      {"one folder", conflictOf({item("photos", true)}, true),
       QString::fromUtf8("\u201Cphotos\u201D already exists on the server."), "Overwriting a folder merges into it.",
       0},
      {"three clashes, two files, uploading", conflictOf({item("a.txt"), item("b", true), item("R&D.txt")}, true),
       "3 items already exist on the server.", "a.txt, b, R&D.txt", 2},
      {"45 files", conflictOf(many, true), "45 items already exist on the server.", "", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConflictPrompt prompt(c.conflict, {});
    prompt.resize(900, 40);
    prompt.show();
    EXPECT_EQ(prompt.titleLabel()->text(), c.title);
    // As plain text a file name with < or & in it shows as it is and isn't read as markup.
    EXPECT_EQ(prompt.titleLabel()->textFormat(), Qt::PlainText);
    if (!c.caption.isEmpty()) EXPECT_EQ(ConflictPrompt::caption(c.conflict), c.caption);
    // Folders don't count for View Changes: of the three clashes a.txt, b and R&D.txt the folder b
    // is left out, so the menu has two entries.
    if (c.files == 0) {
      EXPECT_EQ(prompt.viewChanges(), nullptr);
    } else if (c.files == 1) {
      ASSERT_NE(prompt.viewChanges(), nullptr);
      EXPECT_EQ(prompt.viewChanges()->menu(), nullptr);
      std::vector<std::string> asked;
      QObject::connect(&prompt, &ConflictPrompt::viewChangesRequested,
                       [&](const FileItem& f) { asked.push_back(f.name); });
      prompt.viewChanges()->click();
      EXPECT_EQ(asked, std::vector<std::string>{c.conflict.clashes[0].name});
    } else {
      ASSERT_NE(prompt.viewChanges(), nullptr);
      ASSERT_NE(prompt.viewChanges()->menu(), nullptr);
      auto actions = prompt.viewChanges()->menu()->actions();
      ASSERT_EQ(actions.size(), c.files);
      std::vector<std::string> asked;
      QObject::connect(&prompt, &ConflictPrompt::viewChangesRequested,
                       [&](const FileItem& f) { asked.push_back(f.name); });
      actions.back()->trigger();
      ASSERT_EQ(asked.size(), 1u);
      if (c.files == 2) {
        // Qt reads a single & in an action's text as the mark of a shortcut key, so the text needs
        // && to show one. The signal still carries the real name.
        EXPECT_EQ(actions[1]->text(), "R&&D.txt") << "a menu shows the name as it is";
        EXPECT_EQ(asked[0], "R&D.txt");
      }
    }
    for (auto choice : {ConflictChoice::cancel, ConflictChoice::skip, ConflictChoice::overwrite})
      EXPECT_FALSE(prompt.answer(choice)->isDefault());
    // Only Create New is the default button, the one that Enter presses in a dialog; cancel, skip
    // and overwrite have to be chosen.
    EXPECT_TRUE(prompt.answer(ConflictChoice::createNew)->isDefault());
    // The window can hold prompts of several tabs at once, and a key claimed by more than one
    // button is ambiguous to Qt and clicks none of them.
    for (auto choice :
         {ConflictChoice::cancel, ConflictChoice::skip, ConflictChoice::overwrite, ConflictChoice::createNew})
      EXPECT_TRUE(prompt.answer(choice)->shortcut().isEmpty());
  }
}

TEST(TransfersPanel, HeaderListAndPromptFollowTheRealSession) {
  Tab tab;
  writeFile(tab.remote.path() / "a.txt", "old");
  writeFile(tab.remote.path() / "b.txt", "old b");
  giveTo(tab.server.owner, tab.remote.path());
  writeFile(tab.local / "a.txt", "new");
  writeFile(tab.local / "b.txt", "new b");
  // The panes must list the files before the transfers start, since localItems() takes the items
  // from there.
  ASSERT_TRUE(tab.reload(2, 2));

  TransfersPanel panel(tab.session);
  panel.resize(700, 300);
  panel.show();
  EXPECT_TRUE(shows(panel.emptyText()));
  EXPECT_FALSE(panel.clearFinishedButton()->isEnabled());
  EXPECT_TRUE(panel.closeButton()->isEnabled());
  EXPECT_LE(panel.list()->maximumHeight(), 96);

  // Two clashing uploads in turn: the first prompt stands above the header.
  tab.session->transfers().transfer(tab.localItems({"a.txt"}), tab.session->local(), tab.session->remote());
  tab.session->transfers().transfer(tab.localItems({"b.txt"}), tab.session->local(), tab.session->remote());
  // The test doesn't turn the event loop here, so both conflicts must stand as soon as transfer()
  // returns; the panel shows the first and the other waits.
  ASSERT_EQ(tab.session->transfers().conflicts().size(), 2u);
  ASSERT_NE(panel.prompt(), nullptr);
  EXPECT_EQ(panel.layout()->indexOf(panel.prompt()), 0);
  EXPECT_EQ(ConflictPrompt::title(panel.prompt()->conflict()),
            QString::fromUtf8("\u201Ca.txt\u201D already exists on the server."));
  EXPECT_FALSE(panel.closeButton()->isEnabled());
  screenshot(&panel, "transfers-panel-conflict");

  panel.prompt()->answer(ConflictChoice::createNew)->click();
  ASSERT_NE(panel.prompt(), nullptr) << "the next conflict takes over";
  EXPECT_EQ(ConflictPrompt::title(panel.prompt()->conflict()),
            QString::fromUtf8("\u201Cb.txt\u201D already exists on the server."));
  // Cancel drops the upload of b.txt, so the queue below gets one job and not two.
  panel.prompt()->answer(ConflictChoice::cancel)->click();
  EXPECT_EQ(panel.prompt(), nullptr);
  EXPECT_TRUE(panel.closeButton()->isEnabled());

  // Create New lists the server folder before it queues the job.
  ASSERT_TRUE(runUntil([&] { return tab.session->jobQueue().jobs().size() == 1; }));
  auto job = tab.session->jobQueue().jobs()[0];
  ASSERT_EQ(panel.rows().size(), 1u);
  JobRow* row = panel.rows().begin()->second;
  EXPECT_FALSE(shows(panel.emptyText()));
  // Waits for any end, also a failed one, so that the next check can print the message.
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  // The name a.txt is taken, so Create New writes to a 2.txt.
  EXPECT_EQ(readFile(tab.remote.path() / "a 2.txt"), "new");
  EXPECT_EQ(panel.rows().begin()->second, row) << "the row changed in place";
  EXPECT_EQ(row->stateSymbol(), "checkmark.circle.fill");
  EXPECT_TRUE(panel.clearFinishedButton()->isEnabled());
  screenshot(&panel, "transfers-panel-finished");

  panel.clearFinishedButton()->click();
  EXPECT_TRUE(panel.rows().empty());
  EXPECT_TRUE(shows(panel.emptyText()));
  // Close works through the session, whose flag for the open panel is cleared.
  panel.closeButton()->click();
  EXPECT_FALSE(tab.session->transfersPanelOpen());
}

TEST(TransfersPanel, NewestJobOnTopAndOnlyEndedJobsEnableClearFinished) {
  Tab tab;
  // Declared after the tab, so the panel is destroyed before the session it shows.
  TransfersPanel panel(tab.session);
  panel.show();
  // Jobs that wait forever behind a running one that never ends by itself.
  auto never = [](TransferJob&) -> tasks::Async<void> {
    for (;;) co_await tasks::sleepFor(std::chrono::hours(1));
  };
  auto first = tab.session->jobQueue().enqueue("First", {}, nullptr, never);
  auto second = tab.session->jobQueue().enqueue("Second", {}, nullptr, never);
  ASSERT_TRUE(runUntil([&] { return first->state().kind == Kind::running; }));
  EXPECT_FALSE(panel.clearFinishedButton()->isEnabled()) << "only waiting and running jobs";
  auto* rows = panel.list()->widget()->layout();
  ASSERT_GE(rows->count(), 2);
  ASSERT_NE(rows->itemAt(0)->widget(), nullptr);
  ASSERT_NE(rows->itemAt(1)->widget(), nullptr);
  EXPECT_EQ(static_cast<JobRow*>(rows->itemAt(0)->widget())->job(), second);
  EXPECT_EQ(static_cast<JobRow*>(rows->itemAt(1)->widget())->job(), first);
  // Cancelling the waiting job takes effect at once and is enough for Clear Finished, though First
  // still runs.
  static_cast<JobRow*>(rows->itemAt(0)->widget())->cancelButton()->click();
  EXPECT_EQ(second->state().kind, Kind::cancelled);
  EXPECT_TRUE(panel.clearFinishedButton()->isEnabled());
  // A running job may need turns of the event loop to end, so the test waits for it before the tab
  // goes.
  first->cancel();
  ASSERT_TRUE(runUntil([&] { return !first->state().isActive(); }));
}

// Long titles, details and failures are cut to the list's width: the row
// keeps its buttons inside the list and its width while the detail changes.
TEST(TransfersPanel, LongTextsStayInsideTheList) {
  Tab tab;
  TransfersPanel panel(tab.session);
  panel.resize(700, 300);
  panel.show();
  auto never = [](TransferJob&) -> tasks::Async<void> {
    for (;;) co_await tasks::sleepFor(std::chrono::hours(1));
  };
  std::string title;
  while (title.size() < 160) title += "Uploading quarterly-report-final-version ";
  // The phrase has 41 characters, so four of them make 164, cut here to 160.
  title.resize(160);
  auto job = tab.session->jobQueue().enqueue(title, {}, nullptr, never);
  ASSERT_TRUE(runUntil([&] { return job->state().kind == Kind::running; }));
  JobRow* row = panel.rows().at(job->id());
  QWidget* viewport = panel.list()->viewport();
  // Laying out one widget can post events for others, so one round may not be enough.
  auto settle = [] {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  };
  // The right edge of Cancel in the viewport's coordinates; a value above the viewport's width
  // means that the button is cut off.
  auto cancelRight = [&] { return row->cancelButton()->mapTo(viewport, QPoint(row->cancelButton()->width(), 0)).x(); };
  settle();
  EXPECT_TRUE(shows(row->cancelButton()));
  EXPECT_LE(cancelRight(), viewport->width()) << "Cancel at " << cancelRight() << " in " << viewport->width();
  EXPECT_LE(row->width(), viewport->width());
  screenshot(&panel, "transfers-panel-long-title");

  const int width = row->width();
  const int panelMinimum = panel.minimumSizeHint().width();
  std::string detail = "/srv/projects/" + std::string(12, 'a');
  for (int i = 0; i < 12; ++i) {
    // The path has no blank to wrap at and reaches 220 characters in the last round.
    detail += "/deeper-folder-" + std::to_string(i);
    job->setDetail(detail);
    settle();
    ASSERT_EQ(row->width(), width) << detail;
    // A larger minimum would push the whole window wider, even when the row itself stays inside.
    EXPECT_EQ(panel.minimumSizeHint().width(), panelMinimum) << detail;
    EXPECT_LE(cancelRight(), viewport->width());
  }
  screenshot(&panel, "transfers-panel-long-detail");

  // A failure of one long word wraps inside the row too.
  job->cancel();
  // The job has to end first, or its own last state could replace the failure set by hand.
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  // A label that wraps only between words would ask for the full length of these 400 letters.
  job->setState(TransferJob::State::failed("Couldn't write " + std::string(400, 'x')));
  settle();
  EXPECT_LE(row->width(), viewport->width());
  EXPECT_EQ(panel.minimumSizeHint().width(), panelMinimum);
}

TEST(TransfersWindow, OneSectionPerTabWithJobsOrConflicts) {
  // Preferences, connections and the sync folder all lie below this folder, so the test doesn't
  // touch the user's own.
  ScratchDir home("transfers-window");
  Preferences preferences(home / "preferences.json");
  ScriptedAlerts alerts;
  AppModel model(alerts, preferences, home / "connections.json", home / "Sync");
  TransfersWindow window(model);
  window.show();
  EXPECT_TRUE(shows(window.emptyState()));
  screenshot(&window, "transfers-empty");
  EXPECT_FALSE(window.clearFinishedButton()->isEnabled());
  EXPECT_GE(window.minimumWidth(), 520);
  EXPECT_GE(window.minimumHeight(), 280);

  // One tab for a job, one that stays idle throughout and one for a conflict.
  Tab office("Office");
  Tab quiet("");
  Tab clashing("Clashing");
  model.setTabs({WorkspaceTab::connection(office.session), WorkspaceTab::connection(quiet.session),
                 WorkspaceTab::connection(clashing.session)});
  EXPECT_TRUE(shows(window.emptyState())) << "tabs without jobs or conflicts list nothing";

  // A conflict only: listed with its prompt under the name, Clear Finished still off.
  writeFile(clashing.remote.path() / "a.txt", "old");
  giveTo(clashing.server.owner, clashing.remote.path());
  writeFile(clashing.local / "a.txt", "new");
  ASSERT_TRUE(clashing.reload(1, 1));
  clashing.session->transfers().transfer(clashing.localItems({"a.txt"}), clashing.session->local(),
                                         clashing.session->remote());
  // Fetched again after each change, as a section comes and goes with its tab's work.
  auto sections = window.sections();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0]->name()->text(), "Clashing");
  ASSERT_NE(sections[0]->prompt(), nullptr);
  EXPECT_EQ(sections[0]->layout()->indexOf(sections[0]->prompt()), 1);
  EXPECT_FALSE(window.clearFinishedButton()->isEnabled());
  // At its smallest the window still holds the prompt's row whole: no button cut off, no sideways scroll
  // bar along the bottom edge.
  window.resize(window.minimumSize());
  QApplication::processEvents();
  auto* scroll = window.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << "at " << window.width() << " x " << window.height();
  for (auto* button : sections[0]->prompt()->findChildren<QPushButton*>()) {
    // Puts each button into the viewport's coordinates; contains() asks for the whole button and
    // not just a part.
    const QRect shown(button->mapTo(scroll->viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << button->text().toStdString() << " lies outside";
  }
  screenshot(&window, "transfers-window-smallest");
  window.resize(620, 420);

  // A finished job in the first tab: two sections in tab order.
  auto done =
      office.session->jobQueue().enqueue("Done", {}, nullptr, [](TransferJob&) -> tasks::Async<void> { co_return; });
  ASSERT_TRUE(runUntil([&] { return done->state().kind == Kind::finished; }));
  // Office comes first although Clashing was listed before it: the order follows the tabs, not the
  // time of the work.
  sections = window.sections();
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0]->name()->text(), "Office");
  EXPECT_EQ(sections[1]->name()->text(), "Clashing");
  EXPECT_TRUE(window.clearFinishedButton()->isEnabled());
  screenshot(&window, "transfers-window");

  // "View Changes" from the window shows that tab in the main window.
  model.setSection(SidebarSection::sync);
  std::vector<std::string> raised;
  QObject::connect(&window, &TransfersWindow::raiseMainWindowRequested, [&] { raised.push_back("raise"); });
  ASSERT_NE(sections[1]->prompt(), nullptr);
  // One click fills the tab's diff request, selects the tab, switches the model to files and asks
  // once for the main window.
  sections[1]->prompt()->viewChanges()->click();
  ASSERT_TRUE(clashing.session->diffRequest());
  EXPECT_EQ(clashing.session->diffRequest()->leftTitle, "Current: a.txt");
  EXPECT_EQ(clashing.session->diffRequest()->rightTitle, "Incoming: a.txt");
  EXPECT_EQ(model.selectedTab(), clashing.session->id());
  EXPECT_EQ(model.section(), SidebarSection::files);
  EXPECT_EQ(raised.size(), 1u);

  // Takes away the one job of Office and so its whole section, while the open conflict keeps
  // Clashing in the list.
  window.clearFinishedButton()->click();
  sections = window.sections();
  ASSERT_EQ(sections.size(), 1u) << "a tab left without jobs or conflicts leaves the list";
  EXPECT_EQ(sections[0]->name()->text(), "Clashing");
  EXPECT_FALSE(window.clearFinishedButton()->isEnabled());

  ASSERT_NE(sections[0]->prompt(), nullptr);
  sections[0]->prompt()->answer(ConflictChoice::cancel)->click();
  EXPECT_TRUE(shows(window.emptyState()));
  // The tabs were declared after the model and the window and so are destroyed before them; the
  // model lets go of them first.
  model.setTabs({});
}
