/*
 * Exercises the main view against a real model, in both directions: clicks and keys must change
 * the model, and changes to the model must show in the view. Sections, the alert, the wizard sheet
 * and the onboarding overlay are each opened through the model and ended from either side. Screens
 * are plugged in as factories, so simple labels stand in for the real ones and reveal when they
 * are built. Widgets that are deleted through the event loop are held in a QPointer and awaited
 * until it turns null. The last test stands apart and checks that symbol names lead to icons that
 * draw something.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "state/app/AppModel.h"
#include "state/stores/Preferences.h"
#include "views/Icons.h"
#include "views/MessageBoxPresenter.h"
#include "views/RootView.h"

using namespace velto;
using velto::test::runUntil;
using velto::test::ScratchDir;

namespace {

// A model over files of the test's own, with the welcome already seen unless
// asked otherwise.
struct Fixture {
  // The preference is stored before the model is built, because the welcome is already up once
  // construction ends when it hasn't been seen.
  explicit Fixture(bool seenWelcome = true) : preferences(dir / "preferences.json") {
    preferences.setBool(PreferenceKey::hasSeenWelcome, seenWelcome);
    model = std::make_unique<AppModel>(alerts, preferences, dir / "connections.json", dir / "Sync");
    window.resize(1000, 700);
    root = new RootView(*model, &window);
    // The window has no layout, so the view has to be given its size by hand.
    root->resize(window.size());
    window.show();
  }
  // The view holds a reference to the model, so it goes first. Deleting it also takes it out of
  // the window's children, which keeps the window from deleting it a second time.
  ~Fixture() {
    delete root;
    model.reset();
  }

  // The order of these members matters: preferences is initialised from a path in dir, and the
  // model is handed alerts and preferences by reference.
  ScratchDir dir{"root"};
  MessageBoxPresenter alerts;
  Preferences preferences;
  std::unique_ptr<AppModel> model;
  QWidget window;
  RootView* root = nullptr;
};

// Identifies the current screen by the first label found in it. A screen without a label gives an
// empty string.
QString screenText(RootView& root) {
  auto* label = root.screen()->findChild<QLabel*>();
  return label ? label->text() : QString();
}

// A missing label fails the test here rather than crashing it at the caller.
QLabel* informativeLabel(QMessageBox* box) {
  // This is the object name Qt itself gives the label, as QMessageBox has no accessor for the
  // widget.
  if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel")) return label;
  throw std::runtime_error("the alert has no informative text label");
}

// The tests tell profiles apart by name; the host is just a filler and nothing connects to it.
ConnectionProfile profileNamed(const std::string& name) {
  ConnectionProfile profile;
  profile.id = Uuid();
  profile.name = name;
  profile.host = "127.0.0.1";
  return profile;
}

}  // namespace

TEST(RootView, SidebarRowsAndTheSectionsScreens) {
  // Comes before the fixture so that the theme is in place when the sidebar makes its row icons.
  icons::install();
  Fixture f;
  QListWidget* sidebar = f.root->sidebar();
  ASSERT_EQ(sidebar->count(), 3);
  const QString titles[] = {"File Viewer", "Connections", "Sync"};
  // Indexed by row together with titles, so both arrays must follow the sidebar's order.
  const SidebarSection sections[] = {SidebarSection::files, SidebarSection::connections, SidebarSection::sync};
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(sidebar->item(row)->text(), titles[row]);
    // Every row's icon comes from the installed theme, not a blank one.
    EXPECT_FALSE(sidebar->item(row)->icon().pixmap(18).isNull()) << titles[row].toStdString();
  }
  EXPECT_EQ(sidebar->currentRow(), 0);
  EXPECT_EQ(screenText(*f.root), "File Viewer");  // the placeholder until the workspace exists
  // Dragging the divider stops at a sidebar of 170 and of 240.
  auto* splitter = f.root->findChild<QSplitter*>();
  ASSERT_NE(splitter, nullptr);
  QWidget* pane = splitter->widget(0);
  // Both drags go far past a limit. From the 170 left by the first one, moving right by 400 would
  // give 570, and the pane has to stop at 240.
  for (auto [dx, width] : {std::pair{-300, 170}, std::pair{400, 240}}) {
    // Handle 1 lies between the first and second widget; a splitter's handle 0 stays hidden.
    QSplitterHandle* handle = splitter->handle(1);
    QPoint middle = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, middle);
    QTest::mouseMove(handle, middle + QPoint(dx, 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(dx, 0));
    EXPECT_EQ(pane->width(), width);
  }

  // A screen plugged in is built anew each time its section is chosen.
  int built = 0;
  f.root->setScreen(SidebarSection::connections, [&](AppModel&) {
    ++built;
    auto* screen = new QWidget;
    new QLabel("library", screen);
    return screen;
  });
  // Going to row 2 in between leaves the connections section, so returning to row 1 is a fresh
  // choice. The factory runs on the first and third click, hence the 2 below.
  for (int row : {1, 2, 1}) {
    // The rectangle is in the viewport's coordinates, so the click goes to the viewport and not to
    // the list itself.
    QRect rect = sidebar->visualItemRect(sidebar->item(row));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(f.model->section(), sections[row]);
    EXPECT_EQ(sidebar->currentRow(), row);
  }
  EXPECT_EQ(built, 2);
  EXPECT_EQ(screenText(*f.root), "library");

  // The model switches the section; the sidebar follows.
  f.model->setSection(SidebarSection::sync);
  // No event loop runs in between: the sidebar and the screen must have followed by the time
  // setSection returns.
  EXPECT_EQ(sidebar->currentRow(), 2);
  EXPECT_EQ(screenText(*f.root), "Sync");
  // A click that would leave no row selected keeps the section.
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    sidebar->visualItemRect(sidebar->item(2)).center());
  // Control-click on the selected row normally deselects it, which would leave the sidebar without
  // a section to show.
  EXPECT_EQ(sidebar->selectedItems().size(), 1);
  EXPECT_EQ(f.model->section(), SidebarSection::sync);
}

TEST(RootView, AlertShowsTheMessageVerbatimAndAgainAfterDismissal) {
  Fixture f;
  // The tag and the ampersand would be altered if the label read the text as markup. Plain text
  // format keeps them as written.
  const std::string message = "Couldn't reach the server. <b>refused</b> & more";
  // The second round sets the identical message. It shows only if dismissal really cleared the
  // first, since otherwise the model would see no change.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    f.model->setAlertMessage(message);
    QMessageBox* box = f.root->alert();
    ASSERT_TRUE(box);
    ASSERT_TRUE(runUntil([&] { return box->isVisible(); }));
    EXPECT_EQ(box->text(), "Something went wrong");
    EXPECT_EQ(informativeLabel(box)->text().toStdString(), message);
    EXPECT_EQ(informativeLabel(box)->textFormat(), Qt::PlainText);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().front()->text(), "OK");
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    // Dismissed: the message is cleared, so the same text shows again.
    EXPECT_FALSE(f.model->alertMessage());
    EXPECT_FALSE(f.root->alert());
  }

  // A new message while the alert shows replaces its text; Escape dismisses it.
  f.model->setAlertMessage("first");
  QMessageBox* box = f.root->alert();
  ASSERT_TRUE(box);
  ASSERT_TRUE(runUntil([&] { return box->isVisible(); }));
  f.model->setAlertMessage("second");
  // The same box is kept, so an alert that is already up isn't closed and opened again.
  EXPECT_EQ(f.root->alert(), box);
  EXPECT_EQ(informativeLabel(box)->text(), "second");
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_FALSE(f.model->alertMessage());

  // Cleared by the model: the alert closes.
  f.model->setAlertMessage("third");
  // Guarded, because closing may delete the box; the wait below accepts either a hidden box or a
  // deleted one.
  QPointer<QMessageBox> third = f.root->alert();
  ASSERT_TRUE(runUntil([&] { return third->isVisible(); }));
  f.model->setAlertMessage(std::nullopt);
  EXPECT_TRUE(runUntil([&] { return !third || !third->isVisible(); }));
}

TEST(RootView, WizardSheetForNewEditAndTemplateRequests) {
  Fixture f;
  // What the wizard factory was asked for, reduced to the profile names so that it can be compared
  // easily.
  struct Seen {
    std::optional<std::string> editing, templateName;
  };
  std::vector<Seen> seen;
  // Keeps the close callback the view hands to the factory, so that the test can end the wizard as
  // its own buttons would.
  std::function<void()> dismiss;
  f.root->setWizardContent([&](AppModel&, const WizardRequest& request, std::function<void()> close) {
    // Absent profiles stay absent instead of turning into empty names, so a new request differs
    // from one for a nameless profile.
    seen.push_back({request.editing ? std::optional(request.editing->name) : std::nullopt,
                    request.templateProfile ? std::optional(request.templateProfile->name) : std::nullopt});
    dismiss = close;
    return new QLabel("wizard");
  });

  struct Case {
    std::optional<ConnectionProfile> editing, templateProfile;
    Seen expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {std::nullopt, std::nullopt}},
      {profileNamed("saved"), std::nullopt, {"saved", std::nullopt}},
      {std::nullopt, profileNamed("model"), {std::nullopt, "model"}},
  };
  for (const auto& c : cases) {
    seen.clear();
    f.model->setWizard(WizardRequest{Uuid(), c.editing, c.templateProfile});
    QPointer<QDialog> sheet = f.root->wizardSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->size(), QSize(620, 500));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // One request must build the content once. The check also guards the indexing that follows.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].editing, c.expected.editing);
    EXPECT_EQ(seen[0].templateName, c.expected.templateName);
    // The wizard closes its sheet: the request ends with it.
    dismiss();
    EXPECT_FALSE(f.model->wizard());
    EXPECT_FALSE(f.root->wizardSheet());
  }

  // Escape (the user closing the sheet) ends the request too.
  f.model->setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt});
  QPointer<QDialog> sheet = f.root->wizardSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
  // No callback is used here: the dialog is rejected by the key, and the view has to pass that on
  // to the model.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(f.model->wizard());

  // The model clears the request: the sheet closes. A new request replaces an open sheet.
  f.model->setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt});
  sheet = f.root->wizardSheet();
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
  // Kept aside to recognise the second request after the first one's sheet has gone.
  Uuid next = Uuid();
  f.model->setWizard(WizardRequest{next, profileNamed("other"), std::nullopt});
  // The old sheet is deleted through the event loop, so the wait ends when the guarded pointer
  // turns null. The view already has the new sheet in its place.
  EXPECT_TRUE(runUntil([&] { return !sheet; }));
  ASSERT_TRUE(f.root->wizardSheet());
  ASSERT_TRUE(f.model->wizard());
  // Closing a sheet ends its request, as shown above. The replaced sheet must not do so to the
  // request that came after it, so the new id has to be still there.
  EXPECT_EQ(f.model->wizard()->id, next);
  // The pointer is null after the wait above and has to be aimed at the new sheet before that one
  // can be watched.
  sheet = f.root->wizardSheet();
  f.model->setWizard(std::nullopt);
  EXPECT_TRUE(runUntil([&] { return !sheet; }));
  EXPECT_FALSE(f.root->wizardSheet());
}

TEST(RootView, OnboardingOverlayCoversTheViewWhileAStageIsSet) {
  Fixture f(/*seenWelcome=*/false);
  // A first start shows the welcome over everything.
  QPointer<QWidget> overlay = f.root->onboardingOverlay();
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->geometry(), f.root->rect());
  f.root->resize(1200, 800);
  // The overlay isn't part of a layout the test could rely on, so its size is compared again after
  // the view grows from 1000 by 700 to 1200 by 800.
  EXPECT_EQ(overlay->geometry(), f.root->rect());
  // Its way out until the onboarding screen exists.
  auto* close = overlay->findChild<QPushButton*>();
  ASSERT_TRUE(close);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(f.model->onboarding());
  // Closing also stores that the welcome was seen, so the next start doesn't show it again.
  EXPECT_TRUE(f.preferences.hasSeenWelcome());
  EXPECT_TRUE(runUntil([&] { return !overlay; }));

  // A replay shows the onboarding screen plugged in.
  f.root->setOnboardingContent([](AppModel&) { return new QLabel("onboarding"); });
  f.model->replayOnboarding();
  ASSERT_TRUE(f.root->onboardingOverlay());
  EXPECT_TRUE(f.root->onboardingOverlay()->isVisible());
  // The plugged-in widget is itself the overlay, without a container around it, so the cast must
  // succeed.
  ASSERT_NE(qobject_cast<QLabel*>(f.root->onboardingOverlay()), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(f.root->onboardingOverlay())->text(), "onboarding");
  f.model->setOnboarding(std::nullopt);
  EXPECT_FALSE(f.root->onboardingOverlay());
}

TEST(Icons, EverySymbolNameDrawsAThemeIcon) {
  icons::install();
  // The checks below ask the current theme for names, so they mean something only once this theme
  // is the one in use.
  EXPECT_EQ(QIcon::themeName(), "Adwaita");
  const char* symbols[] = {"rectangle.split.2x1",
                           "books.vertical",
                           "arrow.triangle.2.circlepath",
                           "arrow.up.arrow.down.circle",
                           "lock.circle",
                           "terminal",
                           "globe",
                           "lock.shield",
                           "externaldrive.connected.to.line.below",
                           "doc.text",
                           "plus",
                           "xmark",
                           "server.rack",
                           "laptopcomputer",
                           "folder.fill",
                           "exclamationmark.triangle.fill",
                           "checkmark.circle.fill",
                           "clock",
                           "list.bullet",
                           "square.grid.2x2",
                           "trash",
                           "pencil",
                           "gearshape"};
  for (const char* symbol : symbols) {
    SCOPED_TRACE(symbol);
    // The first mapped name is there, so the mapping names real icons.
    ASSERT_FALSE(icons::themeNames(symbol).isEmpty());
    // Later names are fallbacks. Testing the first alone catches a mapping that works only through
    // one of them.
    EXPECT_TRUE(QIcon::hasThemeIcon(icons::themeNames(symbol).front()));
    QImage image = icons::symbol(symbol).pixmap(24).toImage();
    ASSERT_FALSE(image.isNull());
    // A pixmap can have a size and still be fully transparent. The scan therefore looks for one
    // pixel with some opacity and stops at the first it finds.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
    EXPECT_TRUE(drawn);
  }
  // An unknown symbol falls back to the theme's missing-image icon.
  EXPECT_TRUE(icons::themeNames("no.such.symbol").isEmpty());
  EXPECT_FALSE(icons::symbol("no.such.symbol").isNull());
}
