#pragma once
#include <QWidget>

#include "engines/sync/SyncProfile.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace velto {

class ElidedLabel;
class FolderChooser;
class Preferences;
class SyncManager;

// The form in which the user creates or changes one sync profile. It edits a
// private working copy; only "Create"/"Save" hands it to the manager. Either
// button, and Escape, end it with `dismissed()`; whoever hosts it closes the sheet.
class SyncProfileEditor : public QWidget {
  Q_OBJECT
 public:
  // The schedules offered, in minutes, in the picker's order.
  static constexpr int64_t scheduleMinutes[] = {0, 15, 60, 360, 1440};

  SyncProfileEditor(SyncManager& manager, Preferences& preferences, FolderChooser& chooser, SyncProfile profile,
                    bool isNew, QWidget* parent = nullptr);

  const SyncProfile& profile() const { return profile_; }
  bool isNew() const { return isNew_; }
  // Both folders are non-empty, as typed (spaces count).
  bool canSave() const { return !profile_.localFolder.empty() && !profile_.remoteFolder.empty(); }
  // Whether the note about Run in Background shows.
  bool showsBackgroundNote() const;

  // The save steps: a download profile never watches; the manager stores the copy.
  void save();

 signals:
  void dismissed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* buildForm();
  void chooseLocalFolder();
  void refresh();

  SyncManager& manager_;
  Preferences& preferences_;
  FolderChooser& chooser_;
  SyncProfile profile_;
  bool isNew_;

  QLineEdit* name_ = nullptr;
  QComboBox* connection_ = nullptr;
  ElidedLabel* localFolder_ = nullptr;
  QPushButton* choose_ = nullptr;
  QLineEdit* remoteFolder_ = nullptr;
  QComboBox* direction_ = nullptr;
  QComboBox* schedule_ = nullptr;
  QCheckBox* watches_ = nullptr;
  QLabel* note_ = nullptr;
  QPlainTextEdit* ignore_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace velto
