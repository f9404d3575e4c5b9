#include <QApplication>

#include "shell/MainWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("VeltoFTP");
  QApplication::setOrganizationName("VeltoFTP");
  velto::MainWindow window;
  window.show();
  return QApplication::exec();
}
