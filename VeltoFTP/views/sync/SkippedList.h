#pragma once
#include <QWidget>

#include "engines/sync/SyncProfile.h"

class QListWidget;

namespace velto {

// The paths a profile's last run left alone, from a copy taken when the sheet
// opened (a run that ends meanwhile does not change it). "Done" and Escape end
// it with `dismissed()`.
class SkippedList : public QWidget {
  Q_OBJECT
 public:
  explicit SkippedList(SyncProfile profile, QWidget* parent = nullptr);

  const SyncProfile& profile() const { return profile_; }
  QListWidget* list() const { return list_; }

 signals:
  void dismissed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SyncProfile profile_;
  QListWidget* list_ = nullptr;
};

}  // namespace velto
