/*
 * Drives two dialogs and a file opening from the outside, the way a user would. The questions are
 * coroutines, so a test starts one as a task, pumps the event loop until the dialog is visible,
 * answers it, and then pumps again until the task has its result. Opening a file needs a real
 * desktop platform, so one test starts this same executable again with a filter and an environment
 * that select the other one, and judges the run by exit code and printed output.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "state/tasks/Task.h"
#include "views/DesktopServicesOpener.h"
#include "views/MessageBoxPresenter.h"

using namespace velto;
using namespace velto::tasks;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// Searches the live widgets of the process for a visible one of the wanted type, because the
// presenter hands out no pointer to its dialog. Null means it isn't up yet, which lets callers
// poll with it.
template <typename T>
T* shown() {
  for (QWidget* widget : QApplication::allWidgets())
    if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) return found;
  return nullptr;
}

}  // namespace

TEST(Questions, AreApplicationModalEvenOverAnActiveWindow) {
  MessageBoxPresenter presenter;
  QWidget mainWindow;
  mainWindow.show();
  presenter.setMainWindow(&mainWindow);
  QApplication::setActiveWindow(&mainWindow);
  Alert alert{"Delete “a.txt”?", "They'll be moved to the Trash.", Alert::Style::warning, {"Delete", "Cancel"}};
  // The question stays suspended until a button is pressed. As a task it leaves the test body free
  // to find the box and press one.
  auto task = spawn([&]() -> Async<int> { co_return co_await presenter.ask(alert); });
  QMessageBox* box = nullptr;
  ASSERT_TRUE(runUntil([&] { return (box = shown<QMessageBox>()) != nullptr; }));
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(box->text().toStdString(), alert.message);
  for (QAbstractButton* button : box->buttons())
    if (button->text() == "Delete") button->click();
  ASSERT_TRUE(runUntilDone(task));
  // The answer is 1000 plus the button's position in the alert: "Delete" comes first, so 1000. A
  // second button gives 1001, as the text question below shows.
  EXPECT_EQ(task.result(), 1000);
  // The active window is application-wide state, so it is cleared before mainWindow is destroyed
  // at the end of the scope.
  QApplication::setActiveWindow(nullptr);
}

TEST(Questions, ATextQuestionGivesTheButtonAndTheFieldsText) {
  MessageBoxPresenter presenter;
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept);
    Alert alert{"New Folder", "", Alert::Style::warning, {"Create", "Cancel"}};
    auto task = spawn([&]() -> Async<AlertPresenter::TextAnswer> {
      co_return co_await presenter.askForText(alert, "untitled folder");
    });
    QInputDialog* dialog = nullptr;
    ASSERT_TRUE(runUntil([&] { return (dialog = shown<QInputDialog>()) != nullptr; }));
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->labelText().toStdString(), "New Folder");
    EXPECT_EQ(dialog->textValue().toStdString(), "untitled folder");
    EXPECT_EQ(dialog->okButtonText().toStdString(), "Create");
    EXPECT_EQ(dialog->cancelButtonText().toStdString(), "Cancel");
    // The spaces at both ends must survive: the answer is expected untrimmed, and with either
    // button.
    dialog->setTextValue(" site ");
    if (accept)
      dialog->accept();
    else
      dialog->reject();
    ASSERT_TRUE(runUntilDone(task));
    EXPECT_EQ(task.result().button, accept ? 1000 : 1001);
    EXPECT_EQ(task.result().text, " site ");
    // The next round looks for a visible QInputDialog again, so the old one has to be gone first
    // or it would be taken for the new one.
    runUntil([&] { return shown<QInputDialog>() == nullptr; });
  }
}

// Runs in a child of the next test, on the X display: the offscreen platform
// of the widget tests has no desktop services.
TEST(DesktopServicesOpenerOnX, OpensAFileInTheDefaultApplicationThroughXdgOpen) {
  // The parent test sets this variable. In an ordinary run of the whole suite it is absent and the
  // test skips itself.
  if (!std::getenv("VELTO_XCB_CHILD")) GTEST_SKIP() << "runs as a child of the test below";
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  // A test application registered for text/plain in this process's XDG
  // folders: it copies the file it is given to a marker file.
  fs::path data = std::getenv("XDG_DATA_HOME");
  fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::path marker = scratchRoot() / "opened-with.txt";
  fs::path program = scratchRoot() / "record-open.sh";
  writeFile(program, "#!/bin/sh\ncat \"$1\" > " + marker.string() + "\n");
  // The desktop entry's Exec line names the script directly, so it needs the execute permission.
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(data / "applications");
  writeFile(data / "applications/velto-test-record.desktop",
            "[Desktop Entry]\nType=Application\nName=Velto test viewer\nExec=" + program.string() +
                " %f\nMimeType=text/plain;\nNoDisplay=true\n");
  fs::create_directories(config);
  writeFile(config / "mimeapps.list", "[Default Applications]\ntext/plain=velto-test-record.desktop\n");

  ScratchDir dir("open");
  writeFile(dir / "notes.txt", "opened by the default application\n");
  DesktopServicesOpener opener;
  opener.open(dir / "notes.txt");
  // The shell creates the marker empty before cat writes to it, so existence alone would let the
  // read below come too early.
  ASSERT_TRUE(runUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  EXPECT_EQ(readFile(marker), "opened by the default application\n");
}

TEST(DesktopServicesOpener, OpensAFileInTheDefaultApplicationThroughXdgOpen) {
  QProcess child;
  child.setProgram(QCoreApplication::applicationFilePath());
  // The filter matches the suite ending in OnX and not this test, so the child doesn't start
  // children of its own.
  child.setArguments({"--gtest_filter=DesktopServicesOpenerOnX.*"});
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELTO_XCB_CHILD", "1");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("DISPLAY", QString::fromStdString(requireEnv("VELTO_DISPLAY")));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start();
  ASSERT_TRUE(child.waitForStarted());
  // Waits by pumping events, so this process keeps handling its own while the child runs.
  ASSERT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }));
  std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output;
  // A skipped test also exits with 0, but then the summary counts no passed test. Looking for "1
  // test" proves that the child really ran the opening.
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}
