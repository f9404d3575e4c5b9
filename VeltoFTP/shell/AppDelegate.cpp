#include "shell/AppDelegate.h"

#include "state/app/AppModel.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"

namespace velto {

QPointer<AppModel>& appModelForDelegate() {
  static QPointer<AppModel> model;
  return model;
}

AppDelegate::AppDelegate(AlertPresenter& alerts, Preferences& preferences, UnsavedNames unsavedNames,
                         std::function<void()> terminate, QObject* parent)
    : QObject(parent),
      alerts_(alerts),
      preferences_(preferences),
      unsavedNames_(std::move(unsavedNames)),
      terminate_(std::move(terminate)) {}

std::optional<Alert> AppDelegate::quitQuestion(const std::vector<std::string>& unsavedNames) {
  if (unsavedNames.empty()) return std::nullopt;
  Alert alert;
  alert.message = unsavedNames.size() == 1 ? "\u201C" + unsavedNames.front() + "\u201D has unsaved changes."
                                           : std::to_string(unsavedNames.size()) + " files have unsaved changes.";
  alert.informative = "If you quit now, your changes will be lost.";
  alert.buttons = {"Keep Editing", "Quit Anyway"};
  return alert;
}

void AppDelegate::requestQuit() {
  if (asking_) return;
  // Before the main window ever appeared there is nothing to ask about.
  AppModel* model = appModelForDelegate();
  auto question = model ? quitQuestion(unsavedNames_(*model)) : std::nullopt;
  if (!question) {
    terminate_();
    return;
  }
  asking_ = true;
  tasks::spawn([this, self = QPointer<AppDelegate>(this), alert = *question]() -> tasks::Async<void> {
    int answer = co_await alerts_.ask(alert);
    if (!self) co_return;
    asking_ = false;
    if (answer == AlertPresenter::firstButton + 1) terminate_();
  });
}

void AppDelegate::lastWindowClosed() {
  // The question's own box closing counts as no window of the user's.
  if (asking_) return;
  if (!preferences_.runInBackground()) requestQuit();
}

}  // namespace velto
