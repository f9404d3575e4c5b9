#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <memory>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "shell/MainWindow.h"
#include "state/app/AppModel.h"
#include "state/stores/Preferences.h"
#include "views/MessageBoxPresenter.h"
#include "views/RootView.h"

using namespace velto;
using velto::test::ScratchDir;

namespace {

struct Fixture {
  explicit Fixture(bool seenWelcome) : preferences(dir / "preferences.json") {
    preferences.setBool(PreferenceKey::hasSeenWelcome, seenWelcome);
    model = std::make_unique<AppModel>(alerts, preferences, dir / "connections.json", dir / "Sync");
    window = new MainWindow(*model);
  }
  ~Fixture() {
    delete window;
    model.reset();
  }
  ScratchDir dir{"window"};
  MessageBoxPresenter alerts;
  Preferences preferences;
  std::unique_ptr<AppModel> model;
  QPointer<MainWindow> window;
};

// A section screen with one toolbar command.
QWidget* screenWithAction() {
  auto* screen = new QLabel("library");
  screen->addAction(new QAction("Connect", screen));
  return screen;
}

}  // namespace

TEST(MainWindow, TitleAndSizeFromTheScreensAvailableArea) {
  Fixture f(true);
  EXPECT_EQ(f.window->windowTitle(), "VeltoFTP");
  EXPECT_EQ(f.window->objectName(), "main");
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  // The test screen (800 x 600) is smaller than the window's designed minimum: the window and its minimum fit it.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_TRUE(available.width() < 960 || available.height() < 620) << "the test needs a small screen";
  EXPECT_EQ(f.window->minimumSize(), QSize(960, 620).boundedTo(available.size()));
  EXPECT_EQ(f.window->size(), available.size());
  // Asked for less, it stays at its minimum.
  f.window->resize(400, 300);
  EXPECT_EQ(f.window->size(), QSize(960, 620).boundedTo(available.size()));
  f.window->resize(available.size());

  QSignalSpy appeared(f.window.data(), &MainWindow::appeared);
  f.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window));
  EXPECT_TRUE(available.contains(f.window->frameGeometry()));
  f.window->hide();
  f.window->show();
  EXPECT_EQ(appeared.count(), 1);

  // Ctrl+Q asks to quit; the window itself ends nothing.
  QSignalSpy quit(f.window.data(), &MainWindow::quitRequested);
  QTest::keyClick(f.window, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quit.count(), 1);
  EXPECT_TRUE(f.window);
}

TEST(MainWindow, ToolbarShowsTheScreensCommandsAndHidesDuringOnboarding) {
  Fixture f(false);
  f.window->rootView().setScreen(SidebarSection::files, [](AppModel&) { return screenWithAction(); });
  f.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window));
  QToolBar& toolbar = f.window->toolbar();
  ASSERT_EQ(toolbar.actions().size(), 1);
  EXPECT_EQ(toolbar.actions().front()->text(), "Connect");
  // The welcome of a first start covers the window, toolbar included.
  EXPECT_TRUE(f.model->onboarding());
  EXPECT_FALSE(toolbar.isVisible());
  ASSERT_NE(f.window->rootView().onboardingOverlay(), nullptr);
  EXPECT_TRUE(f.window->rootView().onboardingOverlay()->isVisible());

  f.model->skipOnboarding();
  EXPECT_TRUE(toolbar.isVisible());
  f.model->replayOnboarding();
  EXPECT_FALSE(toolbar.isVisible());
  f.model->setOnboarding(std::nullopt);
  EXPECT_TRUE(toolbar.isVisible());

  // A section without commands has no toolbar; the next one brings its own.
  f.model->setSection(SidebarSection::sync);
  EXPECT_TRUE(toolbar.actions().isEmpty());
  EXPECT_FALSE(toolbar.isVisible());
  f.model->setSection(SidebarSection::files);
  EXPECT_EQ(toolbar.actions().size(), 1);
  EXPECT_TRUE(toolbar.isVisible());
}
