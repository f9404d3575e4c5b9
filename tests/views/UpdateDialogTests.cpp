/*
 * Drives the update window through UpdateInterface and compares what a user would see with what is
 * expected. One test runs FeedUpdateController against a published feed and waits for its answer;
 * the others use ScriptedController, whose signals the tests emit by hand, so the order of answers
 * and clicks is fixed. In each case the controller and opener come before the interface built on
 * them, and shown() turns the window into plain values to compare.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "UpdateFeed.h"
#include "ViewTestSupport.h"
#include "feed_updates/FeedUpdateController.h"
#include "state/screen/DefaultApplication.h"
#include "views/updates/UpdateDialog.h"

using namespace velto;
using namespace velto::test;

namespace {

// Keeps the paths in call order instead of launching anything, so a test can tell both what was
// opened and how often.
struct RecordingOpener : DefaultApplication {
  std::vector<std::filesystem::path> opened;
  void open(const std::filesystem::path& file) override { opened.push_back(file); }
};

// Answers as the test tells it to.
struct ScriptedController : UpdateController {
  int checks = 0;
  void checkForUpdates() override {
    ++checks;
    // Only the start is announced. The check stays unanswered until the test emits a result, which
    // lets it close the window in between.
    emit checkStarted();
  }
  void setAutomaticallyChecksForUpdates(bool) override {}
};

// What the window shows: its title line and the texts under it, and which buttons it offers.
struct Shown {
  // The detail and file texts are empty when their labels are hidden, so a leftover text in a
  // hidden label does not count as shown.
  UpdateDialog::State state;
  QString title;
  QString detail;
  QString file;
  std::vector<QString> buttons;
};

// A part the window must have; a missing one fails the test rather than crashing it.
template <typename T>
T* part(UpdateDialog& dialog, const char* name) {
  // The search goes by type and object name together, so a widget with the right name but another
  // type also counts as missing.
  if (auto* found = dialog.findChild<T*>(name)) return found;
  throw std::runtime_error(std::string("the update window has no ") + name);
}

Shown shown(UpdateDialog& dialog) {
  Shown s{dialog.state(), {}, {}, {}, {}};
  s.title = part<QLabel>(dialog, "updateTitle")->text();
  auto visibleText = [&](const char* name) {
    auto* label = part<QLabel>(dialog, name);
    return label->isVisible() ? label->text() : QString();
  };
  s.detail = visibleText("updateDetail");
  s.file = visibleText("updateFile");
  // A button counts only if it and its window are visible. The order is that of findChildren, and
  // the tests compare it too: "Show in Folder" comes before "Later".
  for (auto* button : dialog.findChildren<QPushButton*>())
    if (button->isVisible()) s.buttons.push_back(button->text());
  // Messages and paths from outside are never rich text, nor links.
  for (auto* label : dialog.findChildren<QLabel*>()) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_FALSE(label->openExternalLinks());
  }
  return s;
}

// There may be no dialog at all before the first message, so null and hidden both count as not on
// screen.
bool onScreen(UpdateInterface& ui) { return ui.dialog() && ui.dialog()->isVisible(); }

QPushButton* button(UpdateDialog& dialog, const char* name) { return part<QPushButton>(dialog, name); }

}  // namespace

// "Check for Updates…" against a feed on the real HTTPS server: the window
// shows the check under way, then its answer.
TEST(UpdateDialog, ShowsTheAnswerToACheck) {
  UpdateFeed feed;
  const std::string file = randomBytes(100'000, 8);
  // Signs the same bytes with a key other than the feed's, giving a signature that is properly
  // made but does not match.
  SigningKey stranger;
  struct Case {
    const char* what;
    std::string version;
    std::string signature;
    UpdateDialog::State state;
    QString title;
    QString detail;
    std::vector<QString> buttons;
  };
  // The controller is told it runs 1.2.9, so publishing 1.2.9 is no update and 1.3.0 is one. The
  // failing case publishes 2.0, a newer version, so that the signature is what decides it.
  const Case cases[] = {
      {"up-to-date",
       "1.2.9",
       feed.key().sign(file),
       UpdateDialog::State::upToDate,
       "You're up to date.",
       "VeltoFTP 1.2.9 is the newest version available.",
       {"OK"}},
      {"failed",
       "2.0",
       stranger.sign(file),
       UpdateDialog::State::failed,
       "Couldn't check for updates.",
       "The update's signature does not match; it was not kept.",
       {"OK"}},
      {"ready",
       "1.3.0",
       feed.key().sign(file),
       UpdateDialog::State::ready,
       "VeltoFTP 1.3.0 is ready to install.",
       "It was downloaded and its signature checked. Nothing has been installed: open it from its folder when you "
       "want to update.",
       {"Show in Folder", "Later"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case keeps a download from one from being found by the next.
    ScratchDir downloads("downloads");
    feed.publish(c.version, file, c.signature);
    FeedUpdateController controller(feed.source(), "1.2.9", downloads.path(), false);
    RecordingOpener opener;
    UpdateInterface ui(controller, opener);
    EXPECT_FALSE(ui.dialog());

    controller.checkForUpdates();
    // Nothing waits between the call and this line, so the window must be up by the time
    // checkForUpdates returns.
    ASSERT_TRUE(onScreen(ui));
    UpdateDialog& dialog = *ui.dialog();
    Shown checking = shown(dialog);
    EXPECT_EQ(checking.state, UpdateDialog::State::checking);
    EXPECT_EQ(checking.title, "Checking for updates…");
    EXPECT_EQ(checking.buttons, std::vector<QString>{"Cancel"});
    ASSERT_NE(dialog.findChild<QProgressBar*>("updateProgress"), nullptr);
    EXPECT_TRUE(dialog.findChild<QProgressBar*>("updateProgress")->isVisible());
    // One picture is enough, as the window looks the same in each case while checking. It comes
    // after the checks above because screenshot() processes events, which may move the window on.
    if (c.state == UpdateDialog::State::upToDate) screenshot(&dialog, "update-checking");

    ASSERT_TRUE(runUntil([&] { return dialog.state() != UpdateDialog::State::checking; }));
    Shown answer = shown(dialog);
    EXPECT_EQ(answer.state, c.state);
    EXPECT_EQ(answer.title, c.title);
    EXPECT_EQ(answer.detail, c.detail);
    EXPECT_EQ(answer.buttons, c.buttons);
    EXPECT_FALSE(dialog.findChild<QProgressBar*>("updateProgress")->isVisible());
    screenshot(&dialog, std::string("update-") + c.what);

    if (c.state == UpdateDialog::State::ready) {
      const auto kept = downloads / "VeltoFTP-update.tar.gz";
      EXPECT_EQ(answer.file.toStdString(), kept.string());
      EXPECT_EQ(readFile(kept), file);
      // Only the folder is opened, never the downloaded file itself.
      button(dialog, "showInFolder")->click();
      // Comparing the whole list also proves that the folder was opened exactly once.
      EXPECT_EQ(opener.opened, std::vector<std::filesystem::path>{downloads.path()});
    } else {
      button(dialog, "closeUpdate")->click();
      EXPECT_TRUE(opener.opened.empty());
    }
    EXPECT_FALSE(onScreen(ui));
  }
}

// Who hears what: the user always gets the answer to the check they asked
// for; an automatic check shows a verified update once per version and keeps
// quiet about anything else.
TEST(UpdateDialog, SpeaksUpOnlyWhenItShould) {
  enum Step { userChecks, userCloses, ready13, ready14, upToDate, failed };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    bool shown;
    // Compared only when a window is expected; the {} in the quiet cases is just a filler.
    UpdateDialog::State state;
  };
  // With {ready13, userCloses, ready13} version 1.3 is offered, closed, and then not offered
  // again; a userChecks before the second ready13 brings it back. Closing during a check withdraws
  // the question: a later upToDate stays quiet, but ready13 still shows, since 1.3 has not been
  // offered yet.
  const Case cases[] = {
      {"automatic, nothing new", {upToDate}, false, {}},
      {"automatic, failed", {failed}, false, {}},
      {"automatic, an update", {ready13}, true, UpdateDialog::State::ready},
      {"automatic, the same update again", {ready13, userCloses, ready13}, false, {}},
      {"automatic, a newer update", {ready13, userCloses, ready14}, true, UpdateDialog::State::ready},
      {"the user asks after the offer", {ready13, userCloses, userChecks, ready13}, true, UpdateDialog::State::ready},
      {"the user asks", {userChecks, upToDate}, true, UpdateDialog::State::upToDate},
      {"the user asks, it fails", {userChecks, failed}, true, UpdateDialog::State::failed},
      {"the user cancels, nothing new", {userChecks, userCloses, upToDate}, false, {}},
      {"the user cancels, an update", {userChecks, userCloses, ready13}, true, UpdateDialog::State::ready},
      {"an answer shown stays", {userChecks, failed, upToDate}, true, UpdateDialog::State::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a new controller and interface, so a version offered in one cannot
    // silence the next.
    ScriptedController controller;
    RecordingOpener opener;
    UpdateInterface ui(controller, opener);
    // No event loop runs between steps, so the window must have reacted to each one by the time
    // its call or signal returns.
    for (Step step : c.steps) {
      switch (step) {
        case userChecks:
          controller.checkForUpdates();
          break;
        case userCloses:
          ASSERT_TRUE(onScreen(ui));
          // The same button serves as "Cancel" during a check and as "Later" beside an offer, so
          // this step fits both.
          button(*ui.dialog(), "closeUpdate")->click();
          break;
        case ready13:
          emit controller.updateReady("1.3", "/tmp/updates/VeltoFTP-1.3.tar.gz");
          break;
        case ready14:
          emit controller.updateReady("1.4", "/tmp/updates/VeltoFTP-1.4.tar.gz");
          break;
        case upToDate:
          emit controller.upToDate("1.2");
          break;
        case failed:
          emit controller.checkFailed("The update server answered 404.");
          break;
      }
    }
    // Stops here on a mismatch, because the next check reads the dialog, which may be null if
    // nothing was shown.
    ASSERT_EQ(onScreen(ui), c.shown);
    if (c.shown) {
      EXPECT_EQ(ui.dialog()->state(), c.state);
    }
    EXPECT_TRUE(opener.opened.empty()) << "nothing is opened unasked";
  }
}

// A message that looks like markup is shown as the characters it is.
TEST(UpdateDialog, ShowsMessagesAsPlainText) {
  ScriptedController controller;
  RecordingOpener opener;
  UpdateInterface ui(controller, opener);
  // The user has to ask first: a failure of an automatic check would open no window.
  controller.checkForUpdates();
  const QString message = "<b>Bad</b> <a href=\"file:///etc\">gateway</a> & more";
  emit controller.checkFailed(message);
  ASSERT_TRUE(onScreen(ui));
  // The label's text must equal the message exactly, so escaping it would fail here, while shown()
  // checks that the label draws it as plain text.
  EXPECT_EQ(shown(*ui.dialog()).detail, message);
  screenshot(ui.dialog(), "update-markup");
}
