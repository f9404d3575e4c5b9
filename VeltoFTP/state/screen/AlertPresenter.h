#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "state/tasks/Task.h"

namespace velto {

// An alert that a model asks the screen to show.
struct Alert {
  enum class Style { informational, warning, critical };

  explicit Alert(std::string message = {}, std::string informative = {}, Style style = Style::warning,
                 std::vector<std::string> buttons = {})
      : message(std::move(message)), informative(std::move(informative)), style(style), buttons(std::move(buttons)) {}

  std::string message;
  std::string informative;
  Style style = Style::warning;
  // In the order added; the first is the default button (Return). With none,
  // one "OK" button is shown.
  std::vector<std::string> buttons;
  // A security question (the trust prompts): keys pressed before it has been
  // on screen for a moment don't answer it, so that typing meant for
  // something else (ending with Return) never does.
  bool ignoresEarlyKeys = false;
  // The fingerprint the informative text shows, if any: shown whole, a line
  // may end only between its groups.
  std::string fingerprint;

  // The button that Escape presses: the one titled "Cancel", else the only
  // button; none otherwise.
  std::optional<size_t> escapeButton() const;
};

// Shows alerts for the models; the widgets layer implements it. Main thread.
class AlertPresenter {
 public:
  // The code of the first button; the second is firstButton + 1, and so on.
  static constexpr int firstButton = 1000;
  // The answer when the alert closed without any button.
  static constexpr int noButton = 0;

  virtual ~AlertPresenter() = default;

  // Shows the alert on the window the user works in (the active window, else
  // the main window), else application-modally, without blocking the event
  // loop, and gives the pressed button's code.
  virtual tasks::Async<int> present(Alert alert) = 0;

  // A confirmation the user must answer before working on (deleting items,
  // closing an unsaved document): shown application-modally, without
  // blocking the event loop; gives the pressed button's code.
  virtual tasks::Async<int> ask(Alert alert) = 0;

  // The answer to a question with a one-line text field.
  struct TextAnswer {
    int button = noButton;
    std::string text;
  };
  // As ask(), with a text field below the texts that holds `text` at first
  // and has the keyboard focus; gives the button and the field's text.
  virtual tasks::Async<TextAnswer> askForText(Alert alert, std::string text) = 0;
};

}  // namespace velto
