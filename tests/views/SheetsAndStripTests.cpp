// What the user sees of sheets, the tab strip, the guided wizard and the editor's header, measured on screen:
// what a sheet covers, where its parts lie, which labels can be read, which parts overlap or are cut off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <cmath>
#include <set>
#include <stdexcept>

#include "TabHosts.h"
#include "ViewFixtures.h"
#include "ViewTestSupport.h"
#include "clients/LocalFileSystem.h"
#include "state/app/SyncManager.h"
#include "state/session/EditorDocument.h"
#include "state/stores/LoginItem.h"
#include "views/FolderChooser.h"
#include "views/RootView.h"
#include "views/WidgetKeyboardScreen.h"
#include "views/common/FocusRing.h"
#include "views/compare/DiffView.h"
#include "views/compare/IgnoreRulesView.h"
#include "views/editor/EditorView.h"
#include "views/library/CoachHighlight.h"
#include "views/library/ConnectionWizard.h"
#include "views/onboarding/OnboardingView.h"
#include "views/settings/SettingsView.h"
#include "views/sync/SyncProfileEditor.h"
#include "views/sync/SyncProfilesView.h"
#include "views/workspace/WorkspaceView.h"

using namespace velto;
using namespace velto::test;

namespace {

// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double contrast(QColor a, QColor b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The best contrast between any pixel of `area` and its most common colour (the background under the text).
double contrastIn(const QImage& image, QRect area) {
  area &= image.rect();
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  if (counts.empty()) return 1;
  QRgb background =
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  double best = 1;
  for (const auto& [colour, n] : counts) best = std::max(best, contrast(QColor(colour), QColor(background)));
  return best;
}

QImage grabOf(QWidget* widget) {
  QApplication::processEvents();
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRect rectIn(QWidget* widget, QWidget* ancestor) {
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

int grey(QRgb pixel) { return qGray(pixel); }

// A sheet opened over `window`: it sits in that window as one card, everything outside the card is dimmed,
// and nothing outside it takes a click. `before` is the window as it was before the sheet opened, and
// `under` the widgets it held then.
void expectCovers(QWidget* window, QDialog* sheet, const QImage& before, const std::vector<QPointer<QWidget>>& under,
                  const char* what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(sheet && sheet->isVisible());
  EXPECT_EQ(sheet->window(), window) << "the sheet is a card in its window, not a window of its own";
  const QRect card = rectIn(sheet, sheet->window());
  EXPECT_TRUE(window->rect().contains(card))
      << "card " << card.x() << "," << card.y() << " " << card.width() << "x" << card.height();
  const QImage after = grabOf(window);
  ASSERT_EQ(after.size(), before.size());
  int undimmed = 0;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x) {
      if (card.contains(x, y)) continue;
      if (grey(after.pixel(x, y)) > 0.75 * grey(before.pixel(x, y)) + 4) ++undimmed;
    }
  EXPECT_EQ(undimmed, 0) << "pixels outside the card that are not dimmed";
  // Clicks anywhere outside the card reach none of what lies under it.
  std::set<QWidget*> old;
  for (const auto& widget : under)
    if (widget) old.insert(widget);
  int reached = 0;
  for (int y = 5; y < window->height(); y += 23)
    for (int x = 5; x < window->width(); x += 23) {
      if (card.contains(x, y)) continue;
      if (QWidget* hit = window->childAt(x, y); hit && old.count(hit)) ++reached;
    }
  EXPECT_EQ(reached, 0) << "points outside the card where a click reaches the screen under the sheet";
}

std::vector<QPointer<QWidget>> widgetsOf(QWidget* window) {
  std::vector<QPointer<QWidget>> all;
  for (QWidget* widget : window->findChildren<QWidget*>()) all.emplace_back(widget);
  return all;
}

// The card stands out from the dimmed window: its edge is framed (a line unlike its fill) and shadowed
// (the dimmed backdrop just outside it is darker than further away).
void expectFramedAndShadowed(QWidget* window, QDialog* sheet) {
  const QImage image = grabOf(window);
  const QRect card = rectIn(sheet, window);
  const int x = card.center().x();
  const QRgb fill = image.pixel(x, card.bottom() - 3);
  const QRgb edge = image.pixel(x, card.bottom());
  EXPECT_GT(std::abs(grey(fill) - grey(edge)), 12) << "the card's bottom edge has no frame line";
  // (A shadow shows only over what is not black already.)
  const QRgb near = image.pixel(x, card.bottom() + 3), far = image.pixel(x, card.bottom() + 28);
  if (card.bottom() + 30 < image.height() && grey(far) > 40)
    EXPECT_LT(grey(near) + 3, grey(far)) << "no shadow under the card";
}

ConnectionProfile connectionNamed(const std::string& name) {
  return ConnectionProfile(name, ProtocolType::ftp, "127.0.0.1", 21, "user", false, "/", "");
}

}  // namespace

// The sync profile editor opens as one card over the sync screen: its buttons inside the card, the empty
// state under it dimmed and out of reach, Tab staying in the card; Escape closes it and gives the screen back.
TEST(Sheets, SyncEditorCoversTheSyncScreen) {
  ScratchDir dir("sheets-sync");
  Preferences preferences(dir / "preferences.json");
  ConnectionLibrary library(dir / "connections.json");
  library.setProfiles({connectionNamed("Work")});
  SyncManager manager(library, preferences, dir / "Sync");
  DialogFolderChooser chooser;
  SyncProfilesView view(manager, preferences, chooser);
  view.resize(900, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage before = grabOf(&view);
  const auto under = widgetsOf(&view);

  QTest::mouseClick(view.emptyStateButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return view.editorSheet() && view.editorSheet()->isVisible(); }));
  QDialog* sheet = view.editorSheet();
  ASSERT_NE(view.editor(), nullptr);
  expectCovers(&view, sheet, before, under, "sync editor");
  expectFramedAndShadowed(&view, sheet);
  const QRect card = rectIn(sheet, sheet->window());
  EXPECT_EQ(card.width(), 520);
  for (const char* name : {"cancel", "confirm", "choose", "name"}) {
    QWidget* part = view.editor()->findChild<QWidget*>(name);
    ASSERT_NE(part, nullptr) << name;
    EXPECT_TRUE(card.contains(rectIn(part, sheet->window()))) << name << " lies outside the card";
  }
  screenshot(&view, "sheet-sync-editor");
  // The Return key's monitor knows a sheet is up.
  QApplication::setActiveWindow(&view);
  EXPECT_TRUE(WidgetKeyboardScreen().isSheetActive());

  // Tab goes round the card's controls only.
  view.editor()->findChild<QWidget*>("name")->setFocus();
  for (int i = 0; i < 14; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(sheet->isAncestorOf(QApplication::focusWidget())) << "Tab left the sheet after " << i + 1;
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !view.editorSheet() && !manager.editing(); }));
  EXPECT_TRUE(view.emptyStateButton()->isEnabled());
  EXPECT_FALSE(WidgetKeyboardScreen().isSheetActive());
  QApplication::processEvents();
  EXPECT_EQ(view.childAt(rectIn(view.emptyStateButton(), &view).center()), view.emptyStateButton())
      << "the screen takes clicks again";
}

// The diff sheet and the wizard sheet are cards of the same kind; the diff's card leaves a margin of the
// dimmed window around it however large the window.
TEST(Sheets, DiffAndWizardSheetsAreFramedCards) {
  QWidget window;
  window.resize(1100, 720);
  auto* content = new QLabel("Files under the sheet", &window);
  content->setGeometry(window.rect());
  content->setAlignment(Qt::AlignCenter);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QImage before = grabOf(&window);
  auto under = widgetsOf(&window);
  auto* diff = new DiffView(
      "Current: a.txt", "Incoming: a.txt",
      []() -> tasks::Async<std::vector<DiffRow>> { co_return std::vector<DiffRow>{}; }, content);
  diff->open();
  ASSERT_TRUE(runUntil([&] { return diff->isVisible(); }));
  expectCovers(&window, diff, before, under, "diff");
  expectFramedAndShadowed(&window, diff);
  const QRect card = rectIn(diff, &window);
  EXPECT_GE(card.left(), 24);
  EXPECT_GE(card.top(), 24);
  EXPECT_LE(card.right(), window.width() - 24);
  EXPECT_LE(card.bottom(), window.height() - 24);
  EXPECT_TRUE(card.contains(rectIn(diff->doneButton(), &window)));
  screenshot(&window, "sheet-diff");
  // The card follows the window, and the window's shortcuts wait while it shows.
  window.resize(1200, 800);
  QApplication::processEvents();
  EXPECT_EQ(rectIn(diff, &window), window.rect().adjusted(36, 36, -36, -36));
  int fired = 0;
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), content);
  QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
  QApplication::setActiveWindow(&window);
  QTest::keyClick(diff->doneButton(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(fired, 0) << "a shortcut of the window under the sheet fired";
  diff->doneButton()->click();
  ASSERT_TRUE(runUntil([&] { return !diff->isVisible(); }));
  delete diff;
  QTest::keyClick(content, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(fired, 1) << "the window's shortcut does not work once the sheet is gone";

  // The ignore rules keep their own width and the height of their content, centred.
  {
    ScratchDir rulesDir("sheets-rules");
    Preferences preferences(rulesDir / "preferences.json");
    ConnectionProfile profile("Rules", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "", rulesDir.str());
    auto session =
        ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>(rulesDir.str()), rulesDir.str());
    auto* rules = new IgnoreRulesView(session, preferences, content);
    rules->open();
    ASSERT_TRUE(runUntil([&] { return rules->isVisible(); }));
    QApplication::processEvents();
    const QRect shown = rectIn(rules, &window);
    EXPECT_EQ(shown.width(), 480);
    EXPECT_EQ(shown.height(), rules->sizeHint().height());
    EXPECT_EQ(shown.center(), window.rect().center());
    screenshot(&window, "sheet-ignore-rules");
    delete rules;
  }

  TestApp app;
  RootView root(app.model);
  root.resize(1100, 720);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  before = grabOf(&root);
  under = widgetsOf(&root);
  app.model.setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt});
  ASSERT_TRUE(runUntil([&] { return root.wizardSheet() && root.wizardSheet()->isVisible(); }));
  expectCovers(&root, root.wizardSheet(), before, under, "wizard");
  expectFramedAndShadowed(&root, root.wizardSheet());
  const QRect wizard = rectIn(root.wizardSheet(), &root);
  EXPECT_EQ(wizard.size(), QSize(620, 500));
  EXPECT_EQ(wizard.center(), root.rect().center());
  screenshot(&root, "sheet-wizard");
  // The window that grows keeps the card in its middle.
  root.resize(1300, 800);
  QApplication::processEvents();
  EXPECT_EQ(rectIn(root.wizardSheet(), &root).center(), root.rect().center());
}

namespace {

struct FixedFolder : FolderChooser {
  std::optional<std::string> folder;
  std::optional<std::string> chooseFolder(QWidget*, const std::string&) override { return folder; }
};

// The guided wizard of the onboarding screen at its last step.
struct GuidedWizard {
  TestApp app;
  FixedFolder folders;
  OnboardingView view{app.model, folders, [] {}};
  ConnectionWizard* wizard = nullptr;
  GuidedWizard() {
    app.model.setOnboarding(OnboardingStage::wizard);
    view.resize(1100, 720);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    runUntil([&] { return view.wizard() && view.wizard()->isVisible(); });
    wizard = view.wizard();
    // A missing wizard or part fails the test here rather than crashing it at a step.
    if (!wizard || !wizard->card(ProtocolType::sftp) || !wizard->field("host") || !wizard->field("username") ||
        !wizard->field("password"))
      throw std::runtime_error("the guided wizard or one of its parts is missing");
  }
  void toFolderStep() {
    wizard->card(ProtocolType::sftp)->click();
    wizard->nextButton()->click();
    QTest::keyClicks(wizard->field("host"), "127.0.0.1");
    QTest::keyClicks(wizard->field("username"), "user");
    QTest::keyClicks(wizard->field("password"), "secret");
    wizard->nextButton()->click();
    QApplication::processEvents();
  }
};

// Every label of the wizard on its dark card reads with at least the contrast that body text needs.
// The root view's new-connection sheet is the wizard, whose folder chooser
// answers with `folders`.
void useWizardChoosing(RootView& root, FolderChooser& folders) {
  root.setWizardContent([&folders](AppModel& model, const WizardRequest&, std::function<void()> dismiss) {
    ConnectionWizard::Options options;
    options.dismiss = std::move(dismiss);
    return new ConnectionWizard(model, std::move(options), folders);
  });
}

void expectReadable(QWidget* host, ConnectionWizard* wizard, const char* step) {
  const QImage image = grabOf(host);
  for (QLabel* label : wizard->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(host) || (label->text().isEmpty() && label->pixmap().isNull())) continue;
    const QRect area = rectIn(label, host).intersected(rectIn(wizard, host));
    if (area.isEmpty()) continue;
    const double needed = label->text().isEmpty() ? 3.0 : 4.5;
    EXPECT_GE(contrastIn(image, area), needed)
        << step << ": \"" << label->text().toStdString() << "\" (" << label->objectName().toStdString() << ")";
  }
}

}  // namespace

TEST(GuidedWizard, EveryLabelReadsOnTheDarkCard) {
  GuidedWizard guided;
  expectReadable(&guided.view, guided.wizard, "protocol step");
  guided.wizard->card(ProtocolType::sftp)->click();
  guided.wizard->nextButton()->click();
  expectReadable(&guided.view, guided.wizard, "details step");
  QTest::keyClicks(guided.wizard->field("host"), "127.0.0.1");
  QTest::keyClicks(guided.wizard->field("username"), "user");
  QTest::keyClicks(guided.wizard->field("password"), "secret");
  guided.wizard->nextButton()->click();
  expectReadable(&guided.view, guided.wizard, "folder step, none chosen");
  // The folder's symbol and path are read against the card like the title.
  QLabel* path = guided.wizard->folderLabel();
  const QImage none = grabOf(&guided.view);
  EXPECT_GE(contrastIn(none, rectIn(path, &guided.view)), 4.5) << "\"No folder chosen\"";
  guided.folders.folder = "/home/user/Sites/example";
  guided.wizard->chooseFolderButton()->click();
  expectReadable(&guided.view, guided.wizard, "folder step, chosen");
  screenshot(&guided.view, "guided-folder-step");
}

// The hint bubbles of the guided wizard lie whole inside the card, beside or under the control they name.
TEST(GuidedWizard, HintsStayInsideTheCard) {
  GuidedWizard guided;
  auto expectInside = [&](const char* hint) {
    QApplication::processEvents();
    QLabel* bubble = guided.wizard->highlight()->hintBubble();
    ASSERT_TRUE(bubble->isVisible()) << hint;
    EXPECT_EQ(bubble->text(), hint);
    const QRect card = rectIn(guided.view.wizardPanel(), &guided.view);
    const QRect shown = rectIn(bubble, &guided.view);
    EXPECT_TRUE(card.contains(shown)) << hint << ": bubble " << shown.left() << ".." << shown.right() << ", card "
                                      << card.left() << ".." << card.right();
    // Nothing of it is clipped by the widget it sits in.
    EXPECT_EQ(bubble->visibleRegion().boundingRect(), bubble->rect()) << hint;
    EXPECT_GE(bubble->contentsRect().width(), bubble->fontMetrics().horizontalAdvance(bubble->text())) << hint;
  };
  expectInside("Start here: pick your connection type");
  guided.toFolderStep();
  expectInside("Pick the folder on your computer");
  screenshot(&guided.view, "guided-folder-hint");
}

// The header's location symbol and the path beside it do not overlap, for a local and a server file.
TEST(EditorView, HeaderSymbolStandsClearOfThePath) {
  ScratchDir dir("editor-header");
  writeFile(dir / "index.html", "<p>hello</p>\n");
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "server file" : "local file");
    auto pane = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(dir.str()), remote,
                                           remote ? "Server" : "Local", dir.str());
    auto task = tasks::spawn([pane]() { return pane->reload(); });
    runUntilDone(task);
    const FileItem* item = itemNamed(*pane, "index.html");
    ASSERT_NE(item, nullptr);
    auto document = std::make_shared<EditorDocument>(*item, pane, std::make_shared<FakeAlerts>());
    EditorView view(document);
    view.resize(700, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QApplication::processEvents();
    auto* symbol = view.findChild<QLabel*>(remote ? "server.rack" : "laptopcomputer");
    ASSERT_NE(symbol, nullptr);
    ASSERT_FALSE(symbol->pixmap().isNull()) << "the symbol draws nothing";
    QLabel* path = view.pathLabel();
    // Where each is drawn: the symbol's pixmap as its label aligns it, the path's text from its left edge.
    const QSize pix = symbol->pixmap().deviceIndependentSize().toSize();
    const QRect symbolRect = QStyle::alignedRect(Qt::LeftToRight, symbol->alignment(), pix, symbol->contentsRect())
                                 .translated(symbol->mapTo(&view, QPoint(0, 0)));
    const QRect textRect =
        QStyle::alignedRect(Qt::LeftToRight, path->alignment(),
                            QSize(path->fontMetrics().horizontalAdvance(path->text()), path->fontMetrics().height()),
                            path->contentsRect())
            .translated(path->mapTo(&view, QPoint(0, 0)));
    EXPECT_FALSE(symbolRect.intersects(textRect))
        << "symbol " << symbolRect.left() << ".." << symbolRect.right() << ", text from " << textRect.left();
    EXPECT_GE(textRect.left() - symbolRect.right(), 4) << "the path starts right on the symbol";
    EXPECT_GT(symbolRect.width(), 8);
    screenshot(&view, remote ? "editor-header-server" : "editor-header-local");
  }
}

namespace {

std::shared_ptr<ConnectionSession> tabOver(const ScratchDir& dir, int n) {
  ConnectionProfile profile("Server number " + std::to_string(n), ProtocolType::sftp, "127.0.0.1", 22, "user", false,
                            "", dir.str());
  return ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>(dir.str()), dir.str());
}

QRect visibleInStrip(WorkspaceView& view, QWidget* capsule) {
  return rectIn(capsule, view.strip()->viewport()).intersected(view.strip()->viewport()->rect());
}

void wheel(QWidget* target, QPoint angle) {
  const QPoint at = target->rect().center();
  QWheelEvent event(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(target, &event);
}

}  // namespace

// Twelve tabs in a window too narrow for them: the selected tab is scrolled into view whenever it changes,
// a vertical wheel scrolls the strip sideways, and "New Connection" stays within reach at every position.
TEST(WorkspaceView, CrowdedStripScrollsToTheSelectedTabAndKeepsNewConnection) {
  TestApp app;
  ScratchDir dir("strip");
  std::vector<WorkspaceTab> tabs;
  for (int i = 1; i <= 12; ++i) tabs.push_back(WorkspaceTab::connection(tabOver(dir, i)));
  app.model.setTabs(tabs);
  WorkspaceView view(app.model);
  view.resize(1000, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  auto expectReachable = [&](const char* when) {
    QApplication::processEvents();
    QToolButton* add = view.newConnectionButton();
    ASSERT_TRUE(add->isVisible()) << when;
    const QRect shown = rectIn(add, &view);
    EXPECT_TRUE(view.rect().contains(shown)) << when << ": New Connection at x = " << shown.x();
    EXPECT_EQ(add->visibleRegion().boundingRect(), add->rect()) << when << ": New Connection is cut off";
  };
  auto expectSelectedShown = [&](int index, const char* when) {
    QApplication::processEvents();
    TabCapsule* capsule = view.capsules()[index];
    EXPECT_TRUE(capsule->isSelected());
    EXPECT_EQ(visibleInStrip(view, capsule), rectIn(capsule, view.strip()->viewport()))
        << when << ": the selected tab is not whole in the strip";
  };

  app.model.setSelectedTab(tabs[11].id());
  expectSelectedShown(11, "last selected");
  expectReachable("last selected");
  screenshot(&view, "strip-12-last");
  app.model.setSelectedTab(tabs[0].id());
  expectSelectedShown(0, "first selected");
  expectReachable("first selected");
  app.model.setSelectedTab(tabs[6].id());
  expectSelectedShown(6, "middle selected");

  // A new connection's tab, added at the end and selected, comes into view.
  auto added = WorkspaceTab::connection(tabOver(dir, 13));
  tabs.push_back(added);
  app.model.setTabs(tabs);
  app.model.setSelectedTab(added.id());
  expectSelectedShown(12, "new tab");
  expectReachable("new tab");

  // A plain mouse wheel (vertical turns only) moves the strip both ways.
  QScrollBar* bar = view.strip()->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);
  wheel(view.strip()->viewport(), QPoint(0, -120));
  EXPECT_GT(bar->value(), 0) << "wheel down does not move the strip";
  const int moved = bar->value();
  wheel(view.strip()->viewport(), QPoint(0, 120));
  EXPECT_LT(bar->value(), moved) << "wheel up does not move it back";
  // The wheel over a tab moves the strip too.
  bar->setValue(0);
  wheel(view.capsules()[0], QPoint(0, -120));
  EXPECT_GT(bar->value(), 0) << "wheel over a tab does not move the strip";
  expectReachable("after the wheel");
}

// The folder chooser opens in the folder the field holds, else in the home folder.
TEST(FolderChooser, StartsInTheFieldsFolderElseHome) {
  ScratchDir dir("chooser");
  std::filesystem::create_directories(dir / "Photos");
  struct Case {
    std::string field;
    QString expected;
  };
  const std::vector<Case> cases = {
      {(dir / "Photos").string(), QString::fromStdString((dir / "Photos").string())},
      {"", QDir::homePath()},
      {(dir / "gone").string(), QDir::homePath()},
  };
  Preferences preferences(dir / "preferences.json");
  ConnectionLibrary library(dir / "connections.json");
  library.setProfiles({connectionNamed("Work")});
  SyncManager manager(library, preferences, dir / "Sync");
  DialogFolderChooser chooser;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    SyncProfile profile("", library.profiles()[0].id, c.field, "/remote", SyncDirection::upload, "", 0, false);
    SyncProfileEditor editor(manager, preferences, chooser, profile, true);
    editor.show();
    QString opened;
    QTimer::singleShot(0, [&] {
      runUntil([&] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        opened = dialog->directory().absolutePath();
        dialog->reject();
      }
    });
    ASSERT_NE(editor.findChild<QPushButton*>("choose"), nullptr);
    editor.findChild<QPushButton*>("choose")->click();
    EXPECT_EQ(opened.toStdString(), c.expected.toStdString());
    EXPECT_EQ(editor.profile().localFolder, c.field) << "a cancelled choice keeps the folder";
  }
}

namespace {

// A pixel of the accent colour (the palette's highlight, blue here), as a focus ring draws it.
bool accentPixel(QRgb pixel) {
  const QColor c(pixel);
  return c.blueF() - c.redF() > 0.2 && c.hsvSaturationF() > 0.3;
}

QString describe(QWidget* widget) {
  QString text = widget->metaObject()->className();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) text += " \"" + button->text() + "\"";
  if (!widget->objectName().isEmpty()) text += " " + widget->objectName();
  return text;
}

// Presses Tab `presses` times from the focused control of `window` and checks, each time, that the control that
// takes the focus gains accent pixels around or on it that it did not show before.
void expectEveryTabShowsTheFocus(QWidget* window, int presses, const char* what) {
  SCOPED_TRACE(what);
  for (int i = 0; i < presses; ++i) {
    QWidget* from = QApplication::focusWidget();
    ASSERT_NE(from, nullptr) << "nothing has the focus";
    const QImage before = grabOf(window);
    QTest::keyClick(from, Qt::Key_Tab);
    QWidget* to = QApplication::focusWidget();
    ASSERT_NE(to, nullptr);
    if (to == from) continue;
    const QImage after = grabOf(window);
    const QRect area = rectIn(to, window).adjusted(-4, -4, 4, 4).intersected(after.rect());
    int gained = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (accentPixel(after.pixel(x, y)) && !accentPixel(before.pixel(x, y))) ++gained;
    EXPECT_GE(gained, 20) << "Tab " << i + 1 << " to " << describe(to).toStdString() << " shows no focus";
  }
}

void activate(QWidget* window) {
  window->activateWindow();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

}  // namespace

// Tab through the wizard's pages, the ignore rules and the sync editor: whatever takes the focus shows a ring in
// the accent colour, on the light sheets and on the dark welcome card.
TEST(FocusRing, EveryTabStopOfTheSheetsShowsTheFocus) {
  static const bool styled = [] {
    QApplication::setStyle(focus_ring::makeStyle());
    return true;
  }();
  ASSERT_TRUE(styled);
  TestApp app;
  FixedFolder folders;
  RootView root(app.model);
  useWizardChoosing(root, folders);
  root.resize(1100, 720);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  activate(&root);
  app.model.setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt});
  ASSERT_TRUE(runUntil([&] { return root.wizardSheet() && root.wizardSheet()->isVisible(); }));
  auto* wizard = root.wizardSheet()->findChild<ConnectionWizard*>();
  ASSERT_NE(wizard, nullptr);
  expectEveryTabShowsTheFocus(&root, 8, "wizard, protocol cards");
  screenshot(&root, "focus-wizard-cards");
  wizard->card(ProtocolType::ftp)->click();
  wizard->nextButton()->click();
  QTest::keyClicks(wizard->field("host"), "127.0.0.1");
  expectEveryTabShowsTheFocus(&root, 10, "wizard, server details");
  screenshot(&root, "focus-wizard-details");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !root.wizardSheet() || !root.wizardSheet()->isVisible(); }));

  ScratchDir dir("focus-sheets");
  Preferences preferences(dir / "preferences.json");
  ConnectionProfile profile("Rules", ProtocolType::sftp, "127.0.0.1", 22, "user", false, "", dir.str());
  auto session = ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>(dir.str()), dir.str());
  auto* rules = new IgnoreRulesView(session, preferences, &root);
  rules->open();
  ASSERT_TRUE(runUntil([&] { return rules->isVisible(); }));
  expectEveryTabShowsTheFocus(&root, 5, "ignore rules");
  screenshot(&root, "focus-ignore-rules");
  delete rules;

  Preferences syncPreferences(dir / "sync-preferences.json");
  ConnectionLibrary library(dir / "connections.json");
  library.setProfiles({connectionNamed("Work")});
  SyncManager manager(library, syncPreferences, dir / "Sync");
  DialogFolderChooser chooser;
  SyncProfilesView syncView(manager, syncPreferences, chooser);
  syncView.resize(900, 600);
  syncView.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&syncView));
  activate(&syncView);
  QTest::mouseClick(syncView.emptyStateButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return syncView.editorSheet() && syncView.editorSheet()->isVisible(); }));
  expectEveryTabShowsTheFocus(&syncView, 10, "sync editor");
  screenshot(&syncView, "focus-sync-editor");

  GuidedWizard guided;
  activate(&guided.view);
  guided.wizard->card(ProtocolType::sftp)->setFocus(Qt::TabFocusReason);
  expectEveryTabShowsTheFocus(&guided.view, 7, "guided wizard on the dark card");
  screenshot(&guided.view, "focus-guided-cards");

  LoginItem loginItem(dir / "autostart/VeltoFTP.desktop", "/opt/VeltoFTP/VeltoFTP");
  SettingsView settings(preferences, loginItem);
  settings.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
  activate(&settings);
  settings.paneButton(SettingsView::Pane::general)->setFocus(Qt::TabFocusReason);
  expectEveryTabShowsTheFocus(&settings, 10, "settings");
  screenshot(&settings, "focus-settings");
}

namespace {

void useFocusRingStyle() {
  static const bool styled = [] {
    QApplication::setStyle(focus_ring::makeStyle());
    return true;
  }();
  ASSERT_TRUE(styled);
}

// How thick the ring is that `after` gained over `before` around `widget` (in `window`): the run of pixels that
// took on the accent colour, from the outside in, across the left edge at mid height and across the top edge at
// mid width; the thinner of the two, 0 where none did.
int ringThickness(const QImage& before, const QImage& after, QWidget* widget, QWidget* window) {
  const QRect area = rectIn(widget, window).adjusted(-6, -6, 6, 6).intersected(after.rect());
  auto gained = [&](int x, int y) { return accentPixel(after.pixel(x, y)) && !accentPixel(before.pixel(x, y)); };
  auto run = [&](QPoint from, QPoint step, int length) {
    int i = 0;
    QPoint at = from;
    for (; i < length && !gained(at.x(), at.y()); ++i) at += step;
    int n = 0;
    for (; i < length && gained(at.x(), at.y()); ++i, at += step) ++n;
    return n;
  };
  const int across = run(QPoint(area.left(), area.center().y()), QPoint(1, 0), area.width() / 2);
  const int down = run(QPoint(area.center().x(), area.top()), QPoint(0, 1), area.height() / 2);
  return std::min(across, down);
}

}  // namespace

// The controls that showed nothing, or a thin line, when they had the focus show the same 2-point ring as the
// others: the welcome screen's button once it shows, the wizard's first protocol card as the sheet opens on it,
// a text field, and the rows of the diff sheet reached with Tab (the focused state against the same screen with
// the focus elsewhere).
TEST(FocusRing, TheWelcomeButtonTheFirstCardTextFieldsAndTheDiffRowsShowTheRing) {
  useFocusRingStyle();
  auto expectRing = [](const QImage& before, const QImage& after, QWidget* widget, QWidget* window, const char* what) {
    const int thickness = ringThickness(before, after, widget, window);
    EXPECT_GE(thickness, 2) << what << ": a ring " << thickness << " pixels thick";
    EXPECT_LE(thickness, 3) << what;
  };

  {
    TestApp app;
    FixedFolder folders;
    app.model.setOnboarding(OnboardingStage::welcome);
    OnboardingView view(app.model, folders, [] {});
    view.resize(1100, 720);
    view.show();
    activate(&view);
    QPushButton* start = view.startButton();
    ASSERT_TRUE(runUntil([&] {
      auto* fade = qobject_cast<QGraphicsOpacityEffect*>(start->graphicsEffect());
      return !fade || fade->opacity() >= 1.0;
    })) << "the welcome's button never shows";
    QApplication::processEvents();
    ASSERT_TRUE(start->hasFocus()) << "the welcome's button does not take the keys";
    const QImage focused = grabOf(&view);
    screenshot(&view, "focus-welcome-button");
    start->clearFocus();
    expectRing(grabOf(&view), focused, start, &view, "the welcome's button");
    start->setFocus(Qt::TabFocusReason);
    QTest::keyClick(start, Qt::Key_Tab);
    EXPECT_TRUE(start->hasFocus()) << "Tab leaves the only control of the welcome";
  }

  TestApp app;
  FixedFolder folders;
  RootView root(app.model);
  useWizardChoosing(root, folders);
  root.resize(1100, 720);
  root.show();
  activate(&root);
  app.model.setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt});
  ASSERT_TRUE(runUntil([&] { return root.wizardSheet() && root.wizardSheet()->isVisible(); }));
  auto* wizard = root.wizardSheet()->findChild<ConnectionWizard*>();
  ASSERT_NE(wizard, nullptr);
  QWidget* first = wizard->card(ProtocolType::ftp);
  ASSERT_EQ(QApplication::focusWidget(), first) << "the wizard opens on its first card";
  QImage focused = grabOf(&root);
  screenshot(&root, "focus-wizard-first-card");
  first->clearFocus();
  expectRing(grabOf(&root), focused, first, &root, "the first protocol card");

  wizard->card(ProtocolType::ftp)->click();
  wizard->nextButton()->click();
  QLineEdit* host = wizard->field("host");
  ASSERT_TRUE(runUntil([&] { return host->hasFocus(); }));
  focused = grabOf(&root);
  screenshot(&root, "focus-wizard-text-field");
  host->clearFocus();
  expectRing(grabOf(&root), focused, host, &root, "a text field");
  QTest::keyClick(wizard, Qt::Key_Escape);
  ASSERT_TRUE(runUntil([&] { return !root.wizardSheet() || !root.wizardSheet()->isVisible(); }));

  std::vector<DiffRow> rows;
  for (int64_t i = 0; i < 40; ++i)
    rows.push_back(DiffRow{i, i % 7 ? DiffRow::Kind::same : DiffRow::Kind::changed, i + 1, "line " + std::to_string(i),
                           i + 1, "line " + std::to_string(i) + (i % 7 ? "" : " changed")});
  auto* diff = new DiffView(
      "Current: a.txt", "Incoming: a.txt", [rows]() -> tasks::Async<std::vector<DiffRow>> { co_return rows; }, &root);
  diff->open();
  ASSERT_TRUE(runUntil([&] { return diff->isVisible() && diff->display() == DiffView::Display::rows; }));
  QApplication::processEvents();
  diff->doneButton()->setFocus(Qt::TabFocusReason);
  const QImage onDone = grabOf(&root);
  QTest::keyClick(diff->doneButton(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), diff->rowsView()) << "Tab does not reach the rows";
  const QImage onRows = grabOf(&root);
  screenshot(&root, "focus-diff-rows");
  expectRing(onDone, onRows, diff->rowsView(), &root, "the diff's rows");
  // Scrolled, the rows move under the ring, which stays on the edge: no piece of it goes along with them.
  QTest::keyClick(diff->rowsView(), Qt::Key_PageDown);
  QTest::keyClick(diff->rowsView(), Qt::Key_Down);
  const QImage scrolled = grabOf(&root);
  const QRect inside = rectIn(diff->rowsView()->viewport(), &root).adjusted(4, 4, -4, -4);
  int stray = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) stray += accentPixel(scrolled.pixel(x, y));
  EXPECT_EQ(stray, 0) << "accent pixels among the scrolled rows";
  EXPECT_GE(ringThickness(onDone, scrolled, diff->rowsView(), &root), 2);
  QTest::keyClick(diff->rowsView(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), diff->doneButton());
  expectRing(onRows, grabOf(&root), diff->doneButton(), &root, "\"Done\"");
  delete diff;
}

// The guided wizard's server details: typing goes to the server address at once, the outline around it
// leaves "Port" whole, and "Next" is drawn in the accent colour, as is "Connect" on the last page.
TEST(GuidedWizard, ServerDetailsTakeTheKeyboardAndTheOutlineClearsPort) {
  GuidedWizard guided;
  activate(&guided.view);
  ConnectionWizard* wizard = guided.wizard;
  wizard->card(ProtocolType::sftp)->click();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(wizard->state().page, 1);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), wizard->field("host")) << "no field takes what is typed";
  QTest::keyClicks(QApplication::focusWidget(), "example.org");
  EXPECT_EQ(wizard->field("host")->text(), "example.org");
  EXPECT_EQ(QApplication::focusWidget(), wizard->field("host"));

  QTest::keyClick(wizard->field("host"), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(wizard->field("host"), Qt::Key_Delete);
  QApplication::processEvents();
  ASSERT_EQ(wizard->state().coachStep(), 1);
  auto* port = wizard->findChild<QLabel*>("portLabel");
  ASSERT_NE(port, nullptr);
  // The outline: 5 beyond the field, 2.5 wide.
  const QRect outline = rectIn(wizard->field("host"), &guided.view).adjusted(-7, -7, 7, 7);
  const QRect label = rectIn(port, &guided.view);
  const int text = QStyle::alignedRect(Qt::LeftToRight, port->alignment(),
                                       QSize(port->fontMetrics().horizontalAdvance(port->text()), 1), port->rect())
                       .translated(label.topLeft())
                       .left();
  EXPECT_LT(outline.right(), text) << "the outline ends at x " << outline.right() << ", \"Port\" starts at " << text;
  screenshot(&guided.view, "guided-details-focus");

  auto expectProminent = [&](QPushButton* button, const char* name) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name;
    const QImage image = grabOf(&guided.view);
    const QRect face = rectIn(button, &guided.view).adjusted(4, 4, -4, -4);
    int accent = 0;
    for (int y = face.top(); y <= face.bottom(); ++y)
      for (int x = face.left(); x <= face.right(); ++x) accent += accentPixel(image.pixel(x, y));
    EXPECT_GT(accent, face.width() * face.height() / 2) << name << " is not drawn in the accent colour";
  };
  QTest::keyClicks(wizard->field("host"), "127.0.0.1");
  QTest::keyClicks(wizard->field("username"), "user");
  expectProminent(wizard->nextButton(), "Next");
  QTest::keyClicks(wizard->field("password"), "secret");
  wizard->nextButton()->click();
  guided.folders.folder = "/home/user/Sites";
  wizard->chooseFolderButton()->click();
  QApplication::processEvents();
  expectProminent(wizard->connectButton(), "Connect");
  screenshot(&guided.view, "guided-connect-prominent");
}

// Ctrl+Tab and Ctrl+Page Down walk through all twelve tabs and round, Ctrl+Shift+Tab and Ctrl+Page Up back,
// wherever the focus is; the selected tab is in view after every step, and the arrow keys never scroll it out.
TEST(WorkspaceView, KeyboardReachesEveryTabAndKeepsItInView) {
  TestApp app;
  ScratchDir dir("strip-keys");
  std::vector<WorkspaceTab> tabs;
  for (int i = 1; i <= 12; ++i) tabs.push_back(WorkspaceTab::connection(tabOver(dir, i)));
  app.model.setTabs(tabs);
  app.model.setSelectedTab(tabs[0].id());
  WorkspaceView view(app.model);
  view.resize(1000, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  activate(&view);

  auto selectedIndex = [&] {
    for (size_t i = 0; i < tabs.size(); ++i)
      if (app.model.selectedTab() == tabs[i].id()) return static_cast<int>(i);
    return -1;
  };
  auto expectShown = [&](const std::string& when) {
    QApplication::processEvents();
    const int index = selectedIndex();
    ASSERT_GE(index, 0) << when;
    TabCapsule* capsule = view.capsules()[index];
    EXPECT_EQ(visibleInStrip(view, capsule), rectIn(capsule, view.strip()->viewport()))
        << when << ": tab " << index + 1 << " is not whole in view";
  };
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &view;
    QTest::keyClick(target, key, modifiers);
  };
  struct Walk {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int step;
    const char* name;
  };
  for (const Walk& walk : {Walk{Qt::Key_Tab, Qt::ControlModifier, 1, "Ctrl+Tab"},
                           Walk{Qt::Key_PageDown, Qt::ControlModifier, 1, "Ctrl+Page Down"},
                           Walk{Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1, "Ctrl+Shift+Tab"},
                           Walk{Qt::Key_PageUp, Qt::ControlModifier, -1, "Ctrl+Page Up"}}) {
    std::set<int> reached;
    for (int i = 0; i < 12; ++i) {
      const int from = selectedIndex();
      press(walk.key, walk.modifiers);
      ASSERT_EQ(selectedIndex(), (from + walk.step + 12) % 12) << walk.name << " step " << i + 1;
      reached.insert(selectedIndex());
      expectShown(std::string(walk.name) + " step " + std::to_string(i + 1));
    }
    EXPECT_EQ(reached.size(), 12u) << walk.name;
  }

  // The arrow keys, wherever Tab takes the focus in the window, leave the selected tab in view.
  app.model.setSelectedTab(tabs[11].id());
  expectShown("last tab");
  for (int stop = 0; stop < 12; ++stop) {
    press(Qt::Key_Tab, Qt::NoModifier);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Left, Qt::Key_Left, Qt::Key_Home, Qt::Key_Right})
      press(key, Qt::NoModifier);
    expectShown("arrow keys at focus stop " + std::to_string(stop + 1));
  }
  EXPECT_NE(QApplication::focusWidget(), view.strip()) << "the strip itself takes the focus";
}
