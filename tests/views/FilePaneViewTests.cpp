#include <gtest/gtest.h>
#include <utime.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "SessionServers.h"
#include "ViewFixtures.h"
#include "ViewTestSupport.h"
#include "views/pane/FileCells.h"
#include "views/pane/FileIcons.h"
#include "views/pane/FilePaneModel.h"
#include "views/pane/FilePaneView.h"
#include "views/pane/RowDecorations.h"

using namespace velto;
using namespace velto::test;

namespace {

constexpr time_t baseTime = 1'700'000'000;

// Sets a path's modification time to baseTime + offset seconds.
void touchAt(const std::filesystem::path& path, int offset) {
  struct utimbuf times {
    baseTime + offset, baseTime + offset
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// The same small tree on the local disk and on the sshd: two numbered
// folders and three files whose names, sizes and dates each sort
// differently.
void makeTree(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "sub9");
  std::filesystem::create_directories(root / "sub10");
  writeFile(root / "file2", std::string(2000, 'x'));
  writeFile(root / "file10", std::string(10, 'x'));
  writeFile(root / "Empty", "");
  writeFile(root / ".hidden", std::string(10, 'h'));
  touchAt(root / "sub10", 1);
  touchAt(root / "sub9", 2);
  touchAt(root / "file10", 10);
  touchAt(root / "file2", 20);
  touchAt(root / "Empty", 30);
  touchAt(root / ".hidden", 40);
}

// A tab over a local tree and the same tree on the real sshd, shown in its
// two pane views.
struct Tab {
  TestApp app;
  SftpServer server;
  ScratchDir localRoot{"local"};
  ServerFolder remoteRoot{server.root, server.owner, "paneview"};
  std::shared_ptr<WatchedClient> remoteClient;
  std::shared_ptr<ConnectionSession> session;
  std::unique_ptr<FilePaneView> local;
  std::unique_ptr<FilePaneView> remote;

  Tab() {
    makeTree(localRoot.path());
    makeTree(remoteRoot.path());
    giveTo(server.owner, remoteRoot.path());
    ConnectionProfile profile = server.profile("paneview", localRoot.str());
    remoteClient = std::make_shared<WatchedClient>(connected(profile, server.password));
    session = ConnectionSession::create(profile, server.password, remoteClient, remoteRoot.str());
    local = std::make_unique<FilePaneView>(app.model, session, session->localPane());
    remote = std::make_unique<FilePaneView>(app.model, session, session->remotePane());
    local->resize(600, 400);
    remote->resize(600, 400);
    local->show();
    remote->show();
    EXPECT_TRUE(runUntil([&] { return listed(session->local()) && listed(session->remote()); }));
  }
  ~Tab() {
    local.reset();
    remote.reset();
    session->close();
  }
  static bool listed(const FilePane& pane) { return !pane.isLoading() && pane.items().size() >= 5; }
};

// A double click as a mouse makes it: press, release, then the second press
// arriving as a double click, and its release.
void doubleClick(QWidget* widget, QPoint at) {
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
}

}  // namespace

TEST(FileCells, ByteCountsIn1000BasedUnits) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {1'000'000, "1 MB"},
      {1'250'000, "1.3 MB"},
      {1'234'567'890, "1.23 GB"},
      {2'000'000'000, "2 GB"},
      {5'500'000'000'000, "5.5 TB"},
  };
  QLocale::setDefault(QLocale::c());
  for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.bytes).toStdString(), c.text) << c.bytes;
  EXPECT_EQ(formatModified(std::nullopt).toStdString(), "--");
}

TEST(FileIcons, CacheKeysAndOneLookUpPerKey) {
  struct Case {
    const char* name;
    bool isDirectory;
    const char* key;
  };
  const Case cases[] = {
      {"README", false, ""},
      {"Makefile", false, ""},
      {"photo.JPG", false, "jpg"},
      {"photo.jpg", false, "jpg"},
      {"archive.tar.gz", false, "gz"},
      {"pictures.app", true, "/folder"},
      {".htaccess", false, "htaccess"},
      {"notes.", false, ""},
      {"Docs", true, "/folder"},
  };
  size_t before = fileIconCacheSize();
  std::set<std::string> keys;
  for (const auto& c : cases) {
    FileItem item("/x/" + std::string(c.name), std::nullopt, c.isDirectory, false, 0);
    EXPECT_EQ(fileIconKey(item).toStdString(), c.key) << c.name;
    EXPECT_FALSE(fileIcon(item).isNull()) << c.name;
    keys.insert(c.key);
  }
  // At most one entry per key (other tests may have made some already),
  // and asking again looks nothing up.
  size_t entries = fileIconCacheSize();
  EXPECT_LE(entries - before, keys.size());
  EXPECT_EQ(keys.size(), 5u);
  for (const auto& c : cases) fileIcon(FileItem("/y/" + std::string(c.name), std::nullopt, c.isDirectory, false, 1));
  EXPECT_EQ(fileIconCacheSize(), entries);
}

TEST(FilePaneView, EveryColumnBothWaysKeepsFoldersFirstAndNumbersInOrder) {
  Tab tab;
  struct Case {
    int column;
    std::vector<std::string> expected;
  };
  // Each click on a column first sorts it ascending, the next one descending.
  const Case cases[] = {
      {FilePaneModel::nameColumn, {"sub9", "sub10", "Empty", "file2", "file10"}},  // the starting order
      {FilePaneModel::nameColumn, {"sub10", "sub9", "file10", "file2", "Empty"}},
      {FilePaneModel::sizeColumn, {"sub10", "sub9", "Empty", "file10", "file2"}},
      {FilePaneModel::sizeColumn, {"sub10", "sub9", "file2", "file10", "Empty"}},
      {FilePaneModel::modifiedColumn, {"sub10", "sub9", "file10", "file2", "Empty"}},
      {FilePaneModel::modifiedColumn, {"sub9", "sub10", "Empty", "file2", "file10"}},
      {FilePaneModel::nameColumn, {"sub9", "sub10", "Empty", "file2", "file10"}},
  };
  for (FilePaneView* view : {tab.local.get(), tab.remote.get()}) {
    SCOPED_TRACE(view->pane().isRemote() ? "sshd" : "local");
    EXPECT_EQ(shownNames(view->table()), cases[0].expected);
    for (size_t i = 1; i < std::size(cases); ++i) {
      clickHeader(view->table(), cases[i].column);
      EXPECT_EQ(shownNames(view->table()), cases[i].expected) << "click " << i;
      EXPECT_EQ(view->pane().sortOrder().front().key,
                std::vector<SortKey>({SortKey::name, SortKey::size, SortKey::modified})[cases[i].column]);
    }
    EXPECT_EQ(cellText(view->table(), "sub9", FilePaneModel::sizeColumn), "--");
    EXPECT_EQ(cellText(view->table(), "Empty", FilePaneModel::sizeColumn), "Zero KB");
    EXPECT_EQ(cellText(view->table(), "file10", FilePaneModel::sizeColumn), "10 bytes");
    EXPECT_EQ(cellText(view->table(), "file2", FilePaneModel::sizeColumn), "2 KB");
    EXPECT_NE(cellText(view->table(), "file2", FilePaneModel::modifiedColumn), "--");
  }
}

TEST(FilePaneView, AnEntryWithoutADateShowsDashesAndSortsAsTheOldest) {
  Tab tab;
  tab.remoteClient->edit = [](std::vector<FileItem>& items) {
    for (auto& item : items)
      if (item.name == "file2") item.modified.reset();
  };
  auto reload = tasks::spawn([pane = tab.session->remotePane()] { return pane->reload(); });
  runUntilDone(reload);
  QTableView* table = tab.remote->table();
  EXPECT_EQ(cellText(table, "file2", FilePaneModel::modifiedColumn), "--");
  clickHeader(table, FilePaneModel::modifiedColumn);
  EXPECT_EQ(shownNames(table), (std::vector<std::string>{"sub10", "sub9", "file2", "file10", "Empty"}));
}

TEST(FilePaneView, HiddenItemsFollowThePreferenceAndDrawFaded) {
  Tab tab;
  QTableView* table = tab.local->table();
  EXPECT_EQ(rowNamed(table, ".hidden"), -1);
  tab.app.preferences.setBool(PreferenceKey::showHiddenFiles, true);
  for (FilePaneView* view : {tab.local.get(), tab.remote.get()}) {
    int row = rowNamed(view->table(), ".hidden");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(view->table()->model()->index(row, 0).data(FilePaneModel::hiddenRole).toBool());
    EXPECT_FALSE(
        view->table()->model()->index(rowNamed(view->table(), "file2"), 0).data(FilePaneModel::hiddenRole).toBool());
  }
  // The faded text is lighter than the same text drawn at full strength.
  auto darkness = [&](const std::string& name) {
    QImage image =
        table->viewport()->grab(table->visualRect(table->model()->index(rowNamed(table, name), 1))).toImage();
    long sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) sum += 255 - qGray(image.pixel(x, y));
    return sum;
  };
  table->clearSelection();
  EXPECT_LT(darkness(".hidden"), darkness("file10") * 0.8);  // both "10 bytes"
  tab.app.preferences.setBool(PreferenceKey::showHiddenFiles, false);
  EXPECT_EQ(rowNamed(table, ".hidden"), -1);
}

TEST(FilePaneView, BackUpAndThePathField) {
  Tab tab;
  FilePaneView& view = *tab.remote;
  FilePane& pane = view.pane();
  EXPECT_FALSE(view.backButton()->isEnabled());
  EXPECT_TRUE(view.upButton()->isEnabled());
  EXPECT_EQ(view.pathField()->text().toStdString(), pane.path());

  // Typed text goes to the pane exactly as typed.
  std::string sub = tab.remoteRoot.str() + "/sub9";
  view.pathField()->setText(QString::fromStdString(sub));
  QTest::keyClick(view.pathField(), Qt::Key_Return);
  EXPECT_EQ(pane.path(), sub);
  EXPECT_TRUE(view.backButton()->isEnabled());
  // Whatever was typed gives way to the pane's new path.
  view.pathField()->setText("half-typed");
  QTest::mouseClick(view.backButton(), Qt::LeftButton);
  EXPECT_EQ(pane.path(), tab.remoteRoot.str());
  EXPECT_EQ(view.pathField()->text().toStdString(), tab.remoteRoot.str());
  EXPECT_FALSE(view.backButton()->isEnabled());
  // Submitting the current path changes nothing.
  QTest::keyClick(view.pathField(), Qt::Key_Return);
  EXPECT_TRUE(pane.history().empty());

  view.pathField()->setText("/");
  QTest::keyClick(view.pathField(), Qt::Key_Return);
  EXPECT_EQ(pane.path(), "/");
  EXPECT_FALSE(view.upButton()->isEnabled());
  QTest::mouseClick(view.upButton(), Qt::LeftButton);
  EXPECT_EQ(pane.path(), "/");
  // The spinner shows while the listing of "/" runs, then goes.
  ASSERT_TRUE(runUntil([&] { return !pane.isLoading(); }));
  EXPECT_FALSE(view.spinner()->isVisible());
}

TEST(FilePaneView, SelectionBothWaysKeptByPathAfterAReload) {
  Tab tab;
  FilePaneView& view = *tab.remote;
  QTableView* table = view.table();
  // Click one row, then Ctrl-click another.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, rowNamed(table, "file2")));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, rowPoint(table, rowNamed(table, "sub9")));
  std::set<std::string> expected{tab.remoteRoot.str() + "/file2", tab.remoteRoot.str() + "/sub9"};
  EXPECT_EQ(view.pane().selection(), expected);

  // A new first row moves the selected rows down; they stay selected.
  writeFile(tab.remoteRoot.path() / "aaa", "new");
  giveTo(tab.server.owner, tab.remoteRoot.path());
  auto reload = tasks::spawn([pane = tab.session->remotePane()] { return pane->reload(); });
  runUntilDone(reload);
  EXPECT_EQ(view.pane().selection(), expected);
  std::set<std::string> shown;
  for (const QModelIndex& index : table->selectionModel()->selectedRows())
    shown.insert(index.data(FilePaneModel::pathRole).toString().toStdString());
  EXPECT_EQ(shown, expected);

  // The pane's selection shows in the table.
  view.pane().setSelection({tab.remoteRoot.str() + "/aaa"});
  ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), rowNamed(table, "aaa"));
}

// Home and End go to the first and the last item, with Shift across them, and the names stay in view: a
// table's own Home and End go along the row, to its last column, and scrolled the names out of a narrow pane.
TEST(FilePaneView, HomeAndEndGoToTheFirstAndTheLastItem) {
  Tab tab;
  FilePaneView& view = *tab.local;
  view.resize(260, 400);
  QTableView* table = view.table();
  ASSERT_TRUE(runUntil([&] { return table->horizontalScrollBar()->maximum() > 0; })) << "the columns fit";
  const int rows = table->model()->rowCount();
  ASSERT_EQ(rows, 5);
  auto pathOf = [&](int row) {
    return table->model()->index(row, 0).data(FilePaneModel::pathRole).toString().toStdString();
  };
  auto selected = [&] {
    std::set<int> shown;
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) shown.insert(index.row());
    return shown;
  };
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowPoint(table, 1));
  table->setFocus();

  struct Step {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::set<int> rows;
    int current;
  };
  const Step steps[] = {
      {Qt::Key_End, {}, {4}, 4},  {Qt::Key_Home, Qt::ShiftModifier, {0, 1, 2, 3, 4}, 0}, {Qt::Key_End, {}, {4}, 4},
      {Qt::Key_Home, {}, {0}, 0}, {Qt::Key_End, Qt::ShiftModifier, {0, 1, 2, 3, 4}, 4},
  };
  for (const Step& step : steps) {
    QTest::keyClick(table, step.key, step.modifiers);
    EXPECT_EQ(selected(), step.rows) << QKeySequence(step.key | step.modifiers).toString().toStdString();
    EXPECT_EQ(table->currentIndex().row(), step.current);
    EXPECT_EQ(table->horizontalScrollBar()->value(), 0) << "the names left the pane";
  }
  EXPECT_EQ(view.pane().selection(), (std::set<std::string>{pathOf(0), pathOf(1), pathOf(2), pathOf(3), pathOf(4)}));
}

TEST(FilePaneView, TheActivePaneFollowsClicksAndSelections) {
  Tab tab;
  auto showsActive = [&] { return std::make_pair(tab.local->showsActive(), tab.remote->showsActive()); };
  EXPECT_EQ(&tab.session->activePane(), &tab.session->remote());
  EXPECT_EQ(showsActive(), std::make_pair(false, true));
  // A click on the local pane's header.
  QTest::mouseClick(tab.local->titleLabel(), Qt::LeftButton);
  EXPECT_EQ(&tab.session->activePane(), &tab.session->local());
  EXPECT_EQ(showsActive(), std::make_pair(true, false));
  // A selection made in the server pane by the model.
  tab.session->remote().setSelection({tab.remoteRoot.str() + "/file2"});
  EXPECT_EQ(&tab.session->activePane(), &tab.session->remote());
  // Emptying it keeps that pane active.
  tab.session->remote().setSelection({});
  EXPECT_EQ(&tab.session->activePane(), &tab.session->remote());
  EXPECT_EQ(showsActive(), std::make_pair(false, true));
}

TEST(FilePaneView, ErrorBannerShowsTheMessageAndDismisses) {
  Tab tab;
  FilePaneView& view = *tab.remote;
  EXPECT_FALSE(view.errorBanner()->isVisibleTo(&view));
  view.pane().navigate(tab.remoteRoot.str() + "/missing");
  ASSERT_TRUE(runUntil([&] { return view.pane().error().has_value(); }));
  EXPECT_TRUE(view.errorBanner()->isVisibleTo(&view));
  EXPECT_EQ(view.errorLabel()->text().toStdString(), *view.pane().error());
  EXPECT_EQ(view.errorLabel()->textFormat(), Qt::PlainText);
  // At most three lines of a long message.
  view.pane().setError(std::string(40, 'x') + "\n\nsecond\n\nthird\n\nfourth\n\nfifth");
  EXPECT_LE(view.errorLabel()->height(), view.errorLabel()->fontMetrics().lineSpacing() * 3);
  // The banner shows the start of the message, not its middle; the whole text is its tool tip.
  view.pane().setError("Couldn't open /srv/data.\n\nThe server said:\n\n550 No such file or directory\n\nTry again.");
  QApplication::processEvents();
  EXPECT_TRUE(drawsFirst(view.errorLabel(), "Couldn't open /srv/data."));
  EXPECT_EQ(shownToolTip(view.errorLabel()->toolTip()).toStdString(), *view.pane().error());
  screenshot(&view, "pane-error-banner");
  QTest::mouseClick(view.errorBanner()->findChild<QPushButton*>("dismissButton"), Qt::LeftButton);
  EXPECT_FALSE(view.pane().error().has_value());
  EXPECT_FALSE(view.errorBanner()->isVisibleTo(&view));
}

TEST(FilePaneView, RenameInPlace) {
  Tab tab;
  FilePaneView& view = *tab.remote;
  FilePane& pane = view.pane();
  std::string file2 = tab.remoteRoot.str() + "/file2";

  // Escape removes the field without renaming.
  pane.setRenaming(file2);
  ASSERT_NE(view.renameField(), nullptr);
  EXPECT_EQ(view.renameField()->text(), "file2");
  EXPECT_TRUE(view.renameField()->hasFocus());
  view.renameField()->setText("other");
  QTest::keyClick(view.renameField(), Qt::Key_Escape);
  EXPECT_FALSE(pane.renaming().has_value());
  runUntil([&] { return view.renameField() == nullptr; });

  // Losing the focus keeps the field and the text typed.
  pane.setRenaming(file2);
  ASSERT_NE(view.renameField(), nullptr);
  QTest::keyClicks(view.renameField(), "typed");
  view.pathField()->setFocus();
  QTest::mouseClick(view.table()->viewport(), Qt::LeftButton, {}, rowPoint(view.table(), 0));
  EXPECT_EQ(pane.renaming(), file2);
  ASSERT_NE(view.renameField(), nullptr);
  EXPECT_EQ(view.renameField()->text(), "typed");

  // Return with the name unchanged ends the edit without a call.
  view.renameField()->setText("file2");
  QTest::keyClick(view.renameField(), Qt::Key_Return);
  EXPECT_FALSE(pane.renaming().has_value());
  QTest::qWait(100);
  EXPECT_EQ(tab.remoteClient->renames.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(tab.remoteRoot.path() / "file2"));

  // Return with a new name renames on the server.
  pane.setRenaming(file2);
  ASSERT_NE(view.renameField(), nullptr);
  view.renameField()->setText("file3");
  QTest::keyClick(view.renameField(), Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return rowNamed(view.table(), "file3") >= 0; }));
  EXPECT_EQ(tab.remoteClient->renames.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(tab.remoteRoot.path() / "file3"));
  EXPECT_FALSE(std::filesystem::exists(tab.remoteRoot.path() / "file2"));
  EXPECT_EQ(view.renameField(), nullptr);
}

// A reload rebuilds the rows under the rename field: typing goes on where it
// was, it does not replace what was typed.
TEST(FilePaneView, TypingInTheRenameFieldGoesOnAcrossAReload) {
  Tab tab;
  FilePaneView& view = *tab.remote;
  FilePane& pane = view.pane();
  pane.setRenaming(tab.remoteRoot.str() + "/file2");
  ASSERT_NE(view.renameField(), nullptr);
  QTest::keyClicks(view.renameField(), "new");
  int reloads = 0;
  for (const std::string added : {"added1", "added2"}) {
    writeFile(tab.remoteRoot.path() / added, "x");
    auto reload = tasks::spawn([&pane] { return pane.reload(); });
    ASSERT_TRUE(runUntilDone(reload));
    ASSERT_TRUE(runUntil([&] { return rowNamed(view.table(), added) >= 0 && view.renameField(); }));
    ASSERT_TRUE(runUntil([&] { return view.renameField()->hasFocus(); }));
    QTest::keyClicks(view.renameField(), QString::number(++reloads));
  }
  EXPECT_EQ(view.renameField()->text().toStdString(), "new12");
  // A selection made by the user survives as well: the next key replaces it.
  view.renameField()->setSelection(0, 3);
  writeFile(tab.remoteRoot.path() / "added3", "x");
  auto reload = tasks::spawn([&pane] { return pane.reload(); });
  ASSERT_TRUE(runUntilDone(reload));
  ASSERT_TRUE(runUntil([&] { return rowNamed(view.table(), "added3") >= 0 && view.renameField(); }));
  ASSERT_TRUE(runUntil([&] { return view.renameField()->hasFocus(); }));
  QTest::keyClicks(view.renameField(), "old");
  EXPECT_EQ(view.renameField()->text().toStdString(), "old12");
}

TEST(FilePaneView, ADoubleClickAmongThreeSelectedRowsOpensTheRowClicked) {
  Tab tab;
  FilePaneView& view = *tab.remote;
  QTableView* table = view.table();
  std::string root = tab.remoteRoot.str();
  // In path order sub10 comes first and sub9 last: the click is on the last.
  view.pane().setSelection({root + "/file10", root + "/sub10", root + "/sub9"});
  ASSERT_EQ(table->selectionModel()->selectedRows().size(), 3);
  doubleClick(table->viewport(), rowPoint(table, rowNamed(table, "sub9")));
  EXPECT_EQ(view.pane().path(), root + "/sub9");
  EXPECT_EQ(view.pane().history(), std::vector<std::string>{root});
  ASSERT_TRUE(runUntil([&] { return !view.pane().isLoading(); }));
  // A double click on no row opens nothing.
  doubleClick(table->viewport(), QPoint(10, table->viewport()->height() - 5));
  EXPECT_EQ(view.pane().path(), root + "/sub9");
}
