#pragma once
#include <QPointer>
#include <QWidget>

class QMessageBox;

#include "state/screen/AlertPresenter.h"

namespace velto {

// QMessageBox shows its texts in automatic format, which would render markup
// (and open links) coming from servers and files: this makes them plain text.
void makePlain(QMessageBox& box);

// Alerts as QMessageBox: a window-modal sheet opened with open() on the
// active window, else on the main window, else an application-modal box; never
// a nested event loop. Questions (ask, askForText) are application-modal over
// that window. Texts are shown as plain text. An alert or question whose task
// is cancelled closes, answered with no button.
class MessageBoxPresenter : public AlertPresenter {
 public:
  // How long a security question ignores keys once it is on screen (as
  // browsers do for theirs): long enough for typing already under way to end.
  static constexpr int earlyKeysMs = 750;

  void setMainWindow(QWidget* window) { mainWindow_ = window; }
  tasks::Async<int> present(Alert alert) override;
  tasks::Async<int> ask(Alert alert) override;
  tasks::Async<TextAnswer> askForText(Alert alert, std::string text) override;

 private:
  QWidget* window() const;
  tasks::Async<int> show(Alert alert, bool applicationModal);

  QPointer<QWidget> mainWindow_;
};

}  // namespace velto
