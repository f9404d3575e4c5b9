#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "state/screen/AlertPresenter.h"

namespace velto {

class AppModel;
class Preferences;

// The application model as far as the quit rules know it: empty until the
// main window first appeared; never keeps the model alive.
QPointer<AppModel>& appModelForDelegate();

// The quit rules: a quit asks first while editor tabs hold unsaved text
// ("Keep Editing" keeps the application running), and closing the last
// window quits unless "runInBackground" is on. The rules save, cancel and
// disconnect nothing themselves: the quit they allow stops the work
// (VeltoFTPApp::quit). Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  // The names of the unsaved editor documents of a model, in tab order.
  using UnsavedNames = std::function<std::vector<std::string>(AppModel&)>;

  AppDelegate(AlertPresenter& alerts, Preferences& preferences, UnsavedNames unsavedNames,
              std::function<void()> terminate, QObject* parent = nullptr);

  // The question before quitting with these unsaved documents; none when
  // nothing is unsaved.
  static std::optional<Alert> quitQuestion(const std::vector<std::string>& unsavedNames);

  // Quits at once, or after the question's "Quit Anyway". A request while
  // the question shows adds nothing.
  void requestQuit();
  // The last window has closed.
  void lastWindowClosed();
  bool isAsking() const { return asking_; }

 private:
  AlertPresenter& alerts_;
  Preferences& preferences_;
  UnsavedNames unsavedNames_;
  std::function<void()> terminate_;
  bool asking_ = false;
};

}  // namespace velto
