#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "views/common/ScreenFit.h"

using namespace velto;

namespace {

struct FitCase {
  const char* name;
  QRect frame;
  QRect area;
  QRect expected;
};

QRect shownFrame(QWidget& window) {
  QApplication::processEvents();
  return window.frameGeometry();
}

}  // namespace

// A window's frame is moved inside the screen's available area and cut to it where it is larger.
TEST(ScreenFit, InsideTheArea) {
  const QRect laptop(0, 0, 1366, 768);
  const QRect right(1920, 0, 1366, 740);  // a second screen right of a wider one, a panel at its bottom
  for (const FitCase& c : {
           FitCase{"fits already", QRect(100, 50, 800, 600), laptop, QRect(100, 50, 800, 600)},
           FitCase{"a title bar's worth too tall", QRect(0, 0, 1366, 795), laptop, QRect(0, 0, 1366, 768)},
           FitCase{"below the bottom", QRect(200, 400, 620, 420), laptop, QRect(200, 348, 620, 420)},
           FitCase{"left of the screen", QRect(-300, 100, 620, 420), laptop, QRect(0, 100, 620, 420)},
           FitCase{"restored from a larger screen", QRect(10, 10, 2550, 1400), laptop, laptop},
           FitCase{"on the second screen", QRect(3000, 600, 620, 420), right, QRect(2666, 320, 620, 420)},
           FitCase{"larger than the second screen", QRect(1900, -20, 1500, 900), right, right},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen_fit::inside(c.frame, c.area), c.expected);
  }
  EXPECT_EQ(screen_fit::centred(QSize(620, 420), QRect(100, 100, 1000, 700), QRect(0, 0, 1366, 768)),
            QRect(290, 240, 620, 420));
  // Centred over a window near the edge, it still lies on the screen.
  EXPECT_EQ(screen_fit::centred(QSize(620, 420), QRect(1000, 500, 366, 268), QRect(0, 0, 1366, 768)),
            QRect(746, 348, 620, 420));
}

// A window larger than its screen, as one restored from a larger screen, comes back inside it when it shows,
// and its minimum size is cut to the screen as well.
TEST(ScreenFit, AWindowLargerThanItsScreenComesBackInside) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget window;
  window.setMinimumSize(area.width() + 100, 300);
  screen_fit::keepOnScreen(&window);
  EXPECT_EQ(window.minimumWidth(), area.width());
  EXPECT_EQ(window.minimumHeight(), 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.setGeometry(QRect(area.topLeft() + QPoint(40, 40), area.size() + QSize(500, 400)));
  // As after a move to a smaller screen: the window is fitted again.
  window.hide();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QTRY_VERIFY(area.contains(shownFrame(window)));
  EXPECT_EQ(window.frameGeometry().size(), area.size());
}

// The transfers and settings windows: centred on the main window the first time; then where the user last left
// them; centred again when that place is on no screen any more.
TEST(ScreenFit, SecondaryWindowsOpenOverTheMainWindowThenWhereLeft) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.setGeometry(area.adjusted(60, 40, -100, -20));
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  screen_fit::WindowPlace place;
  auto open = [&] {
    auto* window = new QWidget;
    window->resize(320, 200);
    place.place(window, &main);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  };
  QWidget* first = open();
  EXPECT_EQ(shownFrame(*first).center(), main.frameGeometry().center()) << "not centred on the main window";
  // The user moves and resizes it, and closes it.
  first->setGeometry(QRect(area.topLeft() + QPoint(10, 20), QSize(360, 240)));
  const QRect left = shownFrame(*first);
  first->close();
  delete first;
  QWidget* second = open();
  EXPECT_EQ(shownFrame(*second), left) << "not where it was left";
  // Left where no screen shows it any more (the screen it stood on is gone).
  second->move(area.right() + 4000, area.bottom() + 4000);
  QApplication::processEvents();
  second->close();
  delete second;
  QWidget* third = open();
  EXPECT_EQ(shownFrame(*third).center(), main.frameGeometry().center());
  EXPECT_TRUE(area.contains(third->frameGeometry()));
  delete third;
}
