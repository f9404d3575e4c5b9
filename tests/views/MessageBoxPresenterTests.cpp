/*
 * Shows alerts as real message boxes, answers them with keys or clicks, and checks the code each
 * answer gives, the window a box belongs to and how its texts are displayed and wrapped.
 * Presenting is a coroutine, so a test spawns it as a task, polls until a visible box turns up,
 * acts on it and runs the event loop until the task is done. The helper present() wraps these
 * steps; the early-key test takes them itself because it inspects the box between key events.
 * Codes count up from 1000 in the order of the alert's buttons.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextLayout>
#include <QWidget>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QtEventLoop.h"
#include "ViewTestSupport.h"
#include "state/tasks/Task.h"
#include "views/MessageBoxPresenter.h"

using namespace velto;
using namespace velto::tasks;
using velto::test::runUntil;
using velto::test::runUntilDone;
using velto::test::screenshot;

namespace {

// Searches all widgets of the application. They come in no set order, so the result is dependable
// only while a single box is visible.
QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

// The match is exact, so a mnemonic "&" in a button's text would count as a difference. Gives null
// when no button has the title.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == title) return qobject_cast<QPushButton*>(button);
  return nullptr;
}

// What remains to be checked once the box has been answered. Parent and modality are copied while
// it is up, and the QPointer turns null when it is deleted.
struct Shown {
  QPointer<QMessageBox> box;
  QWidget* parent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
};

// Presents the alert, lets `act` answer it and gives the code.
int present(MessageBoxPresenter& presenter, Alert alert, const std::function<void(QMessageBox*)>& act,
            Shown* shown = nullptr) {
  auto task = spawn([&]() -> Async<int> { co_return co_await presenter.present(alert); });
  QMessageBox* box = nullptr;
  // -1 is none of the expected codes, so a box that never appears fails the caller's comparison.
  if (!runUntil([&] { return (box = shownBox()) != nullptr; })) return -1;
  // Recorded before `act`, because the box doesn't long outlive its answer.
  if (shown) *shown = {box, box->parentWidget(), box->windowModality()};
  act(box);
  runUntilDone(task);
  return task.result();
}

}  // namespace

TEST(MessageBoxPresenter, ButtonCodesDefaultAndEscape) {
  struct Case {
    std::vector<std::string> buttons;
    std::variant<int, std::string> press;  // a key, or the title of a button to click
    int expected;
  };
  // Return takes the first button. Escape takes the one titled "Cancel" wherever it stands: 1001
  // as the second, 1002 as the third, and 1000 when it comes first, where both keys agree. An
  // alert without buttons can still be answered, and both keys give 1000.
  const Case cases[] = {
      {{"Trust and Connect", "Cancel"}, Qt::Key_Return, 1000},
      {{"Trust and Connect", "Cancel"}, Qt::Key_Escape, 1001},
      {{"Trust and Connect", "Cancel"}, std::string("Cancel"), 1001},
      {{"Cancel", "Trust New Identity"}, Qt::Key_Return, 1000},
      {{"Cancel", "Trust New Identity"}, Qt::Key_Escape, 1000},
      {{"Cancel", "Trust New Identity"}, std::string("Trust New Identity"), 1001},
      {{"Save", "Don't Save", "Cancel"}, std::string("Don't Save"), 1001},
      {{"Save", "Don't Save", "Cancel"}, Qt::Key_Escape, 1002},
      {{}, Qt::Key_Return, 1000},
      {{}, Qt::Key_Escape, 1000},
  };
  MessageBoxPresenter presenter;
  for (const auto& c : cases) {
    std::string pressed = std::holds_alternative<int>(c.press) ? "key " + std::to_string(std::get<int>(c.press))
                                                               : std::get<std::string>(c.press);
    SCOPED_TRACE(std::to_string(c.buttons.size()) + " buttons, " + pressed);
    Alert alert{"Message", "Informative", Alert::Style::warning, c.buttons};
    Shown shown;
    int code = present(
        presenter, alert,
        [&](QMessageBox* box) {
          if (auto* key = std::get_if<int>(&c.press)) {
            // The key is sent to the box and not to a button, so the box's own default and escape
            // buttons decide the answer.
            QTest::keyClick(box, static_cast<Qt::Key>(*key));
          } else {
            QPushButton* button = buttonTitled(box, QString::fromStdString(std::get<std::string>(c.press)));
            ASSERT_NE(button, nullptr);
            button->click();
          }
        },
        &shown);
    EXPECT_EQ(code, c.expected);
    runUntil([&] { return shown.box.isNull(); });  // the box is deleted after its answer
  }
}

// The cases build on each other: no window, then a main window, then another active one. The order
// matters because the main window, once set, stays set.
TEST(MessageBoxPresenter, ShowsOnTheActiveWindowElseTheMainWindowElseApplicationModal) {
  MessageBoxPresenter presenter;
  QWidget mainWindow;
  QWidget transfersWindow;
  auto clickSecond = [](QMessageBox* box) {
    ASSERT_NE(buttonTitled(box, "Cancel"), nullptr);
    buttonTitled(box, "Cancel")->click();
  };
  Alert alert{
      "The certificate for “host” can't be verified.", "", Alert::Style::warning, {"Trust and Connect", "Cancel"}};

  // No window at all.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  Shown shown;
  EXPECT_EQ(present(presenter, alert, clickSecond, &shown), 1001);
  EXPECT_EQ(shown.parent, nullptr);
  EXPECT_EQ(shown.modality, Qt::ApplicationModal);

  // A main window, but no active window.
  mainWindow.show();
  presenter.setMainWindow(&mainWindow);
  // Showing the main window may have made it active. Clearing that leaves setMainWindow as the one
  // source of the parent.
  QApplication::setActiveWindow(nullptr);
  EXPECT_EQ(present(presenter, alert, clickSecond, &shown), 1001);
  EXPECT_EQ(shown.parent, &mainWindow);
  EXPECT_EQ(shown.modality, Qt::WindowModal);

  // Another window of the application is active.
  transfersWindow.show();
  // The main window is still shown and set, so this case proves which of the two takes precedence.
  QApplication::setActiveWindow(&transfersWindow);
  EXPECT_EQ(present(presenter, alert, clickSecond, &shown), 1001);
  EXPECT_EQ(shown.parent, &transfersWindow);
  EXPECT_EQ(shown.modality, Qt::WindowModal);
  QApplication::setActiveWindow(nullptr);
}

TEST(MessageBoxPresenter, ShowsTextsAsPlainText) {
  MessageBoxPresenter presenter;
  // Both strings look like markup. A QLabel left at its automatic text format could render the
  // tags and turn "&amp;" into "&", so the user would not see the text as it was given.
  const std::string message = "“<b>report</b>.txt” couldn't be saved.";
  const std::string informative = "<a href=\"https://example.invalid/\">click</a> &amp; <i>more</i>";
  QString shownMessage, shownInformative;
  std::vector<Qt::TextFormat> formats;
  present(presenter, Alert{message, informative, Alert::Style::critical, {}}, [&](QMessageBox* box) {
    // These are the object names Qt gives the two labels inside a message box. QMessageBox has no
    // accessor for the labels, so they are looked up by name.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
      auto* label = box->findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr) << name;
      formats.push_back(label->textFormat());
    }
    // Copied out here because the box can't be relied on once present() has returned.
    shownMessage = box->findChild<QLabel*>("qt_msgbox_label")->text();
    shownInformative = box->findChild<QLabel*>("qt_msgbox_informativelabel")->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(formats, (std::vector<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
  EXPECT_EQ(shownMessage.toStdString(), message);
  EXPECT_EQ(shownInformative.toStdString(), informative);
}

namespace {

// A press of `key` as the keyboard repeats it while it is held down.
void repeatPress(QWidget* widget, Qt::Key key) {
  // The final `true` marks the event as an auto-repeat. QTest's key functions send fresh presses,
  // so this one is built by hand.
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? "\r" : "", true);
  QApplication::sendEvent(widget, &press);
}

}  // namespace

// A trust prompt takes no key pressed before it has been on screen a moment, nor the repeats of a key held down
// since then (typing meant for another field, ending with Return); after that its keys answer it as usual, the
// first button being the default one.
TEST(MessageBoxPresenter, ATrustPromptIgnoresKeysUntilItHasBeenOnScreenAMoment) {
  struct Case {
    std::vector<std::string> buttons;
    Qt::Key key;
    int expected;
  };
  // Space presses the focused button, not the default one, so its case also shows that the first
  // button starts with the focus.
  const Case cases[] = {
      {{"Trust and Connect", "Cancel"}, Qt::Key_Return, 1000},
      {{"Trust and Connect", "Cancel"}, Qt::Key_Escape, 1001},
      {{"Cancel", "Trust New Identity"}, Qt::Key_Return, 1000},
      {{"Trust and Connect", "Cancel"}, Qt::Key_Space, 1000},
  };
  MessageBoxPresenter presenter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons.front() + ", key " + QKeySequence(c.key).toString().toStdString());
    Alert alert{"Connecting to “127.0.0.1” for the first time.", "Check that this fingerprint matches your server.",
                Alert::Style::warning, c.buttons};
    // Holding back early keys is asked for by each alert. Without this flag a key answers at once,
    // as in the button code test above.
    alert.ignoresEarlyKeys = true;
    auto task = spawn([&]() -> Async<int> { co_return co_await presenter.present(alert); });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(runUntil([&] { return (box = shownBox()) != nullptr; }));
    QPointer<QMessageBox> shown = box;
    // Looked up again for each event, since the focus may move; the box itself takes the key when
    // none of its children has the focus.
    auto target = [&]() -> QWidget* { return box->focusWidget() ? box->focusWidget() : box; };
    QTest::keyClick(target(), c.key);
    // The click before this was a complete early press. This one is held down through the wait, so
    // its repeats and its release arrive after the quiet time is over.
    QTest::keyPress(target(), c.key);
    // The extra 150 ms put the next event clearly past the limit, so it can be ignored only for
    // belonging to a held key, not for coming early.
    QTest::qWait(MessageBoxPresenter::earlyKeysMs + 150);
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(box->isVisible()) << "a key pressed at once answered the prompt";
    EXPECT_FALSE(task.isDone());
    repeatPress(target(), c.key);
    QApplication::processEvents();
    EXPECT_TRUE(!shown.isNull() && box->isVisible()) << "a key held since then answered the prompt";
    // A Qt button pressed with Space fires on the release, so ignoring the press and its repeats
    // would not be enough.
    QTest::keyRelease(target(), c.key);
    QApplication::processEvents();
    EXPECT_TRUE(!shown.isNull() && box->isVisible()) << "the release of a key held since then answered the prompt";
    // The failure is already recorded; going on would use a deleted box.
    if (shown.isNull()) continue;
    QTest::keyClick(target(), c.key);
    runUntilDone(task);
    EXPECT_EQ(task.result(), c.expected);
    // Waits for the old box to be deleted before the next case looks for its own.
    runUntil([&] { return shown.isNull(); });
  }
}

// A fingerprint wraps only between its groups: never inside the hash of an SSH key (whose "/" would offer the
// line breaker a place), and only after a colon in a certificate's, however narrow the message makes the box.
TEST(MessageBoxPresenter, AFingerprintWrapsOnlyBetweenItsGroups) {
  struct Case {
    std::string message;
    std::string lead;
    std::string fingerprint;
  };
  std::string certificate;
  // Builds 32 pairs joined by colons, 32 × 2 + 31 = 95 characters, starting "A9:1F:B9". The first
  // character of a pair cycles through 16 values, the second alternates between two.
  for (int i = 0; i < 32; ++i) certificate += std::string(i ? ":" : "") + "A1B2C3D4E5F60718"[i % 16] + "9F"[i % 2];
  const Case cases[] = {
      {"Connecting to “127.0.0.1” for the first time.",
       "Check that this fingerprint matches your server, then continue:\n\n",
       "SHA256:ab/CdEf/ghIJ+kl/mnOPqr/stUV/wxYZ/0123/4567/89ab/cdEF+g"},
      {"WARNING: The identity of “h” has changed.",
       "Someone may be impersonating this server. Only continue if you know its key was replaced.\n\nNew "
       "fingerprint:\n",
       "SHA256:Zz/Yy/Xx/Ww/Vv/Uu/Tt/Ss/Rr/Qq/Pp/Oo/Nn/Mm/Ll"},
      {"The certificate for “h” can't be verified.",
       "This is common for self-signed certificates, but someone could be intercepting the connection. Only "
       "continue if you trust this server.\n\nCertificate fingerprint (SHA-256):\n",
       certificate},
  };
  MessageBoxPresenter presenter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    Alert alert{c.message, c.lead + c.fingerprint, Alert::Style::warning, {"Trust and Connect", "Cancel"}};
    // The fingerprint is already part of the text and is handed over once more by itself, which
    // tells the presenter which stretch must not be broken.
    alert.fingerprint = c.fingerprint;
    std::vector<int> starts;
    int width = 0;
    present(presenter, alert, [&](QMessageBox* box) {
      auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
      ASSERT_NE(label, nullptr);
      // Lets pending layout work finish, so the width read below is the one the label ends up
      // with.
      QApplication::processEvents();
      screenshot(box, "trust-fingerprint-" + std::to_string(&c - cases));
      // The lines as the label lays them out at its width (its line breaks are line separators to the layout).
      width = label->contentsRect().width();
      // QLabel doesn't tell where its lines break, so the same text is laid out again with the
      // label's font, width and word wrapping.
      QTextLayout layout(QString(label->text()).replace(u'\n', QChar::LineSeparator), label->font());
      QTextOption option;
      option.setWrapMode(QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.beginLayout();
      // createLine gives an invalid line once the text is used up, which ends the loop. The
      // recorded starts are positions in the whole text, lead included.
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.push_back(line.textStart());
      }
      layout.endLayout();
      buttonTitled(box, "Cancel")->click();
    });
    // Counted on the QString, not the std::string, because textStart counts UTF-16 units and not
    // bytes.
    const int from = static_cast<int>(QString::fromStdString(c.lead).size());
    const QString shown = QString::fromStdString(c.lead + c.fingerprint);
    // A line may start at `from` itself, between the lead and the fingerprint. Beyond that the
    // character before it must be a colon: in an SSH key that leaves just from + 7, after
    // "SHA256:", while a certificate also allows from + 3, from + 6 and so on.
    for (int start : starts)
      if (start > from && start < shown.size())
        EXPECT_EQ(shown[start - 1], u':')
            << "a line starts inside a group at \"" << shown.mid(start).toStdString() << "\", " << width << " wide";
    // A very wide box would keep the groups whole without any wrapping rule, so the width is
    // bounded too.
    EXPECT_LE(width, 800) << "the box grew wider than the screen needs";
  }
}
