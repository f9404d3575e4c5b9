/*
 * Drives the comparison views as a user would, with clicks, drags and keys, and checks the texts,
 * clipboard and stored state that result. DiffView gets its rows from an asynchronous loader, so
 * its tests pass in prepared coroutines and run the event loop until the display state changes.
 * The ignore rules and summary tests work on a real session to a test SFTP server, with
 * preferences kept in scratch folders. The summary test also follows a click through AppModel into
 * the sync manager's editor. A stored comparison must be on disk before its session is created.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AppModelSupport.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "ViewTestSupport.h"
#include "engines/compare/HashCache.h"
#include "engines/diff/TextDiff.h"
#include "model/Errors.h"
#include "model/VeltoError.h"
#include "state/app/AppModel.h"
#include "state/app/SyncManager.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ComparisonStore.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"
#include "views/common/EmojiText.h"
#include "views/compare/CompareSummary.h"
#include "views/compare/DiffView.h"
#include "views/compare/IgnoreRulesView.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A side without a line gets nullopt for both its number and its text, which differs from an empty
// line: that has a number and an empty string. The selection tests rely on the difference.
DiffRow row(DiffRow::Kind kind, std::optional<int64_t> leftNumber, std::optional<std::string> left,
            std::optional<int64_t> rightNumber, std::optional<std::string> right) {
  DiffRow r;
  r.kind = kind;
  r.leftNumber = leftNumber;
  r.left = std::move(left);
  r.rightNumber = rightNumber;
  r.right = std::move(right);
  return r;
}

// The coroutine reads the rows and the delay from the lambda object, not from its own frame, so
// the loader must outlive the load it started.
DiffView::Loader rowsAfter(std::vector<DiffRow> rows, std::chrono::milliseconds delay = 0ms) {
  return [rows, delay]() -> tasks::Async<std::vector<DiffRow>> {
    // Without a delay the coroutine never suspends here.
    if (delay > 0ms) co_await tasks::sleepFor(delay);
    co_return rows;
  };
}

// A tab on the test sshd over a fresh local folder and a fresh server folder.
struct Tab {
  // The order matters: the remote folder is built from the server's root and owner, and the
  // members are destroyed in reverse.
  SftpServer server;
  ServerFolder remote{server.root, server.owner, "compare-views"};
  ScratchDir local{"compare-views"};
  std::shared_ptr<ConnectionSession> session;

  explicit Tab(std::string name) {
    auto profile = server.profile(std::move(name), local.str());
    session = ConnectionSession::create(profile, server.password, connected(profile, server.password), remote.str());
  }
  // A destructor's body runs before its members are destroyed, so the session closes while the
  // server and both folders still exist.
  ~Tab() { session->close(); }
};

}  // namespace

TEST(CompareSummary, SummaryTextsAndSymbols) {
  struct Case {
    int64_t differing;
    int64_t unreadable;
    const char* text;
    const char* symbol;
  };
  // Only the differing count picks the symbol and the main text; unreadable items just add a
  // suffix. So 0 differing and 2 unreadable still reads as a match, and 1234 is written without a
  // thousands separator.
  const Case cases[] = {
      {0, 0, "Everything matches", "checkmark.circle"},
      {0, 2, "Everything matches \u00B7 2 couldn't be read", "checkmark.circle"},
      {1, 0, "1 item differs", "rectangle.on.rectangle.angled"},
      {1234, 1, "1234 items differ \u00B7 1 couldn't be read", "rectangle.on.rectangle.angled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareSummary::summaryText(c.differing, c.unreadable), QString::fromUtf8(c.text));
    EXPECT_EQ(CompareSummary::symbolName(c.differing), c.symbol);
  }
}

TEST(IgnoreRulesView, ReadsFreshWritesOnlyOnSaveAndTitlesByHost) {
  ScratchDir home("ignore-rules");
  Preferences preferences(home / "preferences.json");
  Tab tab("");
  IgnoreRulesView first(tab.session, preferences);
  first.show();
  EXPECT_EQ(first.globalRules()->toPlainText(), "");
  EXPECT_EQ(first.connectionRules()->toPlainText(), "");
  // The tab was made with an empty name, so the label falls back to the profile's host.
  auto titles = first.findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [](QLabel* l) { return l->text() == "127.0.0.1"; }))
      << "a connection without a name titles its field with the host";

  // Cancel writes nothing: the file stays as it was, byte for byte.
  preferences.setBool("someOtherKey", true);
  // Puts a known file on disk to compare with. The second flush, after Cancel, matters as much: it
  // would write out a change still held in memory, which the file would otherwise not show.
  preferences.flush();
  const std::string before = readFile(home / "preferences.json");
  first.globalRules()->setPlainText("*.log");
  first.connectionRules()->setPlainText("build/");
  first.cancelButton()->click();
  preferences.flush();
  EXPECT_EQ(readFile(home / "preferences.json"), before);

  // Save stores both texts, empty ones too; no comparison means nothing queued.
  IgnoreRulesView second(tab.session, preferences);
  second.show();
  second.saveButton()->click();
  // Saving an untouched view must store an empty string under each key, not leave the key unset.
  EXPECT_EQ(preferences.value(PreferenceKey::globalIgnoreRules), Preferences::Value(std::string()));
  EXPECT_EQ(preferences.value(PreferenceKey::ignoreRules(tab.session->profile().id)),
            Preferences::Value(std::string()));
  EXPECT_TRUE(tab.session->jobQueue().jobs().empty());

  IgnoreRulesView third(tab.session, preferences);
  third.show();
  third.globalRules()->setPlainText("*.log\n");
  third.connectionRules()->setPlainText("node_modules/");
  third.saveButton()->click();
  // A new view has to take its texts from the preferences, while the third still holds what was
  // typed into it. The trailing newline must survive the round trip.
  IgnoreRulesView fourth(tab.session, preferences);
  fourth.show();
  EXPECT_EQ(fourth.globalRules()->toPlainText(), "*.log\n");
  EXPECT_EQ(fourth.connectionRules()->toPlainText(), "node_modules/");
  screenshot(&fourth, "ignore-rules");
  // Gives the connection's own rules only; the global *.log is not mixed in.
  EXPECT_EQ(preferences.ignoreRules(tab.session->profile().id), "node_modules/");
}

TEST(DiffView, LoadingRowsCountsAndTints) {
  using Kind = DiffRow::Kind;
  struct Case {
    std::string label;
    std::vector<DiffRow> rows;
    QString count;
  };
  // The count is of rows that aren't the same: a changed line counts once though it shows on both
  // sides, while a left-only and a right-only line make two.
  const std::vector<Case> cases{
      {"identical", {row(Kind::same, 1, "a", 1, "a"), row(Kind::same, 2, "", 2, "")}, "No differences in the text"},
      {"one changed line", {row(Kind::same, 1, "a", 1, "a"), row(Kind::changed, 2, "b", 2, "B")}, "1 line differs"},
      {"a line on each side only",
       {row(Kind::leftOnly, 1, "gone", std::nullopt, std::nullopt),
        row(Kind::rightOnly, std::nullopt, std::nullopt, 1, "new")},
       "2 lines differ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The 100 ms delay keeps the view in its loading state long enough for the two checks that
    // follow show().
    DiffView view("Current: a.txt", "Incoming: a.txt", rowsAfter(c.rows, 100ms));
    view.show();
    EXPECT_EQ(view.display(), DiffView::Display::loading);
    EXPECT_FALSE(view.countLabel()->isVisible()) << "the footer holds only Done while loading";
    ASSERT_TRUE(runUntil([&] { return view.display() == DiffView::Display::rows; }));
    EXPECT_EQ(view.countLabel()->text(), c.count);
    EXPECT_EQ(view.rowsView()->model()->rowCount(), static_cast<int>(c.rows.size()));
    EXPECT_EQ(view.leftTitle()->text(), "Current: a.txt");
    EXPECT_EQ(view.rightTitle()->text(), "Incoming: a.txt");
    screenshot(&view, "diff-" + c.label);
  }
}

TEST(DiffView, FailuresLateResultsAndCopy) {
  // A failed load shows its description as plain text.
  DiffView failed("a", "b", []() -> tasks::Async<std::vector<DiffRow>> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // error then travels through the Async result, as that of a real load would, instead of
    // escaping from the call itself.
    throw VeltoError::invalidConfiguration("<b>big.bin</b> looks like a binary file, so it can't be compared as text.");
    co_return std::vector<DiffRow>{};
  });
  failed.show();
  ASSERT_TRUE(runUntil([&] { return failed.display() == DiffView::Display::error; }));
  EXPECT_EQ(failed.errorLabel()->text(), "<b>big.bin</b> looks like a binary file, so it can't be compared as text.");
  // With automatic format detection the tags in the message could be taken for markup and vanish
  // from the file name.
  EXPECT_EQ(failed.errorLabel()->textFormat(), Qt::PlainText);
  EXPECT_FALSE(failed.countLabel()->isVisible());
  screenshot(&failed, "diff-failed");

  // Done while loading closes the sheet; the result that comes later shows nothing and crashes nothing.
  bool finished = false;
  // Sets the flag on both ways out, normal end and cancellation, so the test doesn't depend on
  // which one closing the view causes. The rethrow lets the cancellation go on to whoever awaits
  // the task.
  auto slow = [&finished]() -> tasks::Async<std::vector<DiffRow>> {
    try {
      co_await tasks::sleepFor(200ms);
    } catch (const CancellationError&) {
      finished = true;
      throw;
    }
    finished = true;
    co_return std::vector<DiffRow>{};
  };
  {
    // Created on the heap so that it can be deleted while its load is still under way.
    auto* view = new DiffView("a", "b", slow);
    view->show();
    view->doneButton()->click();
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(view->display(), DiffView::Display::loading);
    delete view;
  }
  // The coroutine writes to a local variable of this test, so the test must not return before it
  // has ended.
  ASSERT_TRUE(runUntil([&] { return finished; }));
}

namespace {

// The point of `offset` in the text of one half of a row, found the way the
// user finds it: laid out with the row font at the half's text width.
QPoint pointIn(const DiffView& view, int rowIndex, bool right, const QString& text, int offset) {
  QListView* list = view.rowsView();
  const QRect rect = list->visualRect(list->model()->index(rowIndex, 0));
  // One pixel between the halves belongs to neither: a row 901 wide has halves of 450, and the
  // right one starts at 451. This must follow DiffView's own layout, or the clicks land on other
  // characters.
  const int half = (rect.width() - 1) / 2;
  const int left = (right ? half + 1 : 0) + DiffView::textInset;
  QTextLayout layout(text, DiffView::lineFont());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  // Only offsets on the first line are asked for, which wrapping does not move.
  layout.createLine().setLineWidth(1e6);
  layout.endLayout();
  const qreal x = layout.lineAt(0).cursorToX(offset);
  // The extra pixel moves the point off the boundary between two characters and into the one at
  // the offset.
  return {rect.left() + left + static_cast<int>(x) + 1, rect.top() + 1 + layout.lineAt(0).height() / 2};
}

}  // namespace

// Each row is as tall as its wrapped text needs, whatever the script; the
// text can be selected on one side and copied.
TEST(DiffView, RowsFitWideTextAndTextCopies) {
  using Kind = DiffRow::Kind;
  const std::string cjk = "\u6587\u4EF6\u540C\u6B65\u5DE5\u5177\u7684\u8BBE\u7F6E\u5DF2\u7ECF\u4FDD\u5B58";
  std::string longCjk;
  for (int i = 0; i < 9; ++i) longCjk += cjk;
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += "\U0001F600\U0001F680";
  const std::string kana = "\u30D5\u30A1\u30A4\u30EB\u3092\u4FDD\u5B58\u3057\u307E\u3057\u305F\u3002";
  std::string mixed = "title = \"";
  // Mixes Latin, kana, emoji and Hangul in one line, so that its height can't be worked out from a
  // single font. The selection below ends at offset 5, within the Latin start, where each
  // character is one QChar.
  for (int i = 0; i < 6; ++i) mixed += kana + " \U0001F4C1 " + "\uD55C\uAD6D\uC5B4 ";
  mixed += "\"";
  // Later steps address these rows by index: 0 for wrapping and selection, 1 for the side without
  // a line, 2 for the end of the drag, 4 for the empty last line. The 400 letters have no space to
  // break at, so they can only wrap inside the word.
  const std::vector<DiffRow> rows{
      row(Kind::changed, 1, "name = \"" + cjk + "\"", 1, "name = \"" + longCjk + "\""),
      row(Kind::rightOnly, std::nullopt, std::nullopt, 2, emoji),
      row(Kind::same, 2, mixed, 3, mixed),
      row(Kind::leftOnly, 3, std::string(400, 'x'), std::nullopt, std::nullopt),
      row(Kind::same, 4, "", 4, ""),
  };
  DiffView view("Current: strings.txt", "Incoming: strings.txt", rowsAfter(rows));
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(runUntil([&] { return view.display() == DiffView::Display::rows; }));
  QListView* list = view.rowsView();
  // The rows may be in the model before the list has placed them; a height on the last row shows
  // that the layout has reached the end.
  ASSERT_TRUE(runUntil([&] { return list->visualRect(list->model()->index(4, 0)).height() > 0; }));
  QApplication::processEvents();

  // The least height a text needs at a width: laid out wrapping anywhere, the
  // densest wrap there is, with the fonts that really draw each character
  // (emoji sequences in the emoji font).
  auto needed = [](const std::optional<std::string>& text, int width) {
    // A missing side is measured as empty text.
    QTextLayout layout(QString::fromStdString(text.value_or("")), DiffView::lineFont());
    layout.setFormats(emojiFormats(layout.text()));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    // createLine returns an invalid line once the text is used up, which ends the loop.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      height += line.height();
    }
    layout.endLayout();
    // Rounds up before adding two pixels, so 30.2 becomes 33 and a fraction of a pixel can't hide
    // a row that is too low.
    return static_cast<int>(std::ceil(height)) + 2;
  };
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    SCOPED_TRACE(i);
    const QRect rect = list->visualRect(list->model()->index(i, 0));
    const int half = (rect.width() - 1) / 2;
    const int leftWidth = half - DiffView::textInset - 6;
    // Taken from the row width rather than from half, because the right side gets the odd pixel: a
    // row 886 wide has 442 on the left and 443 on the right, before inset and margin.
    const int rightWidth = rect.width() - half - 1 - DiffView::textInset - 6;
    // A lower bound, not an exact height: the view may break lines less densely than this measure
    // does. Both sides are checked since the taller one sets the height.
    EXPECT_GE(rect.height(), needed(rows[i].left, leftWidth));
    EXPECT_GE(rect.height(), needed(rows[i].right, rightWidth));
  }
  const QRect cjkRow = list->visualRect(list->model()->index(0, 0));
  // The left text holds the 13 characters only once, so it is the right side with its 117 that
  // drives this height.
  EXPECT_GT(cjkRow.height(), 3 * QFontMetrics(DiffView::lineFont()).lineSpacing()) << "nine copies wrap";
  screenshot(&view, "diff-wide-characters");

  // A drag over part of the first left line selects it; Ctrl+C copies it.
  const QString first = QString::fromStdString("name = \"" + cjk + "\"");
  // The text starts with eight Latin characters, up to and including the quote, so offsets 8 to 12
  // cover exactly the first four Chinese ones, each a single QChar.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, pointIn(view, 0, false, first, 8));
  QTest::mouseMove(list->viewport(), pointIn(view, 0, false, first, 12));
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, pointIn(view, 0, false, first, 12));
  EXPECT_EQ(view.selectedText(), first.mid(8, 4));
  screenshot(&view, "diff-selection");
  // Emptied so that old content can't pass for the copy; the list needs the focus to receive the
  // key.
  QApplication::clipboard()->clear();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), first.mid(8, 4));

  // Down to the third row on the right side: the lines of that side only, whole in between.
  const QString mixedText = QString::fromStdString(mixed);
  QTest::mousePress(list->viewport(), Qt::LeftButton, {},
                    pointIn(view, 0, true, QString::fromStdString(rows[0].right.value()), 8));
  QTest::mouseMove(list->viewport(), pointIn(view, 2, true, mixedText, 5));
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, pointIn(view, 2, true, mixedText, 5));
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  // The first row is copied from offset 8 to its end, closing quote included, the second row
  // whole, and the third up to offset 5, which gives "title".
  EXPECT_EQ(QApplication::clipboard()->text(),
            QString::fromStdString(longCjk + "\"\n" + emoji + "\n") + mixedText.left(5));

  // Select All takes the side last clicked, missing lines left out.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pointIn(view, 0, false, first, 0));
  QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  // The second row has no left line and leaves no gap, while the empty last row does count: it is
  // why the text ends in a newline.
  EXPECT_EQ(QApplication::clipboard()->text(), first + "\n" + mixedText + "\n" + QString(400, 'x') + "\n");
}

TEST(CompareSummary, ShowsTheStoredComparisonAndSavesItsRootsAsASyncProfile) {
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "runs inside tests/servers/desktop-session.sh";
  SftpServer server;
  ServerFolder remote{server.root, server.owner, "summary"};
  ScratchDir local{"summary"};
  auto profile = server.profile("summary", local.str());
  // A comparison of the two roots, stored as a previous run left it.
  FolderComparison comparison(local.str(), remote.str());
  // Different and local-only entries both count as differing, which makes the 2 in the summary;
  // the unreadable one is counted apart and the equal one not at all.
  comparison.entries["a.txt"] = {ComparisonStatus::different, std::nullopt};
  comparison.entries["b.txt"] = {ComparisonStatus::localOnly, std::nullopt};
  comparison.entries["c.txt"] = {ComparisonStatus::unreadable, std::nullopt};
  comparison.entries["d.txt"] = {ComparisonStatus::same, std::nullopt};
  std::filesystem::create_directories(ComparisonStore::url(profile.id).parent_path());
  // Written before the session is created, so the bar can show a result though no comparison runs
  // in this test.
  writeFile(ComparisonStore::url(profile.id),
            Json{{"hashes", HashCache::toJson({})}, {"comparison", comparison.toJson()}}.dump());
  auto session = ConnectionSession::create(profile, server.password, connected(profile, server.password), remote.str());

  ScratchDir home("summary-home");
  Preferences preferences(home / "preferences.json");
  ScriptedAlerts alerts;
  // The connection and sync files lie in a fresh scratch folder, so the library starts without
  // this profile even though a session for it is open.
  AppModel model(alerts, preferences, home / "connections.json", home / "Sync");
  CompareSummary bar(model, session);
  bar.show();
  EXPECT_EQ(bar.summary()->text(), QString::fromUtf8("2 items differ \u00B7 1 couldn't be read"));
  EXPECT_EQ(bar.symbol(), "rectangle.on.rectangle.angled");

  bar.ignoreRulesButton()->click();
  EXPECT_TRUE(session->showsIgnoreRules());

  // No saved connection: the sync manager says so and opens nothing.
  bar.saveAsSyncProfileButton()->click();
  // The section changes even when no editor can open, so the user gets to see the message.
  EXPECT_EQ(model.section(), SidebarSection::sync);
  EXPECT_EQ(model.sync().progress(), "Add a connection first.");
  EXPECT_FALSE(model.sync().editing());

  // With the connection saved: the editor opens on the compared roots, whatever the panes show.
  auto task = tasks::spawn([&] { return model.library().save(profile, std::nullopt); });
  // The save runs as a task and must be done before the click, or the library would still lack the
  // connection.
  runUntilDone(task);
  // Moves the remote pane away from the compared root; a draft built from the pane would end in
  // /elsewhere.
  session->remote().navigate(remote.str() + "/elsewhere");
  bar.saveAsSyncProfileButton()->click();
  ASSERT_TRUE(model.sync().editing());
  const SyncProfile& draft = model.sync().editing()->profile;
  EXPECT_EQ(draft.name, "");
  EXPECT_EQ(draft.connectionID, profile.id);
  EXPECT_EQ(draft.localFolder, local.str());
  EXPECT_EQ(draft.remoteFolder, remote.str());
  // A new draft uploads, has no interval and doesn't watch its folder, so nothing in it asks for
  // automatic runs.
  EXPECT_EQ(draft.direction, SyncDirection::upload);
  EXPECT_EQ(draft.intervalMinutes, 0);
  EXPECT_FALSE(draft.watchesLocalFolder);
  session->close();
  // The path comes from the profile id alone and not from a scratch folder, so this file has to be
  // removed by hand.
  std::filesystem::remove(ComparisonStore::url(profile.id));
}
