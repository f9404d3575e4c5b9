#pragma once
#include <QMainWindow>
#include <QPointer>

class QToolBar;

namespace velto {

class AppModel;
class RootView;

// The main window (id "main"), titled "VeltoFTP": the root view, a toolbar
// with the current screen's actions (hidden while the onboarding shows) and the
// File menu's quit command. It opens as large as the screen's available area,
// title bar included, never smaller than 960 x 620 where the screen has room
// for that, and never at a remembered frame. Deleted when
// closed; the application builds a new one to show it again.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int minimumWidth = 960;
  static constexpr int minimumHeight = 620;

  MainWindow(AppModel& model, QWidget* parent = nullptr);

  RootView& rootView() const { return *root_; }
  QToolBar& toolbar() const { return *toolbar_; }
  QAction& quitAction() const { return *quit_; }

 signals:
  // The first time this window comes on screen.
  void appeared();
  // The quit command was chosen.
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void updateToolbar();

  AppModel& model_;
  RootView* root_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QAction* quit_ = nullptr;
  QPointer<QWidget> screen_;
  bool appeared_ = false;
};

}  // namespace velto
