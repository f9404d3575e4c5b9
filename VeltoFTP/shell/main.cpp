#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/CryptoState.h"
#include "model/Errors.h"
#include "shell/SingleInstance.h"
#include "shell/VeltoFTPApp.h"
#include "state/app/AppModel.h"
#include "state/stores/AppFolders.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/tasks/MainThread.h"
#include "views/Icons.h"
#include "views/MessageBoxPresenter.h"
#include "views/common/FocusRing.h"
#include "views/common/Rendering.h"

int main(int argc, char** argv) {
  velto::keepCryptoStateUntilExit();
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
    bool workLeft = false;
    {
      velto::icons::install();
      velto::prepareRendering(app.devicePixelRatio());
      velto::VeltoFTPApp velto;
      QObject::connect(&instance, &velto::SingleInstance::raiseRequested, &velto, [&velto] { velto.showMainWindow(); });
      QObject::connect(&velto, &velto::VeltoFTPApp::quitStarted, &instance, [&instance] { instance.stopListening(); });
      velto.showMainWindow();
      code = QApplication::exec();
      workLeft = velto.quitLeftWorkRunning();
    }
    // The stopped transfers' last journal entries and the last comparisons
    // reach the disk before the process ends.
    velto::AppModel::flushStores();
    // Work that outlived the grace gets one more second to read its stop.
    // What runs then (a call blocked in the network, a goodbye to a server, a
    // stopped update check, a keyring call waiting on an unlock prompt) has
    // nothing left to save: ending the process ends it, its threads unjoined.
    const bool poolDone =
        velto::tasks::waitForBackground(workLeft ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0));
    if (!poolDone || !velto::ConnectionLibrary::keyringIdle()) {
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const velto::FileError& error) {
    std::fprintf(stderr, "VeltoFTP: %s\n", error.what());
    // Started from a menu or at login, nobody reads standard error.
    QMessageBox box(QMessageBox::Critical, "VeltoFTP", "VeltoFTP can't start.", QMessageBox::Ok);
    box.setInformativeText(QString::fromStdString(error.description()));
    velto::makePlain(box);
    box.exec();
    return 1;
  }
}
