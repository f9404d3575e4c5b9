#include "shell/AppDelegate.h"

#include <chrono>
#include <memory>

#include "model/Errors.h"
#include "state/app/AppModel.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"
#include "state/tasks/Timing.h"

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
  if (!model) {
    terminate_();
    return;
  }
  const bool saving = !model->savesUnderWay().empty();
  std::optional<Alert> question = saving ? std::nullopt : quitQuestion(unsavedNames_(*model));
  if (!saving && !question) {
    terminate_();
    return;
  }
  asking_ = true;
  tasks::spawn([this, self = QPointer<AppDelegate>(this)]() -> tasks::Async<void> {
    // A save under way may end within the quit's grace: the quit then has
    // nothing to ask about it.
    const auto deadline = std::chrono::steady_clock::now() + tasks::timing().quitGrace;
    for (;;) {
      AppModel* model = appModelForDelegate();
      if (!self || !model || model->savesUnderWay().empty() || std::chrono::steady_clock::now() >= deadline) break;
      co_await tasks::sleepFor(pendingLook);
    }
    if (!self) co_return;
    auto pending = [this]() -> std::vector<std::string> {
      AppModel* model = appModelForDelegate();
      return model ? unsavedNames_(*model) : std::vector<std::string>{};
    };
    std::optional<Alert> question = quitQuestion(pending());
    if (!question) {
      asking_ = false;
      terminate_();
      co_return;
    }
    // The question goes, and the quit goes on, once nothing it names is
    // pending any more (a save or write-back reached the server meanwhile).
    auto asked = tasks::spawn([this, alert = *question] { return alerts_.ask(alert); });
    auto dismissed = std::make_shared<bool>(false);
    auto watch = tasks::spawn([self, pending, asked, dismissed]() -> tasks::Async<void> {
      while (!asked.isDone()) {
        co_await tasks::sleepFor(pendingLook);
        if (!self) co_return;
        if (pending().empty()) {
          *dismissed = true;
          asked.cancel();
          co_return;
        }
      }
    });
    int answer = AlertPresenter::noButton;
    try {
      answer = co_await asked;
    } catch (const CancellationError&) {
    }
    watch.cancel();
    if (!self) co_return;
    asking_ = false;
    if (answer == AlertPresenter::firstButton + 1 || (*dismissed && pending().empty())) terminate_();
  });
}

void AppDelegate::lastWindowClosed() {
  // The question's own box closing counts as no window of the user's.
  if (asking_) return;
  if (!preferences_.runInBackground()) requestQuit();
}

}  // namespace velto
