#include "shell/VeltoFTPApp.h"

#include <QApplication>

#include "shell/AppDelegate.h"
#include "shell/MainWindow.h"
#include "shell/UnsavedDocuments.h"
#include "state/app/AppModel.h"
#include "state/stores/Preferences.h"

namespace velto {

VeltoFTPApp::VeltoFTPApp() {
  delegate_ = std::make_unique<AppDelegate>(alerts_, Preferences::standard(), unsavedDocumentNames,
                                            [] { QCoreApplication::quit(); });
  // The delegate decides what closing the last window means.
  QApplication::setQuitOnLastWindowClosed(false);
  connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] { delegate_->lastWindowClosed(); });
}

VeltoFTPApp::~VeltoFTPApp() {
  delete window_;
  model_.reset();
}

MainWindow* VeltoFTPApp::mainWindow() const { return window_; }

AppModel& VeltoFTPApp::model() {
  if (!model_) model_ = std::make_unique<AppModel>(alerts_);
  return *model_;
}

void VeltoFTPApp::showMainWindow() {
  if (!window_) {
    window_ = new MainWindow(model());
    alerts_.setMainWindow(window_);
    connect(window_, &MainWindow::appeared, this, &VeltoFTPApp::mainWindowAppeared);
    connect(window_, &MainWindow::quitRequested, this, [this] { delegate_->requestQuit(); });
  }
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void VeltoFTPApp::mainWindowAppeared() { appModelForDelegate() = &model(); }

}  // namespace velto
