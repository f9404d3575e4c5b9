#pragma once
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "engines/sync/SyncProfile.h"
#include "views/sync/SkippedList.h"
#include "views/sync/SyncProfileEditor.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velto {

class FolderChooser;
class Preferences;
class SyncManager;
class SyncProfileRow;

// The screen of the sync section: one row per saved profile (or an empty
// state), the "New Sync Profile" button, and the two sheets of the section:
// the profile editor, open while the manager holds an edit request, and the
// list of a profile's skipped files. Everything it shows is read from the
// manager; each action is one call of it.
class SyncProfilesView : public QWidget {
  Q_OBJECT
 public:
  SyncProfilesView(SyncManager& manager, Preferences& preferences, FolderChooser& chooser, QWidget* parent = nullptr);
  ~SyncProfilesView() override;

  // For the shell's navigation title.
  static QString title() { return QStringLiteral("Sync"); }

  bool showsEmptyState() const;
  std::vector<SyncProfileRow*> rows() const;
  SyncProfileRow* row(const Uuid& profile) const;
  QToolButton* newProfileButton() const { return newProfile_; }
  QPushButton* emptyStateButton() const { return emptyNewProfile_; }
  // The line that says why nothing opened, or hidden.
  QLabel* notice() const { return notice_; }
  QDialog* editorSheet() const { return editorSheet_; }
  SyncProfileEditor* editor() const { return editor_; }
  QDialog* skippedSheet() const { return skippedSheet_; }
  SkippedList* skippedList() const { return skippedList_; }

  // The row actions, as its context menu and buttons call them.
  void newProfile();
  void edit(const Uuid& profile);
  void remove(const Uuid& profile);
  void showSkipped(const Uuid& profile);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuildRows();
  void refreshRows();
  void followEditRequest();
  void closeEditorSheet(bool clearRequest);
  void closeSkippedSheet();
  void openMenu(const Uuid& profile, const QPoint& at);
  QDialog* makeSheet(QWidget* content, int width);

  SyncManager& manager_;
  Preferences& preferences_;
  FolderChooser& chooser_;

  QToolButton* newProfile_ = nullptr;
  QLabel* notice_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QPushButton* emptyNewProfile_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;

  QPointer<QDialog> editorSheet_;
  QPointer<SyncProfileEditor> editor_;
  std::optional<Uuid> editorRequest_;
  QPointer<QDialog> skippedSheet_;
  QPointer<SkippedList> skippedList_;
};

}  // namespace velto
