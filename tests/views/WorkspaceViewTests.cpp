/*
 * Drives the tabbed workspace through real widgets and a test application model, then compares
 * what the window shows with what the model holds. Mouse clicks go in through the view and change
 * the model, while changes made straight on the model must show up in the strip and the content
 * area. Loading, saving and jobs finish asynchronously, so the tests run the event loop until a
 * condition holds before they look at the result. Sessions are shared with the tests, which close
 * them after the tabs have been removed.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SessionServers.h"
#include "ViewFixtures.h"
#include "clients/LocalFileSystem.h"
#include "state/session/EditorDocument.h"
#include "views/browser/FileBrowserView.h"
#include "views/workspace/WorkspaceView.h"

using namespace velto;
using namespace velto::test;

namespace {

// A connection tab whose server side is a local folder: the strip only
// reads the profile and the session's identity.
std::shared_ptr<ConnectionSession> tabOver(const ScratchDir& dir, std::string name, std::string host,
                                           ProtocolType type) {
  // The same folder serves as the local side and, through LocalFileSystem, as the server side, so
  // no network is involved. An empty name makes the tab title fall back to the host.
  ConnectionProfile profile(std::move(name), type, std::move(host), 22, "user", false, "", dir.str());
  return ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>(dir.str()), dir.str());
}

}  // namespace

TEST(WorkspaceView, WithoutTabsOnlyTheEmptyStateShows) {
  TestApp app;
  WorkspaceView view(app.model);
  view.resize(900, 600);
  view.show();
  EXPECT_FALSE(view.strip()->isVisible());
  ASSERT_TRUE(view.showsEmptyState());
  // These are assertions rather than expectations because the lines below dereference the labels.
  // A missing label then ends the test instead of crashing the run.
  ASSERT_NE(view.content()->findChild<QLabel*>("emptyTitle"), nullptr);
  ASSERT_NE(view.content()->findChild<QLabel*>("emptyDescription"), nullptr);
  EXPECT_EQ(view.content()->findChild<QLabel*>("emptyTitle")->text(), "No Open Connections");
  EXPECT_EQ(view.content()->findChild<QLabel*>("emptyDescription")->text(),
            "Connect to a server to see its files next to yours.");
  EXPECT_EQ(view.emptyNewConnection()->text(), "New Connection");
  EXPECT_TRUE(view.emptyNewConnection()->isDefault());

  // Each press asks for a new connection afresh.
  QSignalSpy requests(&app.model, &AppModel::wizardChanged);
  QTest::mouseClick(view.emptyNewConnection(), Qt::LeftButton);
  ASSERT_TRUE(app.model.wizard().has_value());
  // The id is copied before the request is cleared, so that the second press can be shown to
  // create a new request and not to bring back the old one.
  Uuid first = app.model.wizard()->id;
  app.model.setWizard(std::nullopt);
  QTest::mouseClick(view.emptyNewConnection(), Qt::LeftButton);
  ASSERT_TRUE(app.model.wizard().has_value());
  EXPECT_NE(app.model.wizard()->id, first);
  EXPECT_FALSE(app.model.wizard()->editing.has_value());
  EXPECT_FALSE(app.model.wizard()->templateProfile.has_value());
  // Three changes: set by the first press, cleared by the test, set by the second press.
  EXPECT_EQ(requests.count(), 3);

  QTest::mouseClick(view.emptyOpenLibrary(), Qt::LeftButton);
  EXPECT_EQ(app.model.section(), SidebarSection::connections);
}

TEST(WorkspaceView, TabsTitlesSelectionAndFreshContent) {
  TestApp app;
  ScratchDir one("one"), two("two");
  auto unnamed = tabOver(one, "", "127.0.0.1", ProtocolType::sftp);
  // The markup in the name is there to prove that titles are drawn as plain text. A label that
  // detected rich text would show "site" in bold and lose the tags.
  auto named = tabOver(two, "Work <b>site</b>", "example.invalid", ProtocolType::ftps);
  app.model.setTabs({WorkspaceTab::connection(unnamed), WorkspaceTab::connection(named)});
  WorkspaceView view(app.model);
  view.resize(900, 600);
  view.show();

  // Tabs but no selection: the strip and the empty state.
  EXPECT_TRUE(view.strip()->isVisible());
  EXPECT_TRUE(view.showsEmptyState());
  auto capsules = view.capsules();
  ASSERT_EQ(capsules.size(), 2u);
  EXPECT_EQ(capsules[0]->titleLabel()->text(), "127.0.0.1");
  EXPECT_EQ(capsules[1]->titleLabel()->text(), "Work <b>site</b>");
  EXPECT_EQ(capsules[1]->titleLabel()->textFormat(), Qt::PlainText);
  for (auto* capsule : capsules) EXPECT_FALSE(capsule->unsavedDot()->isVisible());
  EXPECT_TRUE(view.newConnectionButton()->isVisible());
  EXPECT_EQ(view.newConnectionButton()->toolTip(), "New Connection");

  // A click on a capsule selects its tab and shows that session's browser.
  QTest::mouseClick(capsules[1], Qt::LeftButton);
  EXPECT_EQ(app.model.selectedTab(), named->id());
  auto* browser = qobject_cast<FileBrowserView*>(view.content());
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(&browser->session(), named.get());
  // The capsules are fetched again after the click instead of being taken from the earlier list,
  // so the check also holds if the strip has rebuilt them.
  EXPECT_TRUE(view.capsules()[1]->isSelected());
  EXPECT_FALSE(view.capsules()[0]->isSelected());

  // Switching away and back gives a new view each time.
  QPointer<QWidget> firstContent = view.content();
  QTest::mouseClick(view.capsules()[0], Qt::LeftButton);
  ASSERT_NE(qobject_cast<FileBrowserView*>(view.content()), nullptr);
  EXPECT_EQ(&qobject_cast<FileBrowserView*>(view.content())->session(), unnamed.get());
  QTest::mouseClick(view.capsules()[1], Qt::LeftButton);
  // A QPointer becomes null once its widget is destroyed. The comparison therefore can't be fooled
  // by a new view that happens to be placed at the old one's address.
  EXPECT_NE(view.content(), firstContent.data());
  ASSERT_NE(qobject_cast<FileBrowserView*>(view.content()), nullptr);
  EXPECT_EQ(&qobject_cast<FileBrowserView*>(view.content())->session(), named.get());

  // A selection that names no tab shows the empty state again.
  app.model.setSelectedTab(Uuid());
  // The freshly made id belongs to no tab. The view must cope with such a selection by falling
  // back to the empty state, although two tabs are still open.
  EXPECT_TRUE(view.showsEmptyState());

  // The strip's New Connection asks for a new connection.
  QTest::mouseClick(view.newConnectionButton(), Qt::LeftButton);
  ASSERT_TRUE(app.model.wizard().has_value());
  EXPECT_FALSE(app.model.wizard()->editing.has_value());

  app.model.setTabs({});
  EXPECT_FALSE(view.strip()->isVisible());
  unnamed->close();
  named->close();
}

TEST(WorkspaceView, EditOpensTheFirstSelectedFileAndItsDotFollowsEditsAndSaves) {
  TestApp app;
  ScratchDir dir("edit");
  std::filesystem::create_directories(dir / "docs");
  writeFile(dir / "a.txt", "first");
  writeFile(dir / "b.txt", "second");
  auto session = tabOver(dir, "", "127.0.0.1", ProtocolType::sftp);
  app.model.setTabs({WorkspaceTab::connection(session)});
  app.model.setSelectedTab(session->id());
  WorkspaceView view(app.model);
  view.resize(1200, 600);
  view.show();
  // The listing arrives asynchronously, and the selection below needs its three entries: docs,
  // a.txt and b.txt.
  ASSERT_TRUE(runUntil([&] { return !session->local().isLoading() && session->local().items().size() == 3; }));

  // A folder and two files selected: Edit takes the first file in listing order.
  FilePane& pane = session->local();
  pane.setSelection({dir.str() + "/docs", dir.str() + "/a.txt", dir.str() + "/b.txt"});
  std::string firstFile;
  // The expected name is taken from the pane's own order and not written down as "a.txt", so the
  // test doesn't depend on how the listing is sorted. The folder is passed over because only files
  // can be edited.
  for (const auto& item : pane.selectedItems())
    if (!item.isDirectory && firstFile.empty()) firstFile = item.name;
  auto* browser = qobject_cast<FileBrowserView*>(view.content());
  ASSERT_NE(browser, nullptr);
  ASSERT_NE(browser->action("Edit"), nullptr);
  ASSERT_TRUE(browser->action("Edit")->isEnabled());
  browser->action("Edit")->trigger();
  ASSERT_EQ(app.model.tabs().size(), 2u);
  ASSERT_NE(app.model.tabs()[1].document(), nullptr);
  // Copied out of the tab so that the save task below can capture it by value.
  auto document = *app.model.tabs()[1].document();
  EXPECT_EQ(document->item().name, firstFile);
  EXPECT_EQ(app.model.selectedTab(), document->id());
  ASSERT_EQ(view.capsules().size(), 2u);
  TabCapsule* editorTab = view.capsules()[1];
  EXPECT_EQ(editorTab->titleLabel()->text().toStdString(), firstFile);

  // The dot shows while the text differs from the saved text.
  ASSERT_TRUE(runUntil([&] { return !document->isLoading(); }));
  // Checked after loading has ended, so the loaded text is the baseline that the edit is compared
  // with.
  EXPECT_FALSE(editorTab->unsavedDot()->isVisible());
  document->setText("edited");
  EXPECT_TRUE(editorTab->unsavedDot()->isVisible());
  auto save = tasks::spawn([document] { return document->save(); });
  // The save needs the event loop, so it is spawned as a task and the loop runs until it ends.
  // Blocking on the result here would stop the loop that the save relies on.
  runUntilDone(save);
  EXPECT_TRUE(save.result());
  EXPECT_FALSE(editorTab->unsavedDot()->isVisible());
  EXPECT_EQ(readFile(dir / firstFile), "edited");
  EXPECT_FALSE(view.capsules()[0]->unsavedDot()->isVisible());
  app.model.setTabs({});
  session->close();
}

TEST(WorkspaceView, ClosingATabWithARunningJobAsksAndCancelKeepsIt) {
  TestApp app;
  ScratchDir dir("close");
  auto session = tabOver(dir, "Busy", "127.0.0.1", ProtocolType::ftp);
  app.model.setTabs({WorkspaceTab::connection(session)});
  app.model.setSelectedTab(session->id());
  WorkspaceView view(app.model);
  view.show();
  // The job sleeps for five minutes, far longer than the test, so it can only end by being
  // cancelled.
  auto job = session->jobQueue().enqueue("Long", {}, nullptr, [](TransferJob&) -> tasks::Async<void> {
    co_await tasks::sleepFor(std::chrono::minutes(5));
  });
  // The job has to be running before the click, since the question is asked because of running
  // transfers.
  ASSERT_TRUE(runUntil([&] { return job->state() == TransferJob::State::running(); }));

  app.alerts.answers = {AlertPresenter::firstButton + 1};  // "Cancel"
  QTest::mouseClick(view.capsules()[0]->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return app.alerts.shown.size() == 1; }));
  EXPECT_EQ(app.alerts.shown[0].alert.message, "Transfers are still running.");
  EXPECT_EQ(app.alerts.shown[0].alert.buttons, (std::vector<std::string>{"Close Anyway", "Cancel"}));
  // Nothing signals that a tab was kept, so the event loop gets 50 ms in which a wrong close would
  // show.
  QTest::qWait(50);
  EXPECT_EQ(app.model.tabs().size(), 1u);
  EXPECT_EQ(view.capsules().size(), 1u);
  EXPECT_EQ(job->state(), TransferJob::State::running());

  app.alerts.answers = {AlertPresenter::firstButton};  // "Close Anyway"
  QTest::mouseClick(view.capsules()[0]->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return app.model.tabs().empty(); }));
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_FALSE(view.strip()->isVisible());
  // The tab disappears first and the job may still be winding down, so its end is waited for
  // separately before the final state is read.
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state(), TransferJob::State::cancelled());
}

// The workspace with a tab over the real sshd selected, another connection
// and an editor tab with unsaved text; with VELTO_SCREENSHOTS set the picture
// is kept there to be looked at.
TEST(WorkspaceView, DrawsTabsOverARealConnection) {
  // The empty profile name below makes the first capsule show the host, 127.0.0.1.
  TestApp app;
  SftpServer server;
  ScratchDir localRoot("local"), other("other");
  ServerFolder remoteRoot(server.root, server.owner, "workspace");
  remoteRoot.add({"index.html", "photos/", "notes.txt", ".profile"});
  writeFile(localRoot / "draft.md", "# draft");
  ConnectionProfile profile = server.profile("", localRoot.str());
  auto sftp =
      ConnectionSession::create(profile, server.password, connected(profile, server.password), remoteRoot.str());
  auto ftp = tabOver(other, "Office NAS", "nas.invalid", ProtocolType::ftps);
  app.model.setTabs({WorkspaceTab::connection(sftp), WorkspaceTab::connection(ftp)});
  // The remote side is awaited by its items and not by a loading flag, which would also be clear
  // before the first listing has begun.
  ASSERT_TRUE(runUntil([&] { return !sftp->local().isLoading() && !sftp->remote().items().empty(); }));
  // draft.md is the single file written to the local folder, so the front item is the one to edit.
  app.model.openInEditor(sftp->local().items().front(), sftp->local());
  ASSERT_GT(app.model.tabs().size(), 2u);
  ASSERT_NE(app.model.tabs()[2].document(), nullptr);
  auto document = *app.model.tabs()[2].document();
  ASSERT_TRUE(runUntil([&] { return !document->isLoading(); }));
  document->setText("changed");
  // Opening the editor selects its tab, so the connection has to be selected again before the view
  // is built.
  app.model.setSelectedTab(sftp->id());
  WorkspaceView view(app.model);
  view.resize(1200, 520);
  view.show();
  sftp->remote().setSelection({remoteRoot.str() + "/notes.txt"});
  // Gives the event loop time to lay out and paint the window before it is grabbed.
  QTest::qWait(200);
  ASSERT_EQ(view.capsules().size(), 3u);
  EXPECT_EQ(view.capsules()[0]->titleLabel()->text(), "127.0.0.1");
  EXPECT_TRUE(view.capsules()[2]->unsavedDot()->isVisible());
  QImage image = view.grab().toImage();
  if (const char* folder = std::getenv("VELTO_SCREENSHOTS"))
    EXPECT_TRUE(image.save(QString::fromUtf8(folder) + "/workspace.png"));
  app.model.setTabs({});
  sftp->close();
  ftp->close();
}
