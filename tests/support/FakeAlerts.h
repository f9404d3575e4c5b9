#pragma once
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "state/screen/AlertPresenter.h"
#include "state/screen/DefaultApplication.h"

namespace velto::test {

// Stands in for the screen: records every alert and answers questions from a
// list given in advance (no answer left: the alert closed without a button).
class FakeAlerts : public AlertPresenter {
 public:
  struct Shown {
    Alert alert;
    bool modal = false;  // asked, not presented
    std::string field;   // the text a text question started with
  };

  std::vector<Shown> shown;
  std::deque<int> answers;
  std::deque<std::string> typed;  // what the user leaves in a text field

  tasks::Async<int> present(Alert alert) override {
    shown.push_back({std::move(alert), false, {}});
    co_return next();
  }
  tasks::Async<int> ask(Alert alert) override {
    shown.push_back({std::move(alert), true, {}});
    co_return next();
  }
  tasks::Async<TextAnswer> askForText(Alert alert, std::string text) override {
    shown.push_back({std::move(alert), true, text});
    int button = next();
    if (!typed.empty()) {
      text = typed.front();
      typed.pop_front();
    }
    co_return TextAnswer{button, text};
  }

 private:
  int next() {
    if (answers.empty()) return noButton;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Stands in for the desktop's default applications: records what was opened.
struct RecordingOpener : DefaultApplication {
  std::vector<std::filesystem::path> opened;
  void open(const std::filesystem::path& file) override { opened.push_back(file); }
};

}  // namespace velto::test
