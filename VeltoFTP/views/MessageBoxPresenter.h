#pragma once
#include <QPointer>
#include <QWidget>

#include "state/screen/AlertPresenter.h"

namespace velto {

// Alerts as QMessageBox: a window-modal sheet opened with open() on the
// active window, else on the main window, else an application-modal box; never
// a nested event loop. Texts are shown as plain text.
class MessageBoxPresenter : public AlertPresenter {
 public:
  void setMainWindow(QWidget* window) { mainWindow_ = window; }
  tasks::Async<int> present(Alert alert) override;

 private:
  QPointer<QWidget> mainWindow_;
};

}  // namespace velto
