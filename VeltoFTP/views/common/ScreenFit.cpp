/*
 * Fits top-level windows into a screen's available area. The two geometry functions work on whole
 * frames, title bar included, while resize() takes a size without the frame, so callers add the
 * margins before and subtract them after. Keeper, a child of the window it filters, refits it
 * after shows, early moves and screen changes. WindowPlace positions a window before it shows and
 * learns through HideWatcher where it stood when it hid.
 */
#include "views/common/ScreenFit.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <functional>

namespace velto::screen_fit {

QRect inside(const QRect& frame, const QRect& area) {
  if (area.isEmpty()) return frame;
  // The size is cut first, so that the clamps below never get a lower bound above the upper one.
  // QRect's right() is left + width - 1, hence the + 1: in an area 1920 wide from 0, a frame 400
  // wide at 1800 moves to 1919 + 1 - 400 = 1520.
  QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
  fitted.moveLeft(std::clamp(fitted.left(), area.left(), area.right() + 1 - fitted.width()));
  fitted.moveTop(std::clamp(fitted.top(), area.top(), area.bottom() + 1 - fitted.height()));
  return fitted;
}

QRect centred(const QSize& size, const QRect& over, const QRect& area) {
  QRect frame(QPoint(0, 0), size);
  frame.moveCenter(over.center());
  return inside(frame, area);
}

namespace {

QSize sizeOf(const QMargins& margins) { return {margins.left() + margins.right(), margins.top() + margins.bottom()}; }

QScreen* screenOf(const QWidget* window) {
  if (QWindow* handle = window->windowHandle(); handle && handle->screen()) return handle->screen();
  if (QScreen* screen = window->screen()) return screen;
  return QGuiApplication::primaryScreen();
}

// The title bar and borders around the window; before the window manager has framed it, those of another
// framed window of the program, since window managers decorate every normal window alike.
QMargins frameOf(const QWidget* window) {
  // Null margins count as not framed yet. If no other visible window has margins either, the
  // result is zero and a later fit() corrects for the real frame.
  if (QWindow* handle = window->windowHandle(); handle && !handle->frameMargins().isNull())
    return handle->frameMargins();
  for (QWidget* other : QApplication::topLevelWidgets())
    if (other != window && other->isVisible() && other->windowHandle() &&
        !other->windowHandle()->frameMargins().isNull())
      return other->windowHandle()->frameMargins();
  return {};
}

class Keeper : public QObject {
 public:
  static constexpr const char* name = "screenFitKeeper";
  // The minimum size is read once, here, as the designed one, so the window must have it before
  // keepOnScreen is called.
  explicit Keeper(QWidget* window) : QObject(window), window_(window), designedMinimum_(window->minimumSize()) {
    setObjectName(name);
    window->installEventFilter(this);
    fit();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        watchScreen();
        // The window manager frames the window a moment after it maps; the frame counts from then on.
        settling_ = QDeadlineTimer(1500);
        // Several tries, since the moment of framing is unknown. The last one comes after
        // settling_ has run out.
        for (int ms : {0, 100, 400, 1000, 1600}) QTimer::singleShot(ms, this, [this] { fit(); });
        break;
      case QEvent::Move:
      case QEvent::Resize:
        // Only while settling, so that the user can later drag the window partly off the screen. A
        // resize made by fit() comes back here and ends once nothing is left to change.
        if (!settling_.hasExpired()) fit();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void watchScreen() {
    // The native window may not exist before the first show, and a new one can replace it, so each
    // show checks the handle again.
    QWindow* handle = window_->windowHandle();
    if (!handle || handle == watchedWindow_) return;
    watchedWindow_ = handle;
    connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
      followArea(screen);
      fit();
    });
    followArea(handle->screen());
  }
  void followArea(QScreen* screen) {
    // Without this, the screen the window has left would go on triggering fits.
    if (areaConnection_) disconnect(areaConnection_);
    if (screen) areaConnection_ = connect(screen, &QScreen::availableGeometryChanged, this, [this] { fit(); });
  }

  void fit() {
    QScreen* screen = screenOf(window_);
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QMargins frame = frameOf(window_);
    const QSize room = area.size() - sizeOf(frame);
    // The designed minimum wherever it fits, else as much of it as the screen has room for.
    const QSize allowed = designedMinimum_.boundedTo(room);
    // The minimum goes down before any resize, which could not go below it. With 728 lines of area
    // and a 30 line title bar, a designed height of 720 becomes 698, and reduced_ notes that it
    // must be restored.
    if (allowed != designedMinimum_) {
      if (window_->minimumSize() != allowed) window_->setMinimumSize(allowed);
      reduced_ = true;
    } else if (reduced_) {
      window_->setMinimumSize(designedMinimum_);
      reduced_ = false;
    }
    if (window_->isMaximized() || window_->isFullScreen()) return;
    if (!window_->isVisible()) {
      // A hidden window is resized but not moved, and keeps its size if the frame leaves no room
      // at all.
      if (!window_->size().boundedTo(room).isEmpty()) window_->resize(window_->size().boundedTo(room));
      return;
    }
    const QRect now = window_->frameGeometry();
    const QRect wanted = inside(now, area);
    if (wanted == now) return;
    if (wanted.size() != now.size()) window_->resize(wanted.size() - sizeOf(frame));
    if (wanted.topLeft() != now.topLeft()) window_->move(wanted.topLeft());
  }

  QWidget* window_;
  QSize designedMinimum_;
  bool reduced_ = false;
  QDeadlineTimer settling_{0};
  QPointer<QWindow> watchedWindow_;
  QMetaObject::Connection areaConnection_;
};

// Tells where a window stood each time it hides.
class HideWatcher : public QObject {
 public:
  static constexpr const char* name = "screenFitHideWatcher";
  HideWatcher(QWidget* window, std::function<void(QWidget*)> hidden)
      : QObject(window), window_(window), hidden_(std::move(hidden)) {
    setObjectName(name);
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A spontaneous hide comes from the window system, as when minimising, and is not recorded.
    if (watched == window_ && event->type() == QEvent::Hide && !event->spontaneous()) hidden_(window_);
    return false;
  }

 private:
  QWidget* window_;
  std::function<void(QWidget*)> hidden_;
};

}  // namespace

void keepOnScreen(QWidget* window) {
  // (The helpers have no meta-object of their own: they are told apart by name.)
  if (window && !window->findChild<QObject*>(Keeper::name, Qt::FindDirectChildrenOnly)) new Keeper(window);
}

void WindowPlace::place(QWidget* window, const QWidget* anchor) {
  if (!window) return;
  if (left_) {
    // Back where the user left it, while a screen still shows that place.
    if (QScreen* screen = QGuiApplication::screenAt(left_->frame.center())) {
      window->resize(left_->size);
      // The window's size limits may have altered the size just asked for, so the frame is built
      // from the actual size plus the remembered decoration: 806 x 632 around 800 x 600 gives 6 x
      // 32.
      const QSize frameSize = window->size() + (left_->frame.size() - left_->size);
      const QRect frame = inside(QRect(left_->frame.topLeft(), frameSize), screen->availableGeometry());
      window->resize(frame.size() - (left_->frame.size() - left_->size));
      window->move(frame.topLeft());
    } else {
      left_.reset();
    }
  }
  // Not an else: a remembered place dropped just above falls through to centring.
  if (!left_) {
    QScreen* screen = anchor && anchor->isVisible() ? screenOf(anchor) : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      const QRect over = anchor && anchor->isVisible() ? anchor->frameGeometry() : area;
      const QMargins frame = frameOf(window);
      const QRect placed = centred(window->size() + sizeOf(frame), over, area);
      window->resize(placed.size() - sizeOf(frame));
      window->move(placed.topLeft());
    }
  }
  // The watcher calls back into this object, which must therefore outlive the window's last hide.
  if (!window->findChild<QObject*>(HideWatcher::name, Qt::FindDirectChildrenOnly))
    new HideWatcher(window, [this](QWidget* hidden) { left_ = Left{hidden->frameGeometry(), hidden->size()}; });
}

}  // namespace velto::screen_fit
