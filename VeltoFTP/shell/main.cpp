#include <QApplication>
#include <cstdio>

#include "model/Errors.h"
#include "shell/SingleInstance.h"
#include "shell/VeltoFTPApp.h"
#include "state/stores/AppFolders.h"
#include "views/Icons.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VeltoFTP");
  QApplication::setOrganizationName("VeltoFTP");
  QApplication::setDesktopFileName("VeltoFTP");

  try {
    velto::SingleInstance instance(velto::AppFolders::config());
    if (!instance.claim()) {
      // Another VeltoFTP works on these settings: show its window instead.
      instance.raiseRunning();
      return 0;
    }
    velto::icons::install();
    velto::VeltoFTPApp velto;
    QObject::connect(&instance, &velto::SingleInstance::raiseRequested, &velto, [&velto] { velto.showMainWindow(); });
    velto.showMainWindow();
    return QApplication::exec();
  } catch (const velto::FileError& error) {
    std::fprintf(stderr, "VeltoFTP: %s\n", error.what());
    return 1;
  }
}
