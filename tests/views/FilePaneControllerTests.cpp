// The file panes' icon grid, context menu and drops, over a real sshd.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "SessionServers.h"
#include "ViewFixtures.h"
#include "ViewTestSupport.h"
#include "engines/compare/HashCache.h"
#include "state/screen/DefaultApplication.h"
#include "state/session/ComparisonStore.h"
#include "views/WidgetKeyboardScreen.h"
#include "views/pane/FileIconGrid.h"
#include "views/pane/FilePaneController.h"
#include "views/pane/FilePaneView.h"

using namespace velto;
using namespace velto::test;

namespace {

// A connection tab over a local tree and a folder on the real sshd, shown in
// its two pane views, with a stored comparison: "a.txt" differs (the local
// copy is newer) and "new.txt" is only on this computer.
struct Panes {
  TestApp app;
  SftpServer server;
  ScratchDir localRoot{"local"};
  ServerFolder remoteRoot{server.root, server.owner, "paneactions"};
  ConnectionProfile profile = server.profile("paneactions", localRoot.str());
  std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<ConnectionSession> session;
  std::unique_ptr<FilePaneView> local;
  std::unique_ptr<FilePaneView> remote;

  Panes() {
    for (const auto& root : {localRoot.path(), remoteRoot.path()}) {
      std::filesystem::create_directories(root / "docs");
      writeFile(root / "docs" / "inner.txt", "inner");
      writeFile(root / "b.txt", "b");
    }
    writeFile(localRoot.path() / "a.txt", "a, edited here");
    writeFile(remoteRoot.path() / "a.txt", "a");
    writeFile(localRoot.path() / "new.txt", "new");
    giveTo(server.owner, remoteRoot.path());
    FolderComparison comparison(localRoot.str(), remoteRoot.str());
    comparison.entries["a.txt"] = {ComparisonStatus::different, ComparisonSide::local};
    comparison.entries["new.txt"] = {ComparisonStatus::localOnly, ComparisonSide::local};
    Json stored = {{"hashes", HashCache::toJson({})}, {"comparison", comparison.toJson()}};
    writeFile(ComparisonStore::url(profile.id), stored.dump());

    session =
        ConnectionSession::create(profile, server.password, connected(profile, server.password), remoteRoot.str());
    session->setAlertPresenter(alerts);
    session->setDefaultApplication(opener);
    app.model.setTabs({WorkspaceTab::connection(session)});
    local = std::make_unique<FilePaneView>(app.model, session, session->localPane());
    remote = std::make_unique<FilePaneView>(app.model, session, session->remotePane());
    for (FilePaneView* view : {local.get(), remote.get()}) {
      view->resize(520, 420);
      view->show();
    }
    EXPECT_TRUE(runUntil([&] { return listed(session->local(), 4) && listed(session->remote(), 3); }));
  }
  ~Panes() {
    local.reset();
    remote.reset();
    for (const auto& tab : app.model.tabs())
      if (auto other = tab.session()) (*other)->close();
    std::filesystem::remove(ComparisonStore::url(profile.id));
  }
  static bool listed(const FilePane& pane, size_t count) { return !pane.isLoading() && pane.items().size() >= count; }
  std::string localPath(const std::string& name) const { return localRoot.str() + "/" + name; }
  std::string remotePath(const std::string& name) const { return remoteRoot.str() + "/" + name; }
  FilePaneView& view(bool remoteSide) { return remoteSide ? *remote : *local; }
  std::string path(bool remoteSide, const std::string& name) const {
    return remoteSide ? remotePath(name) : localPath(name);
  }
  // Opens a second tab on the same server; its server folder is `folder`.
  std::shared_ptr<ConnectionSession> openOtherTab(const std::string& name, const std::string& folder) {
    ConnectionProfile other = server.profile(name, localRoot.str());
    auto tab = ConnectionSession::create(other, server.password, connected(other, server.password), folder);
    auto tabs = app.model.tabs();
    tabs.push_back(WorkspaceTab::connection(tab));
    app.model.setTabs(std::move(tabs));
    return tab;
  }
  void reload(bool remoteSide) {
    auto task =
        tasks::spawn([pane = remoteSide ? session->remotePane() : session->localPane()] { return pane->reload(); });
    runUntilDone(task);
  }
  bool lastJobFinished() const {
    return !session->jobQueue().jobs().empty() && !session->jobQueue().jobs().back()->state().isActive();
  }
};

// The entries as a user reads them: "-" for a separator, a submenu as its
// title, ">" and its entries joined by "|". Mnemonic marks are stripped, as
// the menu draws them.
std::vector<std::string> titles(const QMenu& menu) {
  std::vector<std::string> result;
  for (QAction* action : menu.actions()) {
    if (action->isSeparator()) {
      result.push_back("-");
    } else if (action->menu()) {
      std::string entry = action->iconText().toStdString() + ">";
      bool first = true;
      for (QAction* sub : action->menu()->actions()) {
        entry += (first ? "" : "|") + sub->iconText().toStdString();
        first = false;
      }
      result.push_back(entry);
    } else {
      result.push_back(action->iconText().toStdString());
    }
  }
  return result;
}

QAction* entry(const QMenu& menu, const std::string& title) {
  for (QAction* action : menu.actions()) {
    if (action->iconText().toStdString() == title) return action;
    if (action->menu())
      for (QAction* sub : action->menu()->actions())
        if (action->iconText().toStdString() + ">" + sub->iconText().toStdString() == title) return sub;
  }
  // A missing entry fails the test here rather than crashing it at the caller.
  throw std::runtime_error("no menu entry " + title);
}

// What a right click shows, as titles; empty when no menu opened.
std::vector<std::string> menuAfter(const std::function<void()>& click) {
  std::vector<std::string> seen;
  QTimer poll;
  int tries = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (QMenu* menu = shownMenu()) {
      seen = titles(*menu);
      menu->close();
      poll.stop();
    } else if (++tries > 20) {
      poll.stop();
    }
  });
  poll.start(10);
  click();
  runUntil([&] { return !poll.isActive(); });
  return seen;
}

// A right click as the window system delivers it: the button, then the
// menu request.
void rightClick(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::RightButton, {}, at);
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &request);
}

std::unique_ptr<QMimeData> fileUrls(const std::vector<std::filesystem::path>& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
  data->setUrls(urls);
  return data;
}

// A drop as the platform delivers it: entering, then dropping, on the
// pane's content area.
bool drop(FilePaneView& view, const QMimeData& data) {
  QPoint at = view.contentArea()->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(view.contentArea(), &enter);
  if (!enter.isAccepted()) return false;
  EXPECT_TRUE(view.isDropTarget());
  QDropEvent dropped(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(view.contentArea(), &dropped);
  EXPECT_FALSE(view.isDropTarget());
  return dropped.isAccepted();
}

std::vector<std::string> names(const std::vector<FileItem>& items) {
  std::vector<std::string> result;
  for (const auto& item : items) result.push_back(item.name);
  return result;
}

}  // namespace

TEST(FilePaneMenu, EntriesFollowTheTargetsThePaneAndTheOtherTabs) {
  Panes p;
  struct Case {
    const char* label;
    bool remote;
    std::vector<std::string> targets;  // names; "gone.txt" is listed nowhere
    bool otherTabs;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> emptySpace{"New Folder…", "Refresh"};
  const Case cases[] = {
      {"no row", true, {}, false, emptySpace},
      {"paths no longer listed", true, {"gone.txt"}, false, emptySpace},
      {"one folder", true, {"docs"}, false, {"Download", "Move to Other Side", "Rename", "-", "Delete"}},
      {"one file, the same on both sides",
       true,
       {"b.txt"},
       false,
       {"Edit in VeltoFTP", "Open in External Editor", "-", "Download", "Move to Other Side", "Rename", "-", "Delete"}},
      {"a changed file",
       false,
       {"a.txt"},
       false,
       {"Edit in VeltoFTP", "Show Changes", "Open in External Editor", "-", "Upload", "Move to Other Side", "Rename",
        "-", "Delete"}},
      {"a file only on this computer",
       false,
       {"new.txt"},
       false,
       {"Edit in VeltoFTP", "Open in External Editor", "-", "Upload", "Move to Other Side", "Rename", "-", "Delete"}},
      {"two files and a gone one",
       true,
       {"a.txt", "b.txt", "gone.txt"},
       false,
       {"Download", "Move to Other Side", "-", "Delete"}},
      {"server pane with other tabs",
       true,
       {"docs"},
       true,
       {"Download", "Move to Other Side", "Send to Connection>R&D server|127.0.0.1", "Rename", "-", "Delete"}},
      {"local pane with other tabs", false, {"docs"}, true, {"Upload", "Move to Other Side", "Rename", "-", "Delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.otherTabs && p.app.model.tabs().size() == 1) {
      p.openOtherTab("R&D server", p.remoteRoot.str());
      p.openOtherTab("", p.remoteRoot.str());
    }
    std::set<std::string> paths;
    for (const auto& name : c.targets) paths.insert(p.path(c.remote, name));
    auto menu = p.view(c.remote).controller().contextMenu(paths);
    EXPECT_EQ(titles(*menu), c.expected);
  }
}

TEST(FilePaneMenu, EachEntryActsOnItsTargetsInListingOrder) {
  Panes p;
  // Upload of two files, chosen in the other order: one name is taken on
  // the server, so the session asks about both, in listing order.
  auto menu = p.local->controller().contextMenu({p.localPath("new.txt"), p.localPath("b.txt")});
  entry(*menu, "Upload")->trigger();
  ASSERT_EQ(p.session->transfers().conflicts().size(), 1u);
  const TransferConflict& upload = p.session->transfers().conflicts().front();
  std::vector<std::string> listed;
  for (const auto& item : p.session->local().items())
    if (item.name == "b.txt" || item.name == "new.txt") listed.push_back(item.name);
  EXPECT_EQ(names(upload.items), listed);
  EXPECT_EQ(upload.source.get(), &p.session->local());
  EXPECT_EQ(upload.target, p.remoteRoot.str());
  EXPECT_FALSE(upload.move);
  p.session->transfers().resolve(upload, ConflictChoice::cancel);

  menu = p.remote->controller().contextMenu({p.remotePath("docs")});
  entry(*menu, "Move to Other Side")->trigger();
  ASSERT_EQ(p.session->transfers().conflicts().size(), 1u);
  EXPECT_EQ(names(p.session->transfers().conflicts().front().items), std::vector<std::string>{"docs"});
  EXPECT_EQ(p.session->transfers().conflicts().front().destination.get(), &p.session->local());
  EXPECT_TRUE(p.session->transfers().conflicts().front().move);
  p.session->transfers().resolve(p.session->transfers().conflicts().front(), ConflictChoice::cancel);

  // Download of a name free on this computer starts at once.
  writeFile(p.remoteRoot.path() / "fresh.txt", "fresh from the server");
  giveTo(p.server.owner, p.remoteRoot.path());
  p.reload(true);
  menu = p.remote->controller().contextMenu({p.remotePath("fresh.txt")});
  entry(*menu, "Download")->trigger();
  ASSERT_TRUE(runUntil([&] { return p.lastJobFinished(); }));
  EXPECT_EQ(readFile(p.localRoot.path() / "fresh.txt"), "fresh from the server");

  // Send to Connection copies into the other tab's server folder.
  ServerFolder elsewhere{p.server.root, p.server.owner, "elsewhere"};
  giveTo(p.server.owner, elsewhere.path());
  auto other = p.openOtherTab("Other", elsewhere.str());
  menu = p.remote->controller().contextMenu({p.remotePath("b.txt")});
  entry(*menu, "Send to Connection>Other")->trigger();
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(elsewhere.path() / "b.txt"); }));
  ASSERT_TRUE(runUntil([&] { return p.lastJobFinished(); }));
  EXPECT_EQ(readFile(elsewhere.path() / "b.txt"), "b");
  EXPECT_EQ(readFile(p.remoteRoot.path() / "b.txt"), "b");

  // Rename only marks the item.
  menu = p.remote->controller().contextMenu({p.remotePath("b.txt")});
  entry(*menu, "Rename")->trigger();
  EXPECT_EQ(p.session->remote().renaming(), p.remotePath("b.txt"));
  p.session->remote().setRenaming(std::nullopt);

  // Delete asks first; confirmed, the server copy goes.
  p.alerts->answers = {AlertPresenter::firstButton};
  menu = p.remote->controller().contextMenu({p.remotePath("fresh.txt")});
  entry(*menu, "Delete")->trigger();
  ASSERT_TRUE(runUntil([&] { return !std::filesystem::exists(p.remoteRoot.path() / "fresh.txt"); }));
  EXPECT_EQ(p.alerts->shown.back().alert.message, "Delete “fresh.txt”?");

  // New Folder asks for the name; Refresh lists again.
  p.alerts->answers = {AlertPresenter::firstButton};
  p.alerts->typed = {"made from the menu"};
  entry(*p.remote->controller().contextMenu({}), "New Folder…")->trigger();
  ASSERT_TRUE(runUntil([&] { return std::filesystem::is_directory(p.remoteRoot.path() / "made from the menu"); }));
  writeFile(p.remoteRoot.path() / "appeared.txt", "x");
  giveTo(p.server.owner, p.remoteRoot.path());
  entry(*p.remote->controller().contextMenu({}), "Refresh")->trigger();
  ASSERT_TRUE(runUntil([&] {
    const auto& items = p.session->remote().items();
    return std::any_of(items.begin(), items.end(), [](const FileItem& i) { return i.name == "appeared.txt"; });
  }));

  // The file entries: the diff, the external editor, the editor tab.
  entry(*p.local->controller().contextMenu({p.localPath("a.txt")}), "Show Changes")->trigger();
  ASSERT_TRUE(p.session->diffRequest().has_value());
  p.session->setDiffRequest(std::nullopt);
  entry(*p.local->controller().contextMenu({p.localPath("a.txt")}), "Open in External Editor")->trigger();
  EXPECT_EQ(p.opener->opened, std::vector<std::filesystem::path>{p.localRoot.path() / "a.txt"});
  size_t tabs = p.app.model.tabs().size();
  entry(*p.local->controller().contextMenu({p.localPath("a.txt")}), "Edit in VeltoFTP")->trigger();
  ASSERT_EQ(p.app.model.tabs().size(), tabs + 1);
  EXPECT_NE(p.app.model.tabs().back().document(), nullptr);
}

TEST(FilePaneMenu, ARightClickInTheTableActsOnTheRowOrTheSelectionAndKeepsIt) {
  Panes p;
  QTableView* table = p.remote->table();
  std::set<std::string> selected{p.remotePath("a.txt"), p.remotePath("b.txt")};
  p.session->remote().setSelection(selected);
  auto menuAt = [&](QPoint at) { return menuAfter([&] { rightClick(table->viewport(), at); }); };
  // A selected row: the whole selection.
  EXPECT_EQ(menuAt(rowPoint(table, rowNamed(table, "b.txt"))),
            (std::vector<std::string>{"Download", "Move to Other Side", "-", "Delete"}));
  EXPECT_EQ(p.session->remote().selection(), selected);
  // Another row: that row alone, the selection stays.
  EXPECT_EQ(menuAt(rowPoint(table, rowNamed(table, "docs"))),
            (std::vector<std::string>{"Download", "Move to Other Side", "Rename", "-", "Delete"}));
  EXPECT_EQ(p.session->remote().selection(), selected);
  // No row.
  EXPECT_EQ(menuAt(QPoint(20, table->viewport()->height() - 5)), (std::vector<std::string>{"New Folder…", "Refresh"}));
}

TEST(FileIconGrid, ColumnsFollowTheWidth) {
  Panes p;
  for (int i = 0; i < 9; ++i) writeFile(p.localRoot.path() / ("file" + std::to_string(i)), "x");
  p.reload(false);
  FilePaneModel& model = p.local->tableModel();
  FileIconGrid grid(&model);
  struct Case {
    int width;
    int columns;
  };
  // 10 points of padding each side, 104-point cells, 6 points between.
  const Case cases[] = {{150, 1}, {233, 1}, {234, 2}, {343, 2}, {344, 3}, {560, 4}, {900, 8}};
  for (const auto& c : cases) {
    grid.resize(c.width, 2000);
    grid.show();
    QApplication::processEvents();
    ASSERT_EQ(grid.viewport()->width(), c.width);
    EXPECT_EQ(grid.columnCount(), c.columns) << c.width;
    // The first row holds that many cells, the next cell starts a new row.
    for (int row = 1; row < c.columns; ++row) {
      EXPECT_EQ(grid.cellRect(row).top(), grid.cellRect(0).top());
      EXPECT_GE(grid.cellRect(row).left() - grid.cellRect(row - 1).right() - 1, 6);
      EXPECT_EQ(grid.cellRect(row).size(), QSize(104, 104));
    }
    EXPECT_EQ(grid.cellRect(c.columns).top(), grid.cellRect(0).top() + 110) << c.width;
    EXPECT_GE(grid.cellRect(0).left(), 10);
    EXPECT_LE(grid.cellRect(c.columns - 1).right(), c.width - 10);
  }
}

TEST(FileIconGrid, ClicksSelectToggleClearAndOpen) {
  Panes p;
  p.app.preferences.setFileViewerStyle(FileViewStyle::icons);
  FilePaneView& view = *p.remote;
  FileIconGrid* grid = view.grid();
  ASSERT_TRUE(grid->isVisible());
  EXPECT_FALSE(view.table()->isVisible());
  FilePaneModel& model = view.tableModel();
  auto cell = [&](const std::string& name) { return grid->cellRect(model.rowOf(p.remotePath(name))).center(); };
  auto click = [&](const std::string& name, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, cell(name));
  };
  using Paths = std::set<std::string>;
  p.session->setActivePane(p.session->local());
  click("a.txt");
  EXPECT_EQ(view.pane().selection(), Paths{p.remotePath("a.txt")});
  EXPECT_EQ(&p.session->activePane(), &p.session->remote());
  click("b.txt", Qt::ControlModifier);
  EXPECT_EQ(view.pane().selection(), (Paths{p.remotePath("a.txt"), p.remotePath("b.txt")}));
  // Shift makes no range: a plain click.
  click("docs", Qt::ShiftModifier);
  EXPECT_EQ(view.pane().selection(), Paths{p.remotePath("docs")});
  // Ctrl on the only selected cell empties the selection; the pane stays active.
  p.session->setActivePane(p.session->local());
  click("docs", Qt::ControlModifier);
  EXPECT_TRUE(view.pane().selection().empty());
  EXPECT_EQ(&p.session->activePane(), &p.session->remote());

  // Empty space below the cells clears the selection and shows no menu.
  view.pane().setSelection({p.remotePath("a.txt"), p.remotePath("b.txt")});
  QPoint below(grid->viewport()->width() / 2, grid->viewport()->height() - 10);
  ASSERT_EQ(grid->rowAt(below), -1);
  EXPECT_TRUE(menuAfter([&] { rightClick(grid->viewport(), below); }).empty());
  EXPECT_EQ(view.pane().selection().size(), 2u);
  // A right click on an unselected cell: the menu for it alone, the selection kept.
  EXPECT_EQ(menuAfter([&] { rightClick(grid->viewport(), cell("docs")); }),
            (std::vector<std::string>{"Download", "Move to Other Side", "Rename", "-", "Delete"}));
  EXPECT_EQ(view.pane().selection().size(), 2u);
  EXPECT_EQ(menuAfter([&] { rightClick(grid->viewport(), cell("a.txt")); }),
            (std::vector<std::string>{"Download", "Move to Other Side", "-", "Delete"}));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, below);
  EXPECT_TRUE(view.pane().selection().empty());

  // A double click on a folder enters it.
  QPoint docs = cell("docs");
  QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, docs);
  QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, docs);
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, docs);
  EXPECT_EQ(view.pane().path(), p.remotePath("docs"));
}

// The keyboard in the grid: arrows, Home and End (with Ctrl too), Page Up and Page Down move the selection, Shift
// extends it from where it started, the current cell stays in view, and Return opens the selected item.
TEST(FileIconGrid, KeysMoveAndExtendTheSelectionAndKeepItInView) {
  WidgetKeyboardScreen keyboard;
  Panes p;
  for (int i = 0; i < 10; ++i) writeFile(p.localRoot.path() / ("file" + std::to_string(i)), "x");
  p.reload(false);
  p.app.model.installKeyMonitor(keyboard);
  p.app.model.setSelectedTab(p.session->id());
  p.app.model.setSection(SidebarSection::files);
  p.app.model.setOnboarding(std::nullopt);
  p.app.preferences.setFileViewerStyle(FileViewStyle::icons);
  FilePaneView& view = *p.local;
  view.resize(380, 330);
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  FileIconGrid* grid = view.grid();
  FilePaneModel& model = view.tableModel();
  QApplication::processEvents();
  // Three columns, fourteen cells (the last line holds two), two whole lines a page.
  ASSERT_EQ(model.rowCount(), 14);
  ASSERT_EQ(grid->columnCount(), 3);
  ASSERT_EQ(grid->viewport()->height() / 110, 2) << grid->viewport()->height();
  auto selected = [&] {
    std::set<int> rows;
    for (const std::string& path : view.pane().selection()) rows.insert(model.rowOf(path));
    return rows;
  };
  auto range = [](int first, int last) {
    std::set<int> rows;
    for (int row = first; row <= last; ++row) rows.insert(row);
    return rows;
  };
  p.session->setActivePane(p.session->remote());
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(4).center());
  ASSERT_EQ(selected(), std::set<int>{4});

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::set<int> rows;
    int current;
  };
  const Qt::KeyboardModifiers none, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  const Step steps[] = {
      {Qt::Key_Right, none, {5}, 5},         {Qt::Key_Down, none, {8}, 8},
      {Qt::Key_Left, none, {7}, 7},          {Qt::Key_Up, none, {4}, 4},
      {Qt::Key_Down, shift, range(4, 7), 7}, {Qt::Key_Right, shift, range(4, 8), 8},
      {Qt::Key_Up, shift, range(4, 5), 5},   {Qt::Key_Left, shift, {4}, 4},
      {Qt::Key_Left, shift, range(3, 4), 3}, {Qt::Key_End, none, {13}, 13},
      {Qt::Key_Up, none, {10}, 10},          {Qt::Key_Right, none, {11}, 11},
      {Qt::Key_Down, none, {13}, 13},  // from above the short last line to its last cell
      {Qt::Key_Down, none, {13}, 13},        {Qt::Key_Right, none, {13}, 13},
      {Qt::Key_Home, none, {0}, 0},          {Qt::Key_Up, none, {0}, 0},
      {Qt::Key_Left, none, {0}, 0},          {Qt::Key_Right, none, {1}, 1},
      {Qt::Key_Left, none, {0}, 0},          {Qt::Key_PageDown, none, {6}, 6},
      {Qt::Key_PageDown, none, {12}, 12},    {Qt::Key_PageDown, none, {13}, 13},
      {Qt::Key_PageUp, none, {7}, 7},        {Qt::Key_PageUp, shift, range(1, 7), 1},
      {Qt::Key_End, ctrl, {13}, 13},         {Qt::Key_Home, ctrl | shift, range(0, 13), 0},
      {Qt::Key_Home, ctrl, {0}, 0},          {Qt::Key_Right, none, {1}, 1},
  };
  for (const Step& step : steps) {
    const std::string key = QKeySequence(step.key | step.modifiers).toString().toStdString();
    QTest::keyClick(grid, step.key, step.modifiers);
    EXPECT_EQ(selected(), step.rows) << key;
    EXPECT_EQ(grid->currentRow(), step.current) << key;
    EXPECT_TRUE(grid->viewport()->rect().contains(grid->cellRect(step.current))) << key << " left the cell out of view";
  }
  EXPECT_EQ(&p.session->activePane(), &p.session->local()) << "the keys make the pane the active one";
  screenshot(&view, "icon-grid-keys");

  // A selection made elsewhere: the keys go on from its first cell.
  view.pane().setSelection({model.pathAt(9), model.pathAt(10)});
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(selected(), std::set<int>{10});

  // Return opens the one selected item: the folder is entered.
  const std::string docs = p.localPath("docs");
  view.pane().setSelection({docs});
  QTest::keyClick(grid, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return view.pane().path() == docs && !view.pane().isLoading(); }));
}

TEST(FileIconGrid, TheSelectionTintCoversTheDifferenceTintAndRenameWorksInACell) {
  Panes p;
  for (int i = 0; i < 3; ++i)
    writeFile(p.localRoot.path() / ("A very long file name that needs more than two lines " + std::to_string(i)), "x");
  p.reload(false);
  p.app.preferences.setFileViewerStyle(FileViewStyle::icons);
  FilePaneView& view = *p.local;
  FileIconGrid* grid = view.grid();
  FilePaneModel& model = view.tableModel();
  auto rowOf = [&](const std::string& name) { return model.rowOf(p.localPath(name)); };
  // "a.txt" and "new.txt" differ; "b.txt" does not.
  view.pane().setSelection({p.localPath("a.txt"), p.localPath("b.txt")});
  QApplication::processEvents();
  QImage image = grid->viewport()->grab().toImage();
  screenshot(&view, "icon-grid");
  // The background beside the icon, away from icon and name.
  auto tint = [&](const std::string& name) {
    QRect cell = grid->cellRect(rowOf(name));
    return image.pixelColor(cell.left() + 6, cell.top() + 40).name().toStdString();
  };
  EXPECT_EQ(tint("a.txt"), tint("b.txt"));    // selected and differing: the selection tint
  EXPECT_NE(tint("a.txt"), tint("new.txt"));  // differing only
  EXPECT_NE(tint("new.txt"), tint("docs"));   // nothing
  // The newer copy wears its badge.
  EXPECT_FALSE(grid->newerChipRect(rowOf("a.txt")).isNull());
  EXPECT_TRUE(grid->newerChipRect(rowOf("b.txt")).isNull());

  // Rename in a cell, then switching to the list keeps the edit going.
  view.pane().setRenaming(p.localPath("b.txt"));
  ASSERT_NE(view.renameField(), nullptr);
  EXPECT_EQ(grid->editor(), static_cast<QWidget*>(view.renameField()));
  EXPECT_TRUE(grid->nameRect(rowOf("b.txt")).intersects(view.renameField()->geometry()));
  QTest::keyClick(view.renameField(), Qt::Key_End);
  QTest::keyClicks(view.renameField(), "-renamed");
  screenshot(&view, "icon-grid-rename");
  p.app.preferences.setFileViewerStyle(FileViewStyle::list);
  ASSERT_NE(view.renameField(), nullptr);
  EXPECT_EQ(grid->editor(), nullptr);
  EXPECT_EQ(view.renameField()->text(), "b.txt-renamed");
  QTest::keyClick(view.renameField(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(p.localRoot.path() / "b.txt-renamed"); }));
}

TEST(FilePaneDrop, RowsDraggedToTheOtherPaneAreCopiedThere) {
  Panes p;
  FilePane& local = p.session->local();
  // One unselected row among three selected drags only itself; a selected
  // row drags the selection in listing order.
  local.setSelection({p.localPath("new.txt"), p.localPath("docs"), p.localPath("a.txt")});
  for (const std::string name : {"b.txt", "new.txt"})
    ASSERT_TRUE(std::any_of(local.items().begin(), local.items().end(), [&](auto& i) { return i.name == name; }))
        << name;
  FileItem b = *std::find_if(local.items().begin(), local.items().end(), [](auto& i) { return i.name == "b.txt"; });
  FileItem fresh =
      *std::find_if(local.items().begin(), local.items().end(), [](auto& i) { return i.name == "new.txt"; });
  auto data = p.local->controller().dragProvider(b);
  ASSERT_TRUE(p.app.model.drag().has_value());
  EXPECT_EQ(names(p.app.model.drag()->items), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(data->text().toStdString(), internalDragMarker);
  EXPECT_TRUE(data->urls().isEmpty());  // the rows never travel on the pasteboard
  data = p.local->controller().dragProvider(fresh);
  std::vector<std::string> listed;
  for (const auto& item : local.items())
    if (local.selection().contains(item.path)) listed.push_back(item.name);
  ASSERT_TRUE(p.app.model.drag().has_value());
  EXPECT_EQ(names(p.app.model.drag()->items), listed);
  EXPECT_EQ(local.selection().size(), 3u);

  // Back onto its own pane: refused, and nothing is left pending.
  EXPECT_FALSE(drop(*p.local, *data));
  EXPECT_FALSE(p.app.model.drag().has_value());
  EXPECT_TRUE(p.session->jobQueue().jobs().empty());

  // Onto the server pane: "new.txt" is uploaded.
  local.setSelection({});
  data = p.local->controller().dragProvider(fresh);
  EXPECT_TRUE(drop(*p.remote, *data));
  EXPECT_FALSE(p.app.model.drag().has_value());
  ASSERT_TRUE(runUntil([&] { return p.lastJobFinished(); }));
  EXPECT_EQ(readFile(p.remoteRoot.path() / "new.txt"), "new");
}

TEST(FilePaneDrop, OnlyOurOwnDragFromThisTabMovesRows) {
  Panes p;
  FilePane& local = p.session->local();
  ASSERT_TRUE(std::any_of(local.items().begin(), local.items().end(), [](auto& i) { return i.name == "new.txt"; }));
  FileItem fresh =
      *std::find_if(local.items().begin(), local.items().end(), [](auto& i) { return i.name == "new.txt"; });
  // A drag left pending (say, its end went unnoticed), then a text dropped
  // from another program: the text moves nothing.
  auto ours = p.local->controller().dragProvider(fresh);
  QMimeData text;
  text.setText(QString::fromLatin1(internalDragMarker));
  EXPECT_FALSE(drop(*p.remote, text));
  // Rows of another tab's pane are not this tab's to copy.
  auto other = p.openOtherTab("Other", p.remoteRoot.str());
  p.app.model.setDrag(PaneDrag{other->localPane(), {fresh}});
  EXPECT_FALSE(drop(*p.remote, *ours));
  EXPECT_FALSE(p.app.model.drag().has_value());
  // Our format without pending rows: refused.
  EXPECT_FALSE(drop(*p.remote, *ours));
  QTest::qWait(300);
  EXPECT_TRUE(p.session->jobQueue().jobs().empty());
  EXPECT_TRUE(p.session->transfers().conflicts().empty());
  EXPECT_FALSE(std::filesystem::exists(p.remoteRoot.path() / "new.txt"));
}

TEST(FilePaneDrop, FilesFromAnotherProgramAreUploadedToTheServerPaneOnly) {
  Panes p;
  ScratchDir elsewhere{"dropped"};
  std::filesystem::create_directories(elsewhere.path() / "one" / "album" / "deep");
  std::filesystem::create_directories(elsewhere.path() / "two");
  writeFile(elsewhere.path() / "one" / "first.txt", "first");
  writeFile(elsewhere.path() / "two" / "second.txt", "second");
  writeFile(elsewhere.path() / "one" / "album" / "deep" / "photo.raw", std::string(5000, 'p'));
  std::vector<std::filesystem::path> dropped{
      elsewhere.path() / "one" / "first.txt", elsewhere.path() / "gone" / "lost.txt",  // its folder is unlistable
      elsewhere.path() / "two" / "second.txt", elsewhere.path() / "one" / "album"};

  // On the local pane the drop is taken and nothing happens.
  EXPECT_TRUE(drop(*p.local, *fileUrls(dropped)));
  QTest::qWait(300);
  EXPECT_TRUE(p.session->jobQueue().jobs().empty());

  // On the server pane everything that is found goes up, the folder whole.
  EXPECT_TRUE(drop(*p.remote, *fileUrls(dropped)));
  ASSERT_TRUE(runUntil([&] { return p.lastJobFinished(); }));
  EXPECT_EQ(p.session->jobQueue().jobs().size(), 1u);
  EXPECT_EQ(readFile(p.remoteRoot.path() / "first.txt"), "first");
  EXPECT_EQ(readFile(p.remoteRoot.path() / "second.txt"), "second");
  EXPECT_EQ(readFile(p.remoteRoot.path() / "album" / "deep" / "photo.raw"), std::string(5000, 'p'));
  EXPECT_FALSE(std::filesystem::exists(p.remoteRoot.path() / "lost.txt"));

  // A text from another program, with nothing pending: refused.
  QMimeData text;
  text.setText("some text");
  EXPECT_FALSE(drop(*p.remote, text));
}

TEST(FilePaneDrop, TheHighlightShowsOverTheContentAreaOnly) {
  Panes p;
  FilePaneView& view = *p.remote;
  QMimeData text;
  text.setText("hover");
  QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &text, Qt::LeftButton, {});
  QApplication::sendEvent(view.contentArea(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(view.isDropTarget());
  screenshot(&view, "pane-drop-highlight");
  QDragLeaveEvent leave;
  QApplication::sendEvent(view.contentArea(), &leave);
  EXPECT_FALSE(view.isDropTarget());
  // A drag finds its target by walking up from the widget under the
  // pointer: nothing in the header or above it takes drops, everything in
  // the content area ends at the content area.
  auto target = [](QWidget* widget) -> QWidget* {
    while (widget && !widget->acceptDrops() && !widget->isWindow()) widget = widget->parentWidget();
    return widget && widget->acceptDrops() ? widget : nullptr;
  };
  EXPECT_EQ(target(view.titleLabel()), nullptr);
  EXPECT_EQ(target(view.backButton()), nullptr);
  EXPECT_EQ(target(view.table()->viewport()), view.contentArea());
  EXPECT_EQ(target(view.grid()->viewport()), view.contentArea());
  EXPECT_EQ(target(view.errorBanner()), view.contentArea());
}
