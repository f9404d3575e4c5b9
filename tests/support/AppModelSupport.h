#pragma once
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "model/ConnectionProfile.h"
#include "state/app/AppModel.h"
#include "state/screen/AlertPresenter.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/AppFolders.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"

namespace velto::test {

// Stands in for the screen's alerts: records each one and answers from a
// script. With `hold` set, an alert waits for release() before it answers.
class ScriptedAlerts : public AlertPresenter {
 public:
  std::vector<Alert> shown;
  std::deque<int> answers;
  bool hold = false;

  // Which of the alerts were application-modal questions (ask).
  std::vector<bool> modal;

  tasks::Async<int> present(Alert alert) override { return answer(std::move(alert), false); }
  tasks::Async<int> ask(Alert alert) override { return answer(std::move(alert), true); }
  tasks::Async<TextAnswer> askForText(Alert alert, std::string text) override {
    int button = co_await answer(std::move(alert), true);
    co_return TextAnswer{button, std::move(text)};
  }
  // Lets the alerts that wait answer.
  void release() {
    hold = false;
    for (auto& waiting : held_) waiting.complete(true);
    held_.clear();
  }

 private:
  tasks::Async<int> answer(Alert alert, bool isModal) {
    shown.push_back(std::move(alert));
    modal.push_back(isModal);
    if (hold) {
      tasks::Completion<bool> released;
      held_.push_back(released);
      co_await released;
    }
    if (answers.empty()) co_return noButton;
    int reply = answers.front();
    answers.pop_front();
    co_return reply;
  }

  std::vector<tasks::Completion<bool>> held_;
};

// A model over files of its own in the test's scratch folder.
struct ModelFixture {
  std::filesystem::path folder = scratchRoot() / uniqueName("app-model");
  ScriptedAlerts alerts;
  Preferences preferences{folder / "preferences.json"};
  std::unique_ptr<AppModel> model;

  explicit ModelFixture(bool seenWelcome = true) {
    std::filesystem::create_directories(folder);
    preferences.setBool(PreferenceKey::hasSeenWelcome, seenWelcome);
    reopen();
  }
  ~ModelFixture() {
    if (model)
      for (const auto& session : model->sessions()) session->close();
    model.reset();
  }
  // A new model over the same files, as at the next launch.
  void reopen() {
    model.reset();
    model = std::make_unique<AppModel>(alerts, preferences, folder / "connections.json", folder / "Sync");
  }
  std::filesystem::path libraryFile() const { return folder / "connections.json"; }
};

// A tab over the local disk standing in for a server (no network).
inline std::shared_ptr<ConnectionSession> localSession(const std::string& root, std::string name = "local") {
  ConnectionProfile profile(std::move(name), ProtocolType::sftp, "127.0.0.1", 22, "user", false, root, root);
  return ConnectionSession::create(profile, "", std::make_shared<LocalFileSystem>("/"), root);
}

}  // namespace velto::test
