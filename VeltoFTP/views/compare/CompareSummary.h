#pragma once
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;

namespace velto {

class AppModel;
class ConnectionSession;
class FolderComparison;

// The line under the panes while a comparison is active: how many items
// differ or could not be read, "Ignore Rules…" and "Save as Sync Profile…".
class CompareSummary : public QWidget {
  Q_OBJECT
 public:
  CompareSummary(AppModel& model, std::shared_ptr<ConnectionSession> session, QWidget* parent = nullptr);

  static QString summaryText(int64_t differing, int64_t unreadable);
  static QString symbolName(int64_t differing);

  // Shows the session's comparison as it is now.
  void update();

  QLabel* summary() const { return summary_; }
  QString symbol() const { return symbol_; }
  QPushButton* ignoreRulesButton() const { return ignoreRules_; }
  QPushButton* saveAsSyncProfileButton() const { return saveAsSyncProfile_; }

 private:
  void saveAsSyncProfile();

  AppModel& model_;
  std::shared_ptr<ConnectionSession> session_;
  QLabel* icon_;
  QLabel* summary_;
  QString symbol_;
  QPushButton* ignoreRules_;
  QPushButton* saveAsSyncProfile_;
};

}  // namespace velto
