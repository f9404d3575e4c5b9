#pragma once
#include <QObject>
#include <QPointer>
#include <chrono>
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
// window quits unless "runInBackground" is on. A quit during an editor
// document's save waits for the save, up to the quit's grace, and asks about
// it when it has not ended by then; the question goes away, and the quit goes
// on, once nothing it names is pending any more. The rules save, cancel and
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
  // the question shows (or while a save is waited for) adds nothing.
  void requestQuit();
  // The last window has closed.
  void lastWindowClosed();
  bool isAsking() const { return asking_; }

 private:
  // How often a waiting quit looks at the saves and write-backs.
  static constexpr std::chrono::milliseconds pendingLook{50};

  AlertPresenter& alerts_;
  Preferences& preferences_;
  UnsavedNames unsavedNames_;
  std::function<void()> terminate_;
  bool asking_ = false;
};

}  // namespace velto
