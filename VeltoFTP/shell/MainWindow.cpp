/*
 * Builds the main window around a model it only refers to, and keeps the toolbar in step with the
 * screen shown. The root view reports each screen change, which stores the new screen and refills
 * the toolbar from its actions; a change in the onboarding refills it too.
 */
#include "shell/MainWindow.h"

#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QToolBar>

#include "state/app/AppModel.h"
#include "views/RootView.h"
#include "views/common/ScreenFit.h"
#include "views/workspace/WorkspaceView.h"

namespace velto {

MainWindow::MainWindow(AppModel& model, QWidget* parent) : QMainWindow(parent), model_(model) {
  setObjectName("main");
  setWindowTitle("VeltoFTP");
  setAttribute(Qt::WA_DeleteOnClose);
  setMinimumSize(minimumWidth, minimumHeight);
  // The available area of the screen it opens on (without panels and docks), less the title bar once the
  // window manager has drawn one; the window manager places it.
  if (QScreen* screen = QGuiApplication::primaryScreen()) resize(screen->availableGeometry().size());
  screen_fit::keepOnScreen(this);

  toolbar_ = new QToolBar("Toolbar", this);
  toolbar_->setObjectName("toolbar");
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  // Qt lists this action in the main window's context menu, where a user could otherwise hide the
  // toolbar with nothing here to bring it back.
  toolbar_->toggleViewAction()->setVisible(false);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  quit_ = new QAction("Quit VeltoFTP", this);
  quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  quit_->setMenuRole(QAction::QuitRole);
  connect(quit_, &QAction::triggered, this, &MainWindow::quitRequested);
  menuBar()->addMenu("File")->addAction(quit_);

  root_ = new RootView(model_, this);
  root_->setScreen(SidebarSection::files, [](AppModel& model) { return new WorkspaceView(model); });
  setCentralWidget(root_);
  connect(root_, &RootView::screenChanged, this, [this](QWidget* screen) {
    screen_ = screen;
    updateToolbar();
  });
  connect(&model_, &AppModel::onboardingChanged, this, &MainWindow::updateToolbar);
  // The screen set above came before the connection, so it is read once by hand.
  screen_ = root_->screen();
  updateToolbar();
}

void MainWindow::updateToolbar() {
  toolbar_->clear();
  if (screen_) toolbar_->addActions(screen_->actions());
  // The onboarding covers the whole window, toolbar included.
  toolbar_->setVisible(!model_.onboarding() && !toolbar_->actions().isEmpty());
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous show events come from the window system, such as after minimizing; the flag keeps
  // later shows by the program from repeating the signal.
  if (event->spontaneous() || appeared_) return;
  appeared_ = true;
  emit appeared();
}

}  // namespace velto
