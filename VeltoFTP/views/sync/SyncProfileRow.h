#pragma once
#include <QFrame>

#include "engines/sync/SyncProfile.h"

class QLabel;
class QPushButton;

namespace velto {

class BusySpinner;
class ElidedLabel;
class SyncManager;

// One profile of the sync list: direction, title, folder pair, run state and
// its buttons. It reads everything from the profile and the manager each time
// `refresh` is called, and keeps nothing else.
class SyncProfileRow : public QFrame {
  Q_OBJECT
 public:
  explicit SyncProfileRow(QWidget* parent = nullptr);

  // Redraws the row for `profile` as the manager sees it now.
  void refresh(const SyncProfile& profile, const SyncManager& manager);

  const Uuid& profileID() const { return id_; }
  QString title() const;
  QString folderLine() const;
  QString status() const;
  QColor statusColor() const;
  QPushButton* syncNowButton() const { return syncNow_; }
  QPushButton* skippedButton() const { return skipped_; }
  BusySpinner* spinner() const { return spinner_; }

  // The rules of the row's texts.
  static QString titleOf(const SyncProfile& profile);
  static QString folderLineOf(const SyncProfile& profile, const SyncManager& manager);
  static QString statusOf(const SyncProfile& profile, const SyncManager& manager);
  // A last run's date in the user's locale.
  static QString runDate(const Date& date);

 signals:
  void syncNowClicked(const Uuid& profile);
  void skippedClicked(const Uuid& profile);
  void menuRequested(const Uuid& profile, const QPoint& globalPosition);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  Uuid id_;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  ElidedLabel* folders_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* skipped_ = nullptr;
  QPushButton* syncNow_ = nullptr;
  BusySpinner* spinner_ = nullptr;
};

}  // namespace velto
