#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TabHosts.h"
#include "TcpRelay.h"
#include "shell/AppDelegate.h"
#include "shell/VeltoFTPApp.h"
#include "state/app/AppModel.h"
#include "state/session/EditorDocument.h"
#include "state/session/FilePane.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

// The hidden part files in a folder on the server's disk.
std::vector<std::string> partsIn(const fs::path& folder) {
  std::vector<std::string> parts;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().ends_with(".veltopart")) parts.push_back(entry.path().filename());
  return parts;
}

}  // namespace

// With no transfer or sync running, a quit ends the event loop at once: a call
// in the background that is not the user's work (one that reads its stop only
// about once a second, as a stopped update check's fetch does) is not waited
// for, and neither is the grace.
TEST(Quit, WithNothingOfTheUsersRunningTheLoopEndsAtOnce) {
  VeltoFTPApp app;
  app.showMainWindow();
  std::atomic<bool> release = false;
  std::atomic<bool> callEnded = false;
  tasks::runInPool([&] {
    for (int tick = 0; tick < 100 && !release; ++tick) std::this_thread::sleep_for(10ms);
    callEnded = true;
  });
  QTimer::singleShot(0, &app, [&] { app.quit(); });
  // Ends the loop after the grace should the quit never end it.
  QTimer::singleShot(5000, &app, [] { QCoreApplication::exit(1); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(callEnded) << "the loop waited for the background call";
  EXPECT_FALSE(app.quitLeftWorkRunning());
  release = true;
  EXPECT_TRUE(tasks::waitForBackground(5s));
}

// A quit during an editor document's save, over a connection slowed down so
// that the upload lasts a while. A save that ends within the quit's grace is
// waited for, and nothing is asked (its text is then on the server); a longer
// one is asked about, and "Quit Anyway" stops it. Either way the event loop
// ends only after the save's tidy-up: the server's file is whole, the old
// text or the new, and no part file stays beside it.
TEST(Quit, DuringAnEditorSaveTheQuitWaitsForTheSaveOrAsks) {
  tasks::Timing delays;
  delays.quitGrace = 3000ms;
  tasks::TimingOverride timing(delays);
  struct Case {
    const char* label;
    size_t bytes;  // of the file, old and new; the relay carries 512 KiB a second
    bool asks;
  };
  const Case cases[] = {{"a save within the grace", 256 * 1024, false},
                        {"a save longer than the grace", 6 << 20, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SftpServer sftp;
    TcpRelay relay(sftp.port);
    TabHost host = sshdHost();
    host.profile.port = relay.port();
    ServerFolder folder(sftp.root, sftp.owner, "quit-save");
    const std::string oldText(c.bytes, 'o'), newText(c.bytes, 'n');
    writeFile(folder.path() / "page.txt", oldText);
    giveTo(sftp.owner, folder.path());
    auto pane = serverPane(host, folder.str());
    auto document = std::make_shared<EditorDocument>(listedItem(*pane, "page.txt"), pane);
    auto loading = tasks::spawn([document] { return document->load(); });
    ASSERT_TRUE(runUntilDone(loading));
    ASSERT_EQ(document->text(), oldText);
    document->setText(newText);
    relay.limitRate(512 * 1024);

    VeltoFTPApp app;
    app.showMainWindow();
    app.model().setTabs({WorkspaceTab::editor(document)});
    tasks::spawn([document] { return document->save(); });
    bool requested = false, asked = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
      // Once the upload is under way.
      if (!requested && !partsIn(folder.path()).empty()) {
        requested = true;
        app.delegate().requestQuit();
      }
      if (QMessageBox* box = shownBox(); box && !asked) {
        asked = true;
        EXPECT_EQ(box->text().toStdString(), "“page.txt” has unsaved changes.");
        for (QAbstractButton* button : box->buttons())
          if (button->text() == "Quit Anyway") QTest::mouseClick(button, Qt::LeftButton);
      }
    });
    look.start();
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QApplication::exec(), 0);
    look.stop();
    EXPECT_TRUE(requested);
    EXPECT_EQ(asked, c.asks);
    EXPECT_FALSE(document->isSaving()) << "the loop ended during the save";
    EXPECT_EQ(partsIn(folder.path()), std::vector<std::string>{});
    const std::string onServer = readFile(folder.path() / "page.txt");
    EXPECT_TRUE(onServer == (c.asks ? oldText : newText)) << onServer.size() << " bytes of " << onServer.substr(0, 1);
    relay.limitRate(0);
  }
}
