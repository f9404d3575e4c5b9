#pragma once
#include "state/screen/KeyboardScreen.h"

namespace velto {

// The keyboard side of the screen over Qt Widgets: an application event
// filter for key presses, and the focus and modal state of the widgets.
class WidgetKeyboardScreen : public KeyboardScreen {
 public:
  std::unique_ptr<QObject> monitorKeyDown(KeyDownHandler handler) override;
  bool isEditingText() const override;
  bool isSheetActive() const override;
};

}  // namespace velto
