#pragma once
#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;

namespace velto {

class AppModel;
class Updates;

// The main window's menu commands: File ▸ "New Connection…" (Ctrl+N),
// "New from This Connection…" and "Save" (Ctrl+S); View ▸ the file viewer
// style, "Show Hidden Files" (Ctrl+Shift+.), "Ignore Rules…" and "Show
// Transfers"; Help ▸ "Welcome to VeltoFTP" and "Check for Updates…" (there is
// no application menu here). Each item is enabled and marked from the model
// and the preferences, again whenever they change; each action reads the model
// again when it runs. Owned by the window.
class Menus : public QObject {
  Q_OBJECT
 public:
  // Adds the items to `window`'s menu bar: into its File menu before the quit
  // command, a View menu right after File and a Help menu at the end.
  // `updates` may be null: "Check for Updates…" is then disabled.
  Menus(QMainWindow& window, AppModel& model, Updates* updates);

  QAction& newConnection() const { return *newConnection_; }
  QAction& newFromThisConnection() const { return *newFromThisConnection_; }
  QAction& save() const { return *save_; }
  QAction& listStyle() const { return *listStyle_; }
  QAction& iconsStyle() const { return *iconsStyle_; }
  QAction& showHiddenFiles() const { return *showHidden_; }
  QAction& ignoreRules() const { return *ignoreRules_; }
  QAction& showTransfers() const { return *showTransfers_; }
  QAction& welcome() const { return *welcome_; }
  QAction& checkForUpdates() const { return *checkForUpdates_; }
  QMenu& viewMenu() const { return *view_; }
  QMenu& helpMenu() const { return *help_; }

  // Menu texts show "&" as itself rather than as a mnemonic marker.
  static QString menuText(const QString& text);

 private:
  // Enabled states and marks from the model and the preferences as they are now.
  void refresh();
  // Follows the selected connection tab's clashes and transfers panel.
  void watchSelectedSession();

  AppModel& model_;
  QPointer<Updates> updates_;
  QAction* newConnection_ = nullptr;
  QAction* newFromThisConnection_ = nullptr;
  QAction* save_ = nullptr;
  QActionGroup* styles_ = nullptr;
  QAction* listStyle_ = nullptr;
  QAction* iconsStyle_ = nullptr;
  QAction* showHidden_ = nullptr;
  QAction* ignoreRules_ = nullptr;
  QAction* showTransfers_ = nullptr;
  QAction* welcome_ = nullptr;
  QAction* checkForUpdates_ = nullptr;
  QMenu* view_ = nullptr;
  QMenu* help_ = nullptr;
  QMetaObject::Connection sessionConflicts_;
  QMetaObject::Connection sessionPanel_;
};

}  // namespace velto
