/*
 * Checks when the model takes a Return press for itself and when it leaves the press to the
 * focused widget. The fixture puts the model's key monitor over a real window and counts the
 * presses that arrive at the list and at the field: 1 means passed on, 0 means used up. Each
 * scenario first calls reset(), which restores the one state in which Return opens the selected
 * folder, and then changes what it is about. Effects are read from the pane's path, selection and
 * renaming, and from the model's selected document.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "AppModelSupport.h"
#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TestSupport.h"
#include "state/app/AppModel.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EditorDocument.h"
#include "views/WidgetKeyboardScreen.h"

using namespace velto;
using namespace velto::test;

namespace {

// Counts the key presses that reach a widget, but those of the modifier keys
// themselves (QTest presses Shift before Shift-Return).
class KeyCounter : public QObject {
 public:
  int presses = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Counts and then lets the base class answer, which returns false, so the widget still
    // receives the event. Counting doesn't change what is being measured.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() != Qt::Key_Shift) ++presses;
    return QObject::eventFilter(watched, event);
  }
};

// A window with a list (the file browser) and a text field, a model whose
// selected tab shows a folder of the local disk with one folder and one file.
class ReturnKey : public ::testing::Test {
 protected:
  void SetUp() override {
    local.emplace("return-key");
    std::filesystem::create_directories(local->path() / "folder");
    writeFile(local->path() / "file.txt", "text");
    session = localSession(local->str());
    pane = &session->remote();
    session->setActivePane(*pane);
    // The listing loads asynchronously. Return acts on listed items, so selecting a path before
    // this point would test the wrong case.
    ASSERT_TRUE(runUntil([&] { return showsListingOf(*pane); }));
    folder = local->str() + "/folder";
    file = local->str() + "/file.txt";

    auto* layout = new QVBoxLayout(&window);
    // Created without a parent: adding them to the window's layout makes the window their owner.
    list = new QListWidget;
    field = new QLineEdit;
    layout->addWidget(list);
    layout->addWidget(field);
    list->installEventFilter(&listPresses);
    field->installEventFilter(&fieldPresses);
    window.show();
    window.activateWindow();
    // Keyboard focus needs an active window, so reset()'s setFocus would have no effect without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    model().setTabs({WorkspaceTab::connection(session)});
    model().installKeyMonitor(keyboard);
    model().installKeyMonitor(keyboard);  // installed once
  }
  void TearDown() override {
    // The session is closed first and the model dropped here, while the keyboard still exists.
    // Members die in reverse order, so leaving the model to the fixture's destructor would destroy
    // the keyboard before the model that uses it. One test has dropped the model already;
    // resetting again does nothing.
    session->close();
    f.model.reset();
  }

  AppModel& model() { return *f.model; }
  // The state in which Return opens the selected folder.
  void reset() {
    // An earlier step may have entered the folder, so the pane goes back and its listing is
    // awaited before anything is selected. A failing ASSERT here leaves only this helper, not the
    // calling test.
    if (pane->path() != local->str()) {
      pane->navigate(local->str());
      ASSERT_TRUE(runUntil([&] { return showsListingOf(*pane); }));
    }
    pane->setSelection({folder});
    pane->setRenaming(std::nullopt);
    model().setSelectedTab(session->id());
    model().setSection(SidebarSection::files);
    model().setOnboarding(std::nullopt);
    model().setWizard(std::nullopt);
    f.preferences.setBool(PreferenceKey::returnKeyRenames, false);
    list->setFocus();
    // Cleared last, so the counts cover just the presses of the coming step.
    listPresses.presses = fieldPresses.presses = 0;
  }

  ModelFixture f;
  WidgetKeyboardScreen keyboard;
  std::optional<ScratchDir> local;
  std::shared_ptr<ConnectionSession> session;
  // Points into the session, so it is valid only while session is held.
  FilePane* pane = nullptr;
  std::string folder, file;
  QWidget window;
  QListWidget* list = nullptr;
  QLineEdit* field = nullptr;
  KeyCounter listPresses, fieldPresses;
};

}  // namespace

TEST_F(ReturnKey, PassesThroughUnlessOneListedItemOfTheFilesSectionIsSelected) {
  // One departure from the state reset() leaves, with the key to press and whether the field, not
  // the list, gets it.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int key = Qt::Key_Return;
    bool toField = false;
  };
  const Case cases[] = {
      {"another key", [] {}, Qt::Key_A},
      {"the keypad's Enter", [] {}, Qt::Key_Enter},
      {"a text field has the focus", [&] { field->setFocus(); }, Qt::Key_Return, true},
      {"the welcome screens show", [&] { model().setOnboarding(OnboardingStage::welcome); }},
      {"the wizard is asked for", [&] { model().setWizard(WizardRequest{}); }},
      {"no tab selected", [&] { model().setSelectedTab(std::nullopt); }},
      {"the connections section", [&] { model().setSection(SidebarSection::connections); }},
      {"the sync section", [&] { model().setSection(SidebarSection::sync); }},
      {"nothing selected", [&] { pane->setSelection({}); }},
      {"two items selected",
       [&] {
         pane->setSelection({folder, file});
       }},
      {"the selected path is not listed", [&] { pane->setSelection({local->str() + "/gone"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    // Taken after arrange, since several cases change the selection; the press must leave that one
    // alone.
    const auto selection = pane->selection();
    QTest::keyClick(c.toField ? static_cast<QWidget*>(field) : list, static_cast<Qt::Key>(c.key));
    EXPECT_EQ(c.toField ? fieldPresses.presses : listPresses.presses, 1) << "the press reaches its widget";
    EXPECT_EQ(pane->path(), local->str());
    EXPECT_EQ(pane->selection(), selection);
    EXPECT_EQ(pane->renaming(), std::nullopt);
  }

  // A sheet over the window: Return belongs to it.
  reset();
  // The selection is still one listed folder and the list is the target, so an open sheet is the
  // only reason left for not entering the folder.
  QDialog sheet(&window);
  sheet.setWindowModality(Qt::WindowModal);
  sheet.show();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(pane->path(), local->str());
  sheet.hide();
}

TEST_F(ReturnKey, OpensOrRenamesTheSelectedItem) {
  reset();
  // Shift goes down first as a press of its own, which the counter ignores; otherwise the count
  // below couldn't be 0.
  QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(listPresses.presses, 0) << "the press is used up";
  EXPECT_EQ(pane->path(), folder) << "Return enters a folder, whatever the modifiers";

  reset();
  pane->setSelection({file});
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(listPresses.presses, 0);
  ASSERT_TRUE(model().selectedDocument()) << "Return opens a file in an editor tab";
  EXPECT_EQ(model().selectedDocument()->item().path, file);
  // Removes the editor tab that Return just opened, leaving the connection tab alone as after
  // SetUp.
  model().setTabs({WorkspaceTab::connection(session)});

  for (const std::string& item : {folder, file}) {
    SCOPED_TRACE(item);
    reset();
    // Has to follow reset(), which switches the preference off. With it on, the folder is renamed
    // too, not entered.
    f.preferences.setBool(PreferenceKey::returnKeyRenames, true);
    pane->setSelection({item});
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(listPresses.presses, 0);
    EXPECT_EQ(pane->renaming(), item);
    EXPECT_EQ(pane->path(), local->str());
  }

  // Once the model is gone its monitor is too.
  reset();
  // Comes after reset(), which itself works through the model. The same press that entered the
  // folder at the start of this test must now reach the list.
  f.model.reset();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(listPresses.presses, 1);
  EXPECT_EQ(pane->path(), local->str());
}
