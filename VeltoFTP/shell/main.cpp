#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/Errors.h"
#include "shell/SingleInstance.h"
#include "shell/VeltoFTPApp.h"
#include "state/session/TransferJournal.h"
#include "state/stores/AppFolders.h"
#include "state/tasks/MainThread.h"
#include "views/Icons.h"
#include "views/common/FocusRing.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VeltoFTP");
  QApplication::setOrganizationName("VeltoFTP");
  QApplication::setDesktopFileName("VeltoFTP");
  // The keyboard focus shows on every control, in the accent colour.
  QApplication::setStyle(velto::focus_ring::makeStyle());

  try {
    velto::SingleInstance instance(velto::AppFolders::config());
    // Another VeltoFTP works on these settings: show its window instead,
    // unless it was quitting and has ended meanwhile.
    if (!instance.claim() && instance.raiseRunning()) return 0;
    // Held until the process is gone, whatever its threads still do.
    instance.keepLockUntilExit();
    int code = 0;
    {
      velto::icons::install();
      velto::VeltoFTPApp velto;
      QObject::connect(&instance, &velto::SingleInstance::raiseRequested, &velto, [&velto] { velto.showMainWindow(); });
      QObject::connect(&velto, &velto::VeltoFTPApp::quitStarted, &instance, [&instance] { instance.stopListening(); });
      velto.showMainWindow();
      code = QApplication::exec();
    }
    // The stopped transfers' last journal entries reach the disk before the
    // process ends.
    velto::TransferJournal::shared().flush();
    // Work that ignored its stop (a call blocked in the network) is not
    // waited for: ending the process ends it.
    if (!velto::tasks::waitForBackground(std::chrono::seconds(1))) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const velto::FileError& error) {
    std::fprintf(stderr, "VeltoFTP: %s\n", error.what());
    return 1;
  }
}
