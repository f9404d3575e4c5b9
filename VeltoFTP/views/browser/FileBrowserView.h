#pragma once
#include <QMetaObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/Uuid.h"

class QAction;
class QActionGroup;
class QDialog;
class QSplitter;
class QToolBar;

namespace velto {

class AppModel;
class ConnectionSession;
class FilePaneView;
class FolderComparison;
struct DiffRequest;

// The views a connection tab shows around its panes that other parts of the
// workspace provide. Each is optional; without one its place stays empty.
struct FileBrowserParts {
  // The summary bar under the panes while a comparison is active.
  std::function<QWidget*(std::shared_ptr<ConnectionSession>, QWidget* parent)> comparisonBar;
  // The transfers panel while it is open or a name clash waits.
  std::function<QWidget*(std::shared_ptr<ConnectionSession>, QWidget* parent)> transfersBar;
  // The ignore-rules sheet while the session asks for it.
  std::function<QDialog*(std::shared_ptr<ConnectionSession>, QWidget* parent)> ignoreRulesSheet;
  // The diff sheet for the session's diff request.
  std::function<QDialog*(std::shared_ptr<ConnectionSession>, const DiffRequest&, QWidget* parent)> diffSheet;

  // The process's one set, filled in by whoever builds those views.
  static FileBrowserParts& shared();
};

// The content of a connection tab: its toolbar of commands, the local and
// server panes side by side in a splitter, and under them the comparison bar
// and the transfers panel when they apply. It keeps no state of its own: the
// commands' enabled states, the compare command's form and the Copy Newer
// help are recomputed from the session whenever what they read changes.
class FileBrowserView : public QWidget {
  Q_OBJECT
 public:
  FileBrowserView(AppModel& model, std::shared_ptr<ConnectionSession> session, QWidget* parent = nullptr);
  ~FileBrowserView() override;

  ConnectionSession& session() const { return *session_; }
  QToolBar* toolbar() const { return toolbar_; }
  FilePaneView* localView() const { return local_; }
  FilePaneView* remoteView() const { return remote_; }
  // The toolbar command titled so ("Upload", "Delete", ...); the compare
  // command under whatever title it shows now.
  QAction* action(const QString& title) const;
  QAction* compareAction() const { return compare_; }
  QAction* listAction() const { return list_; }
  QAction* iconsAction() const { return icons_; }
  QWidget* comparisonBar() const { return comparisonBar_; }
  QWidget* transfersBar() const { return transfersBar_; }

  // Recomputes every command's state (public for tests that change the
  // session directly).
  void refresh();

 private:
  void buildToolbar();
  void watchJobs();
  void updateBars();
  void updateSheets();

  AppModel& model_;
  std::shared_ptr<ConnectionSession> session_;
  QToolBar* toolbar_ = nullptr;
  QSplitter* splitter_ = nullptr;
  FilePaneView* local_ = nullptr;
  FilePaneView* remote_ = nullptr;
  QWidget* comparisonBar_ = nullptr;
  QWidget* transfersBar_ = nullptr;
  QDialog* ignoreRules_ = nullptr;
  QDialog* diff_ = nullptr;
  // The request the diff sheet shows; a different one replaces the sheet.
  std::optional<Uuid> diffShown_;
  QAction* upload_ = nullptr;
  QAction* download_ = nullptr;
  QAction* move_ = nullptr;
  QAction* edit_ = nullptr;
  QAction* newFolder_ = nullptr;
  QAction* delete_ = nullptr;
  QAction* compare_ = nullptr;
  QAction* copyNewer_ = nullptr;
  QAction* refresh_ = nullptr;
  QAction* list_ = nullptr;
  QAction* icons_ = nullptr;
  std::vector<QMetaObject::Connection> jobConnections_;
};

}  // namespace velto
