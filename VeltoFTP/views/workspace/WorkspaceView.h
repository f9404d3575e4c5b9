#pragma once
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "model/Uuid.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velto {

class AppModel;
class WorkspaceTab;

// One capsule of the tab strip: the connection's or document's icon, the
// title on one line, the orange dot of unsaved text, and Close. A click
// anywhere on it selects the tab.
class TabCapsule : public QFrame {
  Q_OBJECT
 public:
  TabCapsule(AppModel& model, const WorkspaceTab& tab, QWidget* parent);

  const Uuid& tabID() const { return id_; }
  QLabel* titleLabel() const { return title_; }
  QWidget* unsavedDot() const { return dot_; }
  QToolButton* closeButton() const { return close_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  void updateDot(bool dirty);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& model_;
  Uuid id_;
  QLabel* title_ = nullptr;
  QWidget* dot_ = nullptr;
  QToolButton* close_ = nullptr;
  bool selected_ = false;
};

// The files section of the main window: the strip of open tabs with its
// "New Connection" button, and below it the selected tab's content (a fresh
// view on every switch), or the empty state when no tab is selected.
// Ctrl+Tab and Ctrl+Page Down select the next tab, Ctrl+Shift+Tab and
// Ctrl+Page Up the previous one, round the end; the selected tab is kept in view.
class WorkspaceView : public QWidget {
  Q_OBJECT
 public:
  explicit WorkspaceView(AppModel& model, QWidget* parent = nullptr);

  QScrollArea* strip() const { return strip_; }
  std::vector<TabCapsule*> capsules() const;
  QToolButton* newConnectionButton() const { return newConnection_; }
  // The content shown under the strip: the empty state or a tab's view.
  QWidget* content() const { return content_; }
  bool showsEmptyState() const { return content_ && content_ == emptyState_; }
  QPushButton* emptyNewConnection() const { return emptyNewConnection_; }
  QPushButton* emptyOpenLibrary() const { return emptyOpenLibrary_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildStrip();
  void rebuildContent();
  void updateSelection();
  void revealSelected();
  // The tab `step` places after the selected one (before it when negative), round the ends.
  void selectNeighbour(int step);
  QWidget* makeEmptyState();
  void askForNewConnection();

  AppModel& model_;
  QVBoxLayout* layout_ = nullptr;
  QWidget* stripBar_ = nullptr;
  QScrollArea* strip_ = nullptr;
  QHBoxLayout* stripRow_ = nullptr;
  QToolButton* newConnection_ = nullptr;
  QPointer<QWidget> content_;
  QPointer<QWidget> emptyState_;
  QPushButton* emptyNewConnection_ = nullptr;
  QPushButton* emptyOpenLibrary_ = nullptr;
  // The tab whose view the content shows.
  std::optional<Uuid> shownTab_;
  bool shownEmpty_ = false;
};

}  // namespace velto
