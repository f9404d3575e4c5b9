#include "shell/MainWindow.h"

namespace velto {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("main");
  setWindowTitle("VeltoFTP");
  resize(1100, 700);
}

}  // namespace velto
