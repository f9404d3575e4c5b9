#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QtEventLoop.h"
#include "state/tasks/Task.h"
#include "views/MessageBoxPresenter.h"

using namespace velto;
using namespace velto::tasks;
using velto::test::runUntil;
using velto::test::runUntilDone;

namespace {

QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == title) return qobject_cast<QPushButton*>(button);
  return nullptr;
}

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
  if (!runUntil([&] { return (box = shownBox()) != nullptr; })) return -1;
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
  QApplication::setActiveWindow(nullptr);
  EXPECT_EQ(present(presenter, alert, clickSecond, &shown), 1001);
  EXPECT_EQ(shown.parent, &mainWindow);
  EXPECT_EQ(shown.modality, Qt::WindowModal);

  // Another window of the application is active.
  transfersWindow.show();
  QApplication::setActiveWindow(&transfersWindow);
  EXPECT_EQ(present(presenter, alert, clickSecond, &shown), 1001);
  EXPECT_EQ(shown.parent, &transfersWindow);
  EXPECT_EQ(shown.modality, Qt::WindowModal);
  QApplication::setActiveWindow(nullptr);
}

TEST(MessageBoxPresenter, ShowsTextsAsPlainText) {
  MessageBoxPresenter presenter;
  const std::string message = "“<b>report</b>.txt” couldn't be saved.";
  const std::string informative = "<a href=\"https://example.invalid/\">click</a> &amp; <i>more</i>";
  QString shownMessage, shownInformative;
  std::vector<Qt::TextFormat> formats;
  present(presenter, Alert{message, informative, Alert::Style::critical, {}}, [&](QMessageBox* box) {
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
      auto* label = box->findChild<QLabel*>(name);
      ASSERT_NE(label, nullptr) << name;
      formats.push_back(label->textFormat());
    }
    shownMessage = box->findChild<QLabel*>("qt_msgbox_label")->text();
    shownInformative = box->findChild<QLabel*>("qt_msgbox_informativelabel")->text();
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_EQ(formats, (std::vector<Qt::TextFormat>{Qt::PlainText, Qt::PlainText}));
  EXPECT_EQ(shownMessage.toStdString(), message);
  EXPECT_EQ(shownInformative.toStdString(), informative);
}
