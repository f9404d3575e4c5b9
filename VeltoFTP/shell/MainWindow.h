#pragma once
#include <QMainWindow>

namespace velto {

// The main window (id "main"). Its content comes with the root view.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace velto
