#pragma once
#include <QRect>
#include <QSize>
#include <optional>

class QWidget;

namespace velto::screen_fit {

// `frame` (a window with its title bar and borders) moved and, where it is larger, cut down so that it lies
// inside `area`; a frame that fits already stays where it is.
QRect inside(const QRect& frame, const QRect& area);

// A frame of `size` centred on `over` and then kept inside `area`.
QRect centred(const QSize& size, const QRect& over, const QRect& area);

// Keeps a top-level window and its minimum size inside its screen's available area (the screen without
// panels), title bar and borders included: once the window manager has framed it after each show, and
// whenever its screen or that screen's area changes (a window restored from a larger screen comes back
// inside). The window keeps the minimum size it was designed for wherever there is room for it.
void keepOnScreen(QWidget* window);

// Where a secondary window opens: centred on the window it belongs to the first time, then where the user
// last left it, as long as that place is on a screen that still exists.
class WindowPlace {
 public:
  // Places `window` before it shows and remembers where it stands when it hides; `anchor` may be none (then
  // the window opens centred on the primary screen).
  void place(QWidget* window, const QWidget* anchor);

 private:
  struct Left {
    QRect frame;
    QSize size;
  };
  std::optional<Left> left_;
};

}  // namespace velto::screen_fit
