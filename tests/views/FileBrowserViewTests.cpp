#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "SessionServers.h"
#include "ViewFixtures.h"
#include "ViewTestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/compare/HashCache.h"
#include "state/session/ComparisonStore.h"
#include "state/stores/JsonFile.h"
#include "views/browser/FileBrowserView.h"
#include "views/pane/FilePaneView.h"

using namespace velto;
using namespace velto::test;

namespace {

// A connection tab over a local tree and a folder on the real sshd, in its
// file browser; optionally with a stored comparison of the two.
struct Browser {
  TestApp app;
  SftpServer server;
  ScratchDir localRoot{"local"};
  ServerFolder remoteRoot{server.root, server.owner, "browser"};
  ConnectionProfile profile;
  std::shared_ptr<ConnectionSession> session;
  std::unique_ptr<FileBrowserView> view;

  explicit Browser(const std::function<void(FolderComparison&)>& compared = {}, const std::string& name = "browser")
      : profile(server.profile(name, localRoot.str())) {
    for (const auto& root : {localRoot.path(), remoteRoot.path()}) {
      std::filesystem::create_directories(root / "docs");
      writeFile(root / "a.txt", "a");
      writeFile(root / "b.txt", "b");
    }
    giveTo(server.owner, remoteRoot.path());
    if (compared) {
      FolderComparison comparison(localRoot.str(), remoteRoot.str());
      compared(comparison);
      Json stored = {{"hashes", HashCache::toJson({})}, {"comparison", comparison.toJson()}};
      writeFile(ComparisonStore::url(profile.id), stored.dump());
    }
    session =
        ConnectionSession::create(profile, server.password, connected(profile, server.password), remoteRoot.str());
    view = std::make_unique<FileBrowserView>(app.model, session);
    view->resize(1200, 500);
    view->show();
    EXPECT_TRUE(runUntil([&] { return listed(session->local()) && listed(session->remote()); }));
  }
  ~Browser() {
    view.reset();
    session->close();
    std::filesystem::remove(ComparisonStore::url(profile.id));
  }
  static bool listed(const FilePane& pane) { return !pane.isLoading() && pane.items().size() >= 3; }
  std::string local(const std::string& name) const { return localRoot.str() + "/" + name; }
  std::string remote(const std::string& name) const { return remoteRoot.str() + "/" + name; }

  // Which of the toolbar's commands are enabled, by title.
  std::map<std::string, bool> enabled() const {
    std::map<std::string, bool> states;
    for (const char* title : {"Upload", "Download", "Move", "Edit", "New Folder", "Delete", "Copy Newer Files",
                              "Refresh", "List", "Icons"}) {
      // A missing command fails the test here rather than crashing it.
      if (!view->action(title)) throw std::runtime_error(std::string("no toolbar command ") + title);
      states[title] = view->action(title)->isEnabled();
    }
    states["compare"] = view->compareAction()->isEnabled();
    return states;
  }
};

// A comparison job that runs until it is cancelled.
tasks::Async<void> endlessComparison(TransferJob&, TabComparison::Request) {
  co_await tasks::sleepFor(std::chrono::minutes(5));
}

}  // namespace

TEST(FileBrowserView, CommandsFollowTheSelectionsAndTheActivePane) {
  Browser b;
  struct Case {
    const char* label;
    std::set<std::string> localSelection;   // names
    std::set<std::string> remoteSelection;  // names
    bool localActive;
    std::vector<const char*> on;  // besides New Folder, compare, Refresh, List and Icons
  };
  const Case cases[] = {
      {"nothing selected", {}, {}, false, {}},
      {"a local folder", {"docs"}, {}, true, {"Upload", "Move", "Delete"}},
      {"a local file, server pane active", {"a.txt"}, {}, false, {"Upload"}},
      {"server folder then file", {}, {"docs", "b.txt"}, false, {"Download", "Move", "Edit", "Delete"}},
      {"a server path no longer listed", {}, {"gone.txt"}, false, {"Download", "Move", "Delete"}},
      {"both sides, local active", {"a.txt"}, {"docs"}, true, {"Upload", "Download", "Move", "Edit", "Delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::set<std::string> local, remote;
    for (const auto& name : c.localSelection) local.insert(b.local(name));
    for (const auto& name : c.remoteSelection) remote.insert(b.remote(name));
    b.session->local().setSelection(local);
    b.session->remote().setSelection(remote);
    b.session->setActivePane(c.localActive ? b.session->local() : b.session->remote());
    std::map<std::string, bool> expected;
    for (const char* title : {"Upload", "Download", "Move", "Edit", "Delete", "Copy Newer Files"})
      expected[title] = false;
    for (const char* title : {"New Folder", "Refresh", "List", "Icons", "compare"}) expected[title] = true;
    for (const char* title : c.on) expected[title] = true;
    EXPECT_EQ(b.enabled(), expected);
  }
}

TEST(FileBrowserView, MoveGoesToTheOtherSideOfTheActivePane) {
  Browser b;
  b.session->local().setSelection({b.local("a.txt")});
  ASSERT_NE(b.view->action("Move"), nullptr);
  b.view->action("Move")->trigger();
  // The server pane's a.txt clashes: the move waits for an answer.
  ASSERT_EQ(b.session->transfers().conflicts().size(), 1u);
  b.session->transfers().resolve(b.session->transfers().conflicts().front(), ConflictChoice::overwrite);
  ASSERT_TRUE(runUntil([&] {
    return !b.session->jobQueue().jobs().empty() && !b.session->jobQueue().jobs().back()->state().isActive();
  }));
  EXPECT_EQ(b.session->jobQueue().jobs().back()->state(), TransferJob::State::finished());
  EXPECT_FALSE(std::filesystem::exists(b.localRoot / "a.txt"));
  EXPECT_EQ(readFile(b.remoteRoot.path() / "a.txt"), "a");

  // And from the server pane back to the local disk.
  writeFile(b.remoteRoot.path() / "c.txt", "c");
  giveTo(b.server.owner, b.remoteRoot.path());
  auto reload = tasks::spawn([pane = b.session->remotePane()] { return pane->reload(); });
  runUntilDone(reload);
  b.session->remote().setSelection({b.remote("c.txt")});
  EXPECT_EQ(&b.session->activePane(), &b.session->remote());
  ASSERT_NE(b.view->action("Move"), nullptr);
  b.view->action("Move")->trigger();
  ASSERT_TRUE(runUntil([&] { return !b.session->jobQueue().jobs().back()->state().isActive(); }));
  EXPECT_EQ(readFile(b.localRoot / "c.txt"), "c");
  EXPECT_FALSE(std::filesystem::exists(b.remoteRoot.path() / "c.txt"));
}

TEST(FileBrowserView, CompareCommandCycleAndCopyNewer) {
  Browser b([](FolderComparison& c) {
    c.entries["a.txt"] = {ComparisonStatus::different, ComparisonSide::local};
    // Copy newer copies only the server's b.txt that was compared, and only
    // over a local b.txt that is still as compared. The server's copy is
    // dated to the second, as the server lists it.
    const std::filesystem::path serverCopy = std::filesystem::path(c.remoteRoot()) / "b.txt";
    writeFile(serverCopy, "newer b");
    const timespec newer{::time(nullptr) + 60, 0};
    const timespec times[2] = {newer, newer};
    EXPECT_EQ(::utimensat(AT_FDCWD, serverCopy.c_str(), times, 0), 0);
    ComparisonEntry::Seen seen;
    for (const auto& item : LocalFileSystem(c.localRoot()).list(c.localRoot()))
      if (item.name == "b.txt") seen.local = SeenFile::of(item);
    for (const auto& item : LocalFileSystem(c.remoteRoot()).list(c.remoteRoot()))
      if (item.name == "b.txt") seen.remote = SeenFile::of(item);
    c.entries["b.txt"] = {ComparisonStatus::different, ComparisonSide::remote, seen};
  });
  b.session->comparison().setWork(endlessComparison);
  QAction* compare = b.view->compareAction();
  QAction* copyNewer = b.view->action("Copy Newer Files");
  ASSERT_NE(copyNewer, nullptr);
  EXPECT_EQ(compare->text(), "Clear Highlights");
  EXPECT_EQ(compare->toolTip(), "Clear the compare highlights");

  // The server pane is active: its one newer file can go to the local side.
  EXPECT_TRUE(copyNewer->isEnabled());
  EXPECT_EQ(shownToolTip(copyNewer->toolTip()).toStdString(),
            "Copy 1 newer file from browser to Local, replacing the older copies.");
  // The marks of the rows.
  QTableView* remoteTable = b.view->remoteView()->table();
  auto mark = [](QTableView* table, const std::string& name, int role) {
    return table->model()->index(rowNamed(table, name), 0).data(role).toBool();
  };
  EXPECT_TRUE(mark(remoteTable, "b.txt", FilePaneModel::newerRole));
  EXPECT_FALSE(mark(remoteTable, "a.txt", FilePaneModel::newerRole));
  EXPECT_TRUE(mark(remoteTable, "a.txt", FilePaneModel::differingRole));
  EXPECT_FALSE(mark(remoteTable, "docs", FilePaneModel::differingRole));
  EXPECT_TRUE(mark(b.view->localView()->table(), "a.txt", FilePaneModel::newerRole));

  // Any job of the tab, waiting or running, holds Copy Newer back.
  auto other = b.session->jobQueue().enqueue("Unrelated", {}, nullptr, [](TransferJob&) -> tasks::Async<void> {
    co_await tasks::sleepFor(std::chrono::minutes(5));
  });
  EXPECT_FALSE(copyNewer->isEnabled());
  other->cancel();
  ASSERT_TRUE(runUntil([&] { return !other->state().isActive(); }));
  EXPECT_TRUE(copyNewer->isEnabled());

  // Copy Newer copies the server's newer b.txt over the local one.
  copyNewer->trigger();
  auto copy = b.session->jobQueue().jobs().back();
  EXPECT_EQ(copy->title(), "Copying 1 newer file to this computer");
  ASSERT_TRUE(runUntil([&] { return !copy->state().isActive(); }));
  EXPECT_EQ(copy->state(), TransferJob::State::finished());
  EXPECT_EQ(readFile(b.localRoot / "b.txt"), "newer b");
  // The tab compares the changed folder again afterwards; stopped here.
  ASSERT_TRUE(runUntil([&] { return b.session->comparison().isComparing(); }));
  EXPECT_EQ(compare->text(), "Stop Comparing");
  compare->trigger();
  ASSERT_TRUE(runUntil([&] { return !b.session->comparison().isComparing(); }));

  // Leaving the root: no active comparison, Compare again, and Copy Newer explains itself.
  b.session->remote().navigate(b.remote("docs"));
  EXPECT_EQ(compare->text(), "Clear Highlights");  // docs lies under the root
  b.session->remote().navigate("/");
  EXPECT_EQ(compare->text(), "Compare");
  EXPECT_EQ(compare->toolTip(), "Highlight everything that differs between the two open folders");
  EXPECT_FALSE(copyNewer->isEnabled());
  EXPECT_EQ(shownToolTip(copyNewer->toolTip()),
            "Copy files marked Newer to the other side. Run Compare first, then select a pane with Newer files.");

  // Compare starts a comparison of the two folders shown: Stop Comparing while it runs.
  compare->trigger();
  ASSERT_FALSE(b.session->jobQueue().jobs().empty());
  auto comparing = b.session->jobQueue().jobs().back();
  EXPECT_TRUE(comparing->isCompare());
  EXPECT_EQ(compare->text(), "Stop Comparing");
  EXPECT_EQ(compare->toolTip(), "Stop comparing");
  compare->trigger();
  ASSERT_TRUE(runUntil([&] { return !comparing->state().isActive(); }));
  EXPECT_EQ(comparing->state(), TransferJob::State::cancelled());
  EXPECT_EQ(compare->text(), "Compare");

  // Back inside the roots the stored comparison shows again.
  b.session->remote().goBack();
  b.session->remote().goBack();
  EXPECT_EQ(b.session->remote().path(), b.remoteRoot.str());
  EXPECT_EQ(compare->text(), "Clear Highlights");

  // Clear Highlights drops the comparison and its marks.
  compare->trigger();
  EXPECT_FALSE(b.session->comparison().result().has_value());
  EXPECT_EQ(compare->text(), "Compare");
  EXPECT_FALSE(mark(remoteTable, "a.txt", FilePaneModel::differingRole));
  EXPECT_FALSE(mark(remoteTable, "b.txt", FilePaneModel::newerRole));
  EXPECT_FALSE(copyNewer->isEnabled());
}

// A connection's name is shown in the help text as written, never as markup.
TEST(FileBrowserView, CopyNewerNamesTheConnectionAsPlainText) {
  Browser b(
      [](FolderComparison& c) {
        c.entries["b.txt"] = {ComparisonStatus::different, ComparisonSide::remote};
      },
      "Work <b>site</b> & co");
  QAction* copyNewer = b.view->action("Copy Newer Files");
  ASSERT_NE(copyNewer, nullptr);
  ASSERT_TRUE(copyNewer->isEnabled());
  EXPECT_EQ(shownToolTip(copyNewer->toolTip()).toStdString(),
            "Copy 1 newer file from Work <b>site</b> & co to Local, replacing the older copies.");
}

TEST(FileBrowserView, TheViewPickerWritesThePreference) {
  Browser b;
  EXPECT_TRUE(b.view->listAction()->isChecked());
  b.view->iconsAction()->trigger();
  EXPECT_EQ(b.app.preferences.fileViewerStyle(), FileViewStyle::icons);
  EXPECT_TRUE(b.view->iconsAction()->isChecked());
  b.app.preferences.setFileViewerStyle(FileViewStyle::list);
  EXPECT_TRUE(b.view->listAction()->isChecked());
  EXPECT_EQ(b.view->listAction()->toolTip(), "Show files as a list or as icons");
}

// Draws a tab over the real sshd with every decoration a row can carry;
// with VELTO_SCREENSHOTS set the picture is kept there to be looked at.
TEST(FileBrowserView, DrawsARealListing) {
  Browser b([](FolderComparison& c) {
    c.entries["a.txt"] = {ComparisonStatus::different, ComparisonSide::local};
    c.entries["b.txt"] = {ComparisonStatus::different, ComparisonSide::remote};
  });
  for (const char* name : {"photo.JPG", "archive.tar.gz", "README", ".htaccess", "file2", "file10"})
    writeFile(b.remoteRoot.path() / name, std::string(1500, 'x'));
  giveTo(b.server.owner, b.remoteRoot.path());
  b.app.preferences.setBool(PreferenceKey::showHiddenFiles, true);
  auto reload = tasks::spawn([pane = b.session->remotePane()] { return pane->reload(); });
  runUntilDone(reload);
  b.session->remote().setSelection({b.remote("file2")});
  b.session->local().setError("The folder “missing” could not be listed: No such file or directory.");
  b.session->local().setRenaming(b.local("b.txt"));
  QTest::qWait(200);  // the outline's fade
  QImage image = b.view->grab().toImage();
  ASSERT_FALSE(image.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 20u) << "the view drew next to nothing";
  if (const char* folder = std::getenv("VELTO_SCREENSHOTS"))
    EXPECT_TRUE(image.save(QString::fromUtf8(folder) + "/file-browser.png"));
}

// The places other views plug into: the bars under the panes follow the
// session, and each sheet's closing clears the session's request.
TEST(FileBrowserView, BarsAndSheetsFollowTheSession) {
  auto& parts = FileBrowserParts::shared();
  parts.comparisonBar = [](std::shared_ptr<ConnectionSession>, QWidget* parent) { return new QLabel("bar", parent); };
  parts.transfersBar = [](std::shared_ptr<ConnectionSession>, QWidget* parent) { return new QLabel("jobs", parent); };
  parts.ignoreRulesSheet = [](std::shared_ptr<ConnectionSession>, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    new QLabel("rules", sheet);
    return sheet;
  };
  parts.diffSheet = [](std::shared_ptr<ConnectionSession>, const DiffRequest& request, QWidget* parent) {
    auto* sheet = new QDialog(parent);
    new QLabel(QString::fromStdString(request.leftTitle), sheet);
    return sheet;
  };
  {
    Browser b([](FolderComparison& c) { c.entries["a.txt"] = {ComparisonStatus::different, std::nullopt}; });
    EXPECT_NE(b.view->comparisonBar(), nullptr);
    EXPECT_EQ(b.view->transfersBar(), nullptr);
    b.session->remote().navigate("/");
    EXPECT_EQ(b.view->comparisonBar(), nullptr);
    b.session->remote().goBack();
    EXPECT_NE(b.view->comparisonBar(), nullptr);

    // The transfers panel: while open, and while a name clash waits even when closed.
    b.session->setTransfersPanelOpen(true);
    EXPECT_NE(b.view->transfersBar(), nullptr);
    b.session->local().setSelection({b.local("a.txt")});
    ASSERT_NE(b.view->action("Upload"), nullptr);
    b.view->action("Upload")->trigger();
    ASSERT_EQ(b.session->transfers().conflicts().size(), 1u);
    b.session->setTransfersPanelOpen(false);
    EXPECT_NE(b.view->transfersBar(), nullptr);
    b.session->transfers().resolve(b.session->transfers().conflicts().front(), ConflictChoice::cancel);
    EXPECT_EQ(b.view->transfersBar(), nullptr);

    // Sheets.
    b.session->setShowsIgnoreRules(true);
    QPointer<QDialog> rules = b.view->findChild<QDialog*>();
    ASSERT_NE(rules, nullptr);
    EXPECT_TRUE(rules->isVisible());
    ASSERT_NE(rules->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(rules->findChild<QLabel*>()->text(), "rules");
    rules->reject();
    EXPECT_FALSE(b.session->showsIgnoreRules());
    // Deleted later: outside a running event loop that takes an explicit turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(rules.isNull()) << "the closed sheet stays";

    DiffRequest first{Uuid(),  b.session->localPane(),  b.local("a.txt"),
                      "Local", b.session->remotePane(), b.remote("a.txt"),
                      "Server"};
    b.session->setDiffRequest(first);
    QLabel* shown = nullptr;
    for (auto* dialog : b.view->findChildren<QDialog*>())
      if (dialog->isVisible()) shown = dialog->findChild<QLabel*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), "Local");
    shown->window()->close();
    EXPECT_FALSE(b.session->diffRequest().has_value());
  }
  parts = FileBrowserParts{};
}
