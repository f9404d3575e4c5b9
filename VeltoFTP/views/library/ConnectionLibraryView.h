#pragma once
#include <QWidget>
#include <map>

#include "model/ConnectionProfile.h"
#include "model/Uuid.h"
#include "views/common/StatePage.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QStackedLayout;
class QToolButton;

namespace velto {

class AppModel;

// The "Connections" section: the saved connections, each with its address,
// last connection and Connect; the toolbar's Connect, Edit and Delete act on
// the selected one.
class ConnectionLibraryView : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionLibraryView(AppModel& model, QWidget* parent = nullptr);

  // "FTP-SSL · host:2121".
  static QString addressLine(const ConnectionProfile& profile);
  // "now", "5 minutes ago", "yesterday", ... from `then` to `now`.
  static QString relativeTime(const Date& then, const Date& now);

  QWidget* emptyState() const { return empty_; }
  QListWidget* list() const { return list_; }
  QToolButton* toolbarButton(const QString& title) const;
  // The row of a profile, for tests.
  QWidget* row(const Uuid& id) const;
  // The context menu for the rows `ids` (null when it would have no items).
  QMenu* contextMenu(const std::vector<Uuid>& ids);
  // Asks, then deletes the profile.
  void confirmDelete(const ConnectionProfile& profile);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void updateSelection();
  void updateRows();
  std::optional<ConnectionProfile> profile(const Uuid& id) const;
  void newWizard(std::optional<ConnectionProfile> editing, std::optional<ConnectionProfile> templateProfile);

  AppModel& model_;
  QStackedLayout* stack_;
  StatePage* empty_;
  QListWidget* list_;
  std::map<QString, QToolButton*> toolbar_;
  bool updating_ = false;
};

}  // namespace velto
