#pragma once
#include <QObject>
#include <QPointer>
#include <memory>

#include "views/MessageBoxPresenter.h"

namespace velto {

class AppDelegate;
class AppModel;
class MainWindow;

// The application: the one AppModel (made the first time anything reads it,
// then kept for the life of the process), the quit rules and the main window.
class VeltoFTPApp : public QObject {
  Q_OBJECT
 public:
  VeltoFTPApp();
  ~VeltoFTPApp() override;

  AppModel& model();
  bool hasModel() const { return model_ != nullptr; }
  AppDelegate& delegate() { return *delegate_; }
  MainWindow* mainWindow() const;

  // Shows the main window, building a new one when it was closed, and brings
  // it to the front.
  void showMainWindow();

 private:
  // Each time a main window first comes on screen.
  void mainWindowAppeared();

  MessageBoxPresenter alerts_;
  std::unique_ptr<AppModel> model_;
  std::unique_ptr<AppDelegate> delegate_;
  QPointer<MainWindow> window_;
};

}  // namespace velto
