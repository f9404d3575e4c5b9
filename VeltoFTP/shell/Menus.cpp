/*
 * Adds the menu commands to a window's menu bar and keeps their enabled states and marks equal to
 * the model and the preferences. Triggered items write to the model, the session or the
 * preferences and hold no state of their own. Change signals, and each opening of a menu, lead
 * back to one refresh that reads everything again. The signals of the selected session are
 * connected anew whenever the tabs or the selection change.
 */
#include "shell/Menus.h"

#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "state/app/AppModel.h"
#include "state/app/Updates.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EditorDocument.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"

namespace velto {

namespace {

// The text must match exactly, so a title holding a mnemonic marker is not found. Null when the
// bar has no such menu.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
  for (QAction* action : bar->actions())
    if (action->menu() && action->text() == title) return action->menu();
  return nullptr;
}

}  // namespace

// Qt draws a doubled ampersand as a single one: "Keys & Locks" becomes "Keys && Locks" and shows
// as it was written.
QString Menus::menuText(const QString& text) {
  QString escaped = text;
  return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

Menus::Menus(QMainWindow& window, AppModel& model, Updates* updates)
    : QObject(&window), model_(model), updates_(updates) {
  QMenuBar* bar = window.menuBar();
  auto action = [this](const QString& text, const char* name) {
    auto* item = new QAction(menuText(text), this);
    item->setObjectName(name);
    return item;
  };

  // File: the new-connection group and "Save" go before the quit command.
  QMenu* file = menuTitled(bar, "File");
  if (!file) file = bar->addMenu("File");
  // The first item present, which is the quit command in the main window. In an empty menu this is
  // null, and inserting before null appends.
  QAction* fileEnd = file->actions().value(0);
  newConnection_ = action("New Connection…", "newConnection");
  newConnection_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(newConnection_, &QAction::triggered, this, [this] {
    model_.setWizard(WizardRequest{Uuid(), std::nullopt, std::nullopt});
  });
  newFromThisConnection_ = action("New from This Connection…", "newFromThisConnection");
  connect(newFromThisConnection_, &QAction::triggered, this, [this] {
    // Read again: the selection may have changed since the menu was drawn.
    if (auto profile = model_.selectedConnection()) model_.setWizard(WizardRequest{Uuid(), std::nullopt, *profile});
  });
  save_ = action("Save", "save");
  save_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(save_, &QAction::triggered, this, [this] {
    // Saves even a document without changes; the document reports its own failures.
    if (auto document = model_.selectedDocument()) tasks::spawn([document] { return document->save(); });
  });
  // Each insertion goes right before the same item, so the order of the calls is the order shown:
  // the two connection items, a separator, Save, a separator, then quit. The last separator is
  // left out when nothing follows it.
  file->insertActions(fileEnd, {newConnection_, newFromThisConnection_});
  file->insertSeparator(fileEnd);
  file->insertAction(fileEnd, save_);
  if (fileEnd) file->insertSeparator(fileEnd);

  // View, right after File.
  view_ = new QMenu("View", &window);
  view_->setObjectName("view");
  // Stays null when File is the last menu, and the View menu is then appended. With File and Tools
  // in the bar, i is 0 for File and Tools becomes the menu to insert before.
  QAction* afterFile = nullptr;
  const auto barActions = bar->actions();
  for (qsizetype i = 0; i < barActions.size(); ++i)
    if (barActions[i]->menu() == file) afterFile = barActions.value(i + 1);
  bar->insertMenu(afterFile, view_);

  styles_ = new QActionGroup(this);
  styles_->setExclusive(true);
  listStyle_ = action("as List", "listStyle");
  iconsStyle_ = action("as Icons", "iconsStyle");
  for (auto [item, style] :
       {std::pair{listStyle_, FileViewStyle::list}, std::pair{iconsStyle_, FileViewStyle::icons}}) {
    item->setCheckable(true);
    styles_->addAction(item);
    // The signal used is triggered, not toggled: it comes only when the item is activated, so the
    // marks that refresh sets do not write back into the preferences.
    connect(item, &QAction::triggered, this, [this, style] { model_.preferences().setFileViewerStyle(style); });
  }
  showHidden_ = action("Show Hidden Files", "showHiddenFiles");
  showHidden_->setCheckable(true);
  // Shift+. arrives as ">" on most layouts; both mean the same command.
  showHidden_->setShortcuts(
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Period), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Greater)});
  connect(showHidden_, &QAction::triggered, this,
          [this](bool on) { model_.preferences().setBool(PreferenceKey::showHiddenFiles, on); });
  ignoreRules_ = action("Ignore Rules…", "ignoreRules");
  connect(ignoreRules_, &QAction::triggered, this, [this] {
    if (auto session = model_.selectedSession()) session->setShowsIgnoreRules(true);
  });
  showTransfers_ = action("Show Transfers", "showTransfers");
  showTransfers_->setCheckable(true);
  // Activating a checkable item flips its mark at once. The refresh sets the mark from the session
  // again, which also clears it when no session is selected.
  connect(showTransfers_, &QAction::triggered, this, [this](bool open) {
    if (auto session = model_.selectedSession()) session->setTransfersPanelOpen(open);
    refresh();
  });
  view_->addAction(listStyle_);
  view_->addAction(iconsStyle_);
  view_->addAction(showHidden_);
  view_->addAction(ignoreRules_);
  view_->addAction(showTransfers_);

  // Help, last.
  help_ = bar->addMenu("Help");
  help_->setObjectName("help");
  welcome_ = action("Welcome to VeltoFTP", "welcome");
  connect(welcome_, &QAction::triggered, this, [this] { model_.replayOnboarding(); });
  checkForUpdates_ = action("Check for Updates…", "checkForUpdates");
  // The controller is looked up at the click, since the updater may have gone after the item was
  // last enabled.
  connect(checkForUpdates_, &QAction::triggered, this, [this] {
    if (updates_ && updates_->controller()) updates_->controller()->checkForUpdates();
  });
  help_->addAction(welcome_);
  help_->addSeparator();
  help_->addAction(checkForUpdates_);

  // Either signal can change which session is selected, so both go through the rewiring, which
  // ends in a refresh, rather than to the refresh alone.
  connect(&model_, &AppModel::tabsChanged, this, &Menus::watchSelectedSession);
  connect(&model_, &AppModel::selectedTabChanged, this, &Menus::watchSelectedSession);
  connect(&model_, &AppModel::sectionChanged, this, &Menus::refresh);
  connect(&model_, &AppModel::selectedConnectionIDChanged, this, &Menus::refresh);
  connect(&model_.library(), &ConnectionLibrary::profilesChanged, this, &Menus::refresh);
  connect(&model_.preferences(), &Preferences::changed, this, [this](const QString& key) {
    if (key == QLatin1String(PreferenceKey::showHiddenFiles) || key == QLatin1String(PreferenceKey::fileViewerStyle))
      refresh();
  });
  // Drawn again from the model each time, whatever signal may have been missed.
  for (QMenu* menu : {file, view_, help_}) connect(menu, &QMenu::aboutToShow, this, &Menus::refresh);
  // Connects to a session that is already selected and gives the items their first states.
  watchSelectedSession();
}

// The old connections go first. Otherwise a session no longer selected would still cause
// refreshes, and one that stays selected would be connected twice. Disconnecting an empty handle,
// as on the first call or after a time without a session, does nothing.
void Menus::watchSelectedSession() {
  disconnect(sessionConflicts_);
  disconnect(sessionPanel_);
  if (auto session = model_.selectedSession()) {
    sessionConflicts_ = connect(&session->transfers(), &PaneTransfers::conflictsChanged, this, &Menus::refresh);
    sessionPanel_ = connect(session.get(), &ConnectionSession::transfersPanelOpenChanged, this, &Menus::refresh);
  }
  refresh();
}

void Menus::refresh() {
  newFromThisConnection_->setEnabled(model_.selectedConnection().has_value());
  save_->setEnabled(model_.selectedDocument() != nullptr);
  // Any style other than icons marks the list item, so one of the two is always marked.
  bool icons = model_.preferences().fileViewerStyle() == FileViewStyle::icons;
  iconsStyle_->setChecked(icons);
  listStyle_->setChecked(!icons);
  showHidden_->setChecked(model_.preferences().showHiddenFiles());
  auto session = model_.selectedSession();
  ignoreRules_->setEnabled(session != nullptr);
  // The panel cannot be toggled while the session has conflicts: one is enough to disable the
  // item, and the conflict signal enables it again once the list is empty.
  showTransfers_->setEnabled(session && session->transfers().conflicts().empty());
  showTransfers_->setChecked(session && session->transfersPanelOpen());
  checkForUpdates_->setEnabled(updates_ && updates_->controller());
}

}  // namespace velto
