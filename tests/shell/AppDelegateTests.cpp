/*
 * Tests when a quit request goes straight through and when it first asks about unsaved documents.
 * The fixture hands the delegate a callback that counts terminations, so the test process itself
 * keeps running. A test puts its model into the slot behind appModelForDelegate(), sets what is
 * unsaved, then sends a request. The question doesn't block that call: the event loop has to run
 * until the box shows, and again after the answer until isAsking() is false, before the count is
 * read.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "shell/AppDelegate.h"
#include "shell/UnsavedDocuments.h"
#include "state/app/AppModel.h"
#include "state/session/EditorDocument.h"
#include "state/session/FilePane.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"
#include "views/MessageBoxPresenter.h"

using namespace velto;
using velto::test::runUntil;
using velto::test::ScratchDir;

namespace {

// The visibility test skips boxes that are already closed but not yet destroyed.
QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

// A delegate over a model whose unsaved documents are `unsaved`; counts the
// terminations it asks for.
struct Fixture {
  // With `realDocuments`, the names come from the model's editor tabs, else from `unsaved`.
  explicit Fixture(bool realDocuments = false) : preferences(dir / "preferences.json") {
    preferences.setBool(PreferenceKey::hasSeenWelcome, true);
    model = std::make_unique<AppModel>(alerts, preferences, dir / "connections.json", dir / "Sync");
    AppDelegate::UnsavedNames names = unsavedDocumentNames;
    // The lambda reads `unsaved` anew on each call, so a test can change the list while the
    // question shows.
    if (!realDocuments) names = [this](AppModel&) { return unsaved; };
    delegate = std::make_unique<AppDelegate>(alerts, preferences, names, [this] { ++terminated; });
  }
  // The slot outlives the fixture, so it is emptied here, before the members are destroyed, and
  // the next test starts without a model.
  ~Fixture() { appModelForDelegate() = nullptr; }

  // Declaration order matters: `preferences` is built from a path in `dir`, and `delegate` comes
  // last so that it is destroyed before the model, the preferences and the presenter.
  ScratchDir dir{"quit"};
  MessageBoxPresenter alerts;
  Preferences preferences;
  std::unique_ptr<AppModel> model;
  std::vector<std::string> unsaved;
  int terminated = 0;
  std::unique_ptr<AppDelegate> delegate;
};

}  // namespace

// With no names there is no alert at all; one name is quoted in the text, and two or more are only
// counted.
TEST(AppDelegate, QuitQuestionTexts) {
  EXPECT_FALSE(AppDelegate::quitQuestion({}));
  struct Case {
    std::vector<std::string> names;
    std::string message;
  };
  const Case cases[] = {
      {{"index.html"}, "\u201Cindex.html\u201D has unsaved changes."},
      {{"a.txt", "b.txt"}, "2 files have unsaved changes."},
      {{"a.txt", "b.txt", "c.txt"}, "3 files have unsaved changes."},
  };
  for (const auto& c : cases) {
    auto alert = AppDelegate::quitQuestion(c.names);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, c.message);
    EXPECT_EQ(alert->informative, "If you quit now, your changes will be lost.");
    EXPECT_EQ(alert->buttons, (std::vector<std::string>{"Keep Editing", "Quit Anyway"}));
  }
}

TEST(AppDelegate, NothingIsAskedBeforeTheModelIsKnownOrWithNothingUnsaved) {
  Fixture f;
  // The list is filled on purpose: without a model in the slot the request must go through even
  // so.
  f.unsaved = {"a.txt"};
  // The main window has not appeared yet: no model to ask about.
  f.delegate->requestQuit();
  EXPECT_EQ(f.terminated, 1);
  EXPECT_FALSE(shownBox());

  appModelForDelegate() = f.model.get();
  f.unsaved.clear();
  f.delegate->requestQuit();
  EXPECT_EQ(f.terminated, 2);
  EXPECT_FALSE(f.delegate->isAsking());

  // The slot never keeps the model alive.
  f.model.reset();
  EXPECT_FALSE(appModelForDelegate());
}

TEST(AppDelegate, UnsavedDocumentsAskKeepEditingOrQuitAnyway) {
  Fixture f;
  appModelForDelegate() = f.model.get();
  f.unsaved = {"notes.md", "main.c", "README"};
  struct Case {
    const char* press;  // the button clicked, or nullptr for Return
    int terminations;
  };
  // Return presses the default button, "Keep Editing", so that round expects no termination. The
  // rounds share one fixture, so each later one also proves that the previous answer left the
  // delegate ready to ask again.
  const Case cases[] = {{"Keep Editing", 0}, {nullptr, 0}, {"Quit Anyway", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press ? c.press : "Return");
    f.terminated = 0;
    f.delegate->requestQuit();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(runUntil([&] { return (box = shownBox()) != nullptr; }));
    EXPECT_EQ(box->text(), "3 files have unsaved changes.");
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Keep Editing");
    // A second request while the question shows asks nothing more.
    f.delegate->requestQuit();
    f.delegate->lastWindowClosed();
    if (c.press) {
      for (QAbstractButton* button : box->buttons())
        if (button->text() == c.press) QTest::mouseClick(button, Qt::LeftButton);
    } else {
      QTest::keyClick(box, Qt::Key_Return);
    }
    ASSERT_TRUE(runUntil([&] { return !f.delegate->isAsking(); }));
    // The two extra requests made while the box was showing must not add terminations: "Quit
    // Anyway" gives 1, not 3.
    EXPECT_EQ(f.terminated, c.terminations);
    // A cancelled quit asks again next time.
  }
}

// The count runs through three closings on one fixture: 0 with runInBackground on, 1 with it off
// and nothing unsaved, and still 1 after the question is answered with Return.
TEST(AppDelegate, LastWindowClosedQuitsUnlessRunInBackground) {
  Fixture f;
  appModelForDelegate() = f.model.get();
  f.preferences.setBool(PreferenceKey::runInBackground, true);
  f.delegate->lastWindowClosed();
  EXPECT_EQ(f.terminated, 0);
  EXPECT_FALSE(shownBox());

  f.preferences.setBool(PreferenceKey::runInBackground, false);
  f.delegate->lastWindowClosed();
  EXPECT_EQ(f.terminated, 1);

  // With unsaved text, closing the last window asks; "Keep Editing" keeps running.
  f.unsaved = {"draft.txt"};
  f.delegate->lastWindowClosed();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = shownBox()) != nullptr; }));
  EXPECT_EQ(box->text(), "\u201Cdraft.txt\u201D has unsaved changes.");
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return !f.delegate->isAsking(); }));
  EXPECT_EQ(f.terminated, 1);
}

TEST(AppDelegate, CountsTheLoadedEditorDocumentsWhoseTextChanged) {
  Fixture f(/*realDocuments=*/true);
  appModelForDelegate() = f.model.get();
  ScratchDir files("files");
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    std::ofstream(files / name) << "text of " << name << "\n";
  }
  auto pane = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(files.str()), false, "Local", files.str());
  auto reload = tasks::spawn([pane] { return pane->reload(); });
  // The items come from the reload, so it must finish before `open` looks a file up by name.
  ASSERT_TRUE(velto::test::runUntilDone(reload));
  auto open = [&](const std::string& name, bool load) {
    auto item = std::find_if(pane->items().begin(), pane->items().end(), [&](auto& i) { return i.name == name; });
    EXPECT_NE(item, pane->items().end()) << name;
    auto document = std::make_shared<EditorDocument>(*item, pane);
    // Leaving out the load keeps a document in its loading state, which is how the fourth file is
    // set up.
    if (load) {
      auto loading = tasks::spawn([document] { return document->load(); });
      velto::test::runUntilDone(loading);
    }
    return document;
  };
  auto a = open("a.txt", true), b = open("b.txt", true), c = open("c.txt", true);
  // Still loading: never counted, whatever its text.
  auto d = open("d.txt", false);
  ASSERT_TRUE(d->isLoading());
  // The names come from the editor tabs here, so a document left out of this list would not be
  // counted.
  f.model->setTabs(
      {WorkspaceTab::editor(a), WorkspaceTab::editor(b), WorkspaceTab::editor(c), WorkspaceTab::editor(d)});

  // Nothing changed: quitting asks nothing.
  f.delegate->requestQuit();
  EXPECT_EQ(f.terminated, 1);

  struct Case {
    std::vector<std::shared_ptr<EditorDocument>> changed;
    std::string message;
  };
  const Case cases[] = {
      {{b}, "\u201Cb.txt\u201D has unsaved changes."},
      {{a, b, c}, "3 files have unsaved changes."},
  };
  // Inside this loop `c` is the case and hides the document of the same name. The rounds build on
  // each other: b is still changed from the first, and setting it again must not count it twice,
  // so the second gives 3, not 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (const auto& document : c.changed) document->setText("changed\n");
    f.terminated = 0;
    f.delegate->requestQuit();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(runUntil([&] { return (box = shownBox()) != nullptr; }));
    EXPECT_EQ(box->text().toStdString(), c.message);
    EXPECT_EQ(box->informativeText(), "If you quit now, your changes will be lost.");
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Quit Anyway") QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !f.delegate->isAsking(); }));
    EXPECT_EQ(f.terminated, 1);
  }
  // Quitting saved nothing.
  std::ifstream stored(files / "b.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "text of b.txt\n");
}

// The question names what is still pending (an unsaved editor tab, a save or
// a write-back not yet on the server). When some of it reaches the server
// while the question shows, the question stays; once nothing is pending any
// more it goes, and the quit goes on without an answer.
TEST(AppDelegate, TheQuestionGoesOnceNothingIsPendingAndTheQuitGoesOn) {
  Fixture f;
  appModelForDelegate() = f.model.get();
  f.unsaved = {"page.html", "style.css"};
  f.delegate->requestQuit();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = shownBox()) != nullptr; }));
  EXPECT_EQ(box->text(), "2 files have unsaved changes.");
  f.unsaved = {"style.css"};
  bool looked = false;
  // Lets the event loop run for 300 ms, giving the delegate time to look at the shortened list;
  // checking at once would prove nothing.
  QTimer::singleShot(300, [&] { looked = true; });
  ASSERT_TRUE(runUntil([&] { return looked; }));
  EXPECT_EQ(shownBox(), box) << "the question went while a write-back was still pending";
  EXPECT_EQ(f.terminated, 0);

  f.unsaved.clear();
  // No button is pressed here: the empty list alone must close the box, and the count must then be
  // 1, as if "Quit Anyway" had been chosen.
  ASSERT_TRUE(runUntil([&] { return !shownBox() && !f.delegate->isAsking(); }))
      << "the question stayed though nothing is pending";
  EXPECT_EQ(f.terminated, 1);
}
