#pragma once
#include <QObject>
#include <functional>
#include <memory>

namespace velto {

// What the application's key handling needs of the screen: a hook that sees
// every key press before its window does, and where the keyboard focus is.
// The widgets layer implements it. Main thread.
class KeyboardScreen {
 public:
  // Called with the Qt::Key of each key press; true uses the press up.
  using KeyDownHandler = std::function<bool(int key)>;

  virtual ~KeyboardScreen() = default;

  // Installs `handler` for every key press of the application; it stays
  // installed until the returned object is destroyed.
  virtual std::unique_ptr<QObject> monitorKeyDown(KeyDownHandler handler) = 0;
  // Text is being edited: the focus is in a text field or text editor (the
  // in-place rename field and the code editor included).
  virtual bool isEditingText() const = 0;
  // The active window is a sheet: a dialog shown over another window.
  virtual bool isSheetActive() const = 0;
};

}  // namespace velto
