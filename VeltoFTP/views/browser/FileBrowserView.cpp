/*
 * Turns a session's state into a toolbar, two panes, optional bars and sheets, and turns clicks
 * back into calls on the session. Toolbar handlers change nothing on screen themselves: they call
 * the session, the model or the preferences, and the signals connected in the constructor lead
 * back to refresh(), updateBars() and updateSheets(). Those three reread the state on each call,
 * so they can run repeatedly and in any order. Bars and sheets come from the factories in
 * FileBrowserParts, which are looked up when one is needed.
 */
#include "views/browser/FileBrowserView.h"

#include <QAction>
#include <QActionGroup>
#include <QDialog>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "state/app/AppModel.h"
#include "state/session/ConnectionSession.h"
#include "state/stores/Preferences.h"
#include "views/Icons.h"
#include "views/common/Styling.h"
#include "views/pane/FilePaneView.h"

namespace velto {

namespace {

// The object name keeps the title given here even when refresh() later changes the text. Title and
// help are read as Latin-1, so other characters would come out wrong.
QAction* command(QToolBar* bar, const char* title, const char* symbol, const char* help) {
  QAction* action = bar->addAction(icons::symbol(symbol), QString::fromLatin1(title));
  action->setToolTip(QString::fromLatin1(help));
  action->setObjectName(QString::fromLatin1(title));
  return action;
}

// An empty widget that takes up spare width. The two in the toolbar share it, which splits the
// commands into a left, a middle and a right group.
void addSpacer(QToolBar* bar) {
  auto* spacer = new QWidget(bar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
}

// Compares addresses, not contents: if the active pane is the session's local one the answer is
// the remote one, otherwise the local one.
FilePane& otherPane(ConnectionSession& session) {
  return &session.activePane() == &session.local() ? session.remote() : session.local();
}

}  // namespace

// Created on the first call and shared by all views. Replacing a factory later affects only bars
// and sheets made after that.
FileBrowserParts& FileBrowserParts::shared() {
  static FileBrowserParts parts;
  return parts;
}

// The toolbar and panes must exist before the signals are connected, because refresh() uses the
// actions without null checks. The calls at the end set the first state, since signals report only
// later changes.
FileBrowserView::FileBrowserView(AppModel& model, std::shared_ptr<ConnectionSession> session, QWidget* parent)
    : QWidget(parent), model_(model), session_(std::move(session)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  toolbar_ = new QToolBar(this);
  toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar_->setMovable(false);
  buildToolbar();
  layout->addWidget(toolbar_);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setChildrenCollapsible(false);
  local_ = new FilePaneView(model_, session_, session_->localPane(), splitter_);
  remote_ = new FilePaneView(model_, session_, session_->remotePane(), splitter_);
  splitter_->addWidget(local_);
  splitter_->addWidget(remote_);
  layout->addWidget(splitter_, 1);

  ConnectionSession* s = session_.get();
  for (FilePane* pane : {&s->local(), &s->remote()}) {
    connect(pane, &FilePane::selectionChanged, this, &FileBrowserView::refresh);
    connect(pane, &FilePane::itemsChanged, this, &FileBrowserView::refresh);
    connect(pane, &FilePane::pathChanged, this, [this] {
      refresh();
      updateBars();
    });
  }
  connect(s, &ConnectionSession::activePaneChanged, this, &FileBrowserView::refresh);
  // Rewatch first, so that jobs just added to the queue also report their state changes to
  // refresh().
  connect(&s->jobQueue(), &JobQueue::jobsChanged, this, [this] {
    watchJobs();
    refresh();
  });
  connect(&s->comparison(), &TabComparison::resultChanged, this, [this] {
    refresh();
    updateBars();
  });
  connect(s, &ConnectionSession::transfersPanelOpenChanged, this, &FileBrowserView::updateBars);
  connect(&s->transfers(), &PaneTransfers::conflictsChanged, this, &FileBrowserView::updateBars);
  connect(s, &ConnectionSession::showsIgnoreRulesChanged, this, &FileBrowserView::updateSheets);
  connect(s, &ConnectionSession::diffRequestChanged, this, &FileBrowserView::updateSheets);
  // The check marks follow the preference wherever it was changed; other keys are ignored.
  connect(&model_.preferences(), &Preferences::changed, this, [this](const QString& key) {
    if (key == QLatin1String(PreferenceKey::fileViewerStyle)) refresh();
  });
  watchJobs();
  refresh();
  updateBars();
  updateSheets();
}

// Members, session_ among them, are destroyed before the QObject base drops its connections.
// Cutting the job connections here keeps a late stateChanged from reaching refresh() on a
// half-destroyed view.
FileBrowserView::~FileBrowserView() {
  for (auto& connection : jobConnections_) disconnect(connection);
}

void FileBrowserView::buildToolbar() {
  upload_ = command(toolbar_, "Upload", "arrow.up.circle", "Copy selected local items to the server");
  download_ = command(toolbar_, "Download", "arrow.down.circle", "Copy selected server items to this computer");
  move_ = command(toolbar_, "Move", "arrow.left.arrow.right", "Move the selected items to the other side");
  addSpacer(toolbar_);
  edit_ = command(toolbar_, "Edit", "pencil", "Edit in VeltoFTP");
  newFolder_ = command(toolbar_, "New Folder", "folder.badge.plus", "Create a folder in the active pane");
  delete_ = command(toolbar_, "Delete", "trash", "Delete the selected items");
  addSpacer(toolbar_);
  compare_ = command(toolbar_, "Compare", "rectangle.on.rectangle.angled",
                     "Highlight everything that differs between the two open folders");
  // Replaces the name set by command() with one that does not depend on the title, which changes
  // with the comparison.
  compare_->setObjectName(QStringLiteral("compare"));
  // No help text here, because refresh() writes the tool tip for the current count.
  copyNewer_ = command(toolbar_, "Copy Newer Files", "arrow.up.doc", "");
  refresh_ = command(toolbar_, "Refresh", "arrow.clockwise", "Reload both panes");
  auto* styles = new QActionGroup(this);
  styles->setExclusive(true);
  list_ = command(toolbar_, "List", "list.bullet", "Show files as a list or as icons");
  icons_ = command(toolbar_, "Icons", "square.grid.2x2", "Show files as a list or as icons");
  for (QAction* style : {list_, icons_}) {
    style->setCheckable(true);
    styles->addAction(style);
  }

  // The handlers capture the session by reference and rely on session_ keeping it alive. They read
  // selection and active pane at the click, not when the command was enabled.
  ConnectionSession& s = *session_;
  connect(upload_, &QAction::triggered, this,
          [&s] { s.transfers().transfer(s.local().selectedItems(), s.local(), s.remote(), std::nullopt, false); });
  connect(download_, &QAction::triggered, this,
          [&s] { s.transfers().transfer(s.remote().selectedItems(), s.remote(), s.local(), std::nullopt, false); });
  connect(move_, &QAction::triggered, this, [&s] {
    FilePane& from = s.activePane();
    s.transfers().transfer(from.selectedItems(), from, otherPane(s), std::nullopt, true);
  });
  connect(edit_, &QAction::triggered, this, [this] {
    FilePane& pane = session_->activePane();
    auto selected = pane.selectedItems();
    // Takes the first file and skips folders: with folder a and files b and c selected in that
    // order, b opens. A selection of folders alone does nothing.
    auto file = std::find_if(selected.begin(), selected.end(), [](const FileItem& item) { return !item.isDirectory; });
    if (file != selected.end()) model_.openInEditor(*file, pane);
  });
  connect(newFolder_, &QAction::triggered, this, [&s] { s.promptNewFolder(s.activePane()); });
  connect(delete_, &QAction::triggered, this, [&s] {
    FilePane& pane = s.activePane();
    s.deleteItems(pane.selectedItems(), pane);
  });
  connect(compare_, &QAction::triggered, this, [&s] {
    // The same order of tests as in refresh(), so that a click does what the label says.
    TabComparison& comparison = s.comparison();
    if (comparison.isComparing())
      comparison.cancel();
    else if (comparison.active())
      comparison.clear();
    else
      comparison.compareFolders();
  });
  connect(copyNewer_, &QAction::triggered, this, [&s] { s.comparison().copyNewer(s.activePane()); });
  connect(refresh_, &QAction::triggered, this, [&s] { s.comparison().rescanAfterChange(); });
  connect(list_, &QAction::triggered, this, [this] { model_.preferences().setFileViewerStyle(FileViewStyle::list); });
  connect(icons_, &QAction::triggered, this, [this] { model_.preferences().setFileViewerStyle(FileViewStyle::icons); });
}

// Exact match on the current text, first in toolbar order, or null if there is none. While the
// compare command reads "Stop Comparing", asking for "Compare" gives null. An empty title would
// match a spacer's action.
QAction* FileBrowserView::action(const QString& title) const {
  for (QAction* candidate : toolbar_->actions())
    if (candidate->text() == title) return candidate;
  return nullptr;
}

// Drops all connections before making new ones, so no job is connected twice: going from two jobs
// to three leaves three connections, not five. Disconnecting from a job that is already gone does
// no harm.
void FileBrowserView::watchJobs() {
  for (auto& connection : jobConnections_) disconnect(connection);
  jobConnections_.clear();
  for (const auto& job : session_->jobQueue().jobs())
    jobConnections_.push_back(connect(job.get(), &TransferJob::stateChanged, this, &FileBrowserView::refresh));
}

void FileBrowserView::refresh() {
  ConnectionSession& s = *session_;
  FilePane& active = s.activePane();
  FilePane& other = otherPane(s);
  upload_->setEnabled(!s.local().selection().empty());
  download_->setEnabled(!s.remote().selection().empty());
  move_->setEnabled(!active.selection().empty());
  auto selected = active.selectedItems();
  edit_->setEnabled(
      std::any_of(selected.begin(), selected.end(), [](const FileItem& item) { return !item.isDirectory; }));
  delete_->setEnabled(!active.selection().empty());

  if (s.comparison().isComparing()) {
    compare_->setText(QStringLiteral("Stop Comparing"));
    compare_->setIcon(icons::symbol("stop.circle"));
    compare_->setToolTip(QStringLiteral("Stop comparing"));
  } else if (s.comparison().active()) {
    compare_->setText(QStringLiteral("Clear Highlights"));
    compare_->setIcon(icons::symbol("rectangle.on.rectangle.slash"));
    compare_->setToolTip(QStringLiteral("Clear the compare highlights"));
  } else {
    compare_->setText(QStringLiteral("Compare"));
    compare_->setIcon(icons::symbol("rectangle.on.rectangle.angled"));
    compare_->setToolTip(QStringLiteral("Highlight everything that differs between the two open folders"));
  }

  // Counted for the active pane, so switching panes can change both the enabled state and the
  // help. The help depends on the count alone: with 3 newer files and a job running, the command
  // is off but still describes the 3 files. Both titles go into one arg() call, so a "%4" inside
  // the first is not taken for a placeholder.
  auto newer = static_cast<long long>(s.comparison().newerFiles(active).size());
  copyNewer_->setEnabled(newer > 0 && !s.jobQueue().hasActiveJobs());
  if (newer > 0)
    // Pane titles are connection names: escaped, so a name that looks like markup shows as written.
    copyNewer_->setToolTip(
        styling::plainToolTip(QStringLiteral("Copy %1 newer %2 from %3 to %4, replacing the older copies.")
                                  .arg(newer)
                                  .arg(newer == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                                  .arg(QString::fromStdString(active.title()), QString::fromStdString(other.title()))));
  else
    copyNewer_->setToolTip(QStringLiteral(
        "Copy files marked Newer to the other side. Run Compare first, then select a pane with Newer files."));

  bool icons = model_.preferences().fileViewerStyle() == FileViewStyle::icons;
  list_->setChecked(!icons);
  icons_->setChecked(icons);
}

// Creates a bar when it is wanted and absent, deletes it when it is unwanted and present, and
// otherwise leaves it alone. The cast relies on the QVBoxLayout set in the constructor.
void FileBrowserView::updateBars() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto& parts = FileBrowserParts::shared();
  bool comparing = session_->comparison().active() != nullptr;
  if (comparing && !comparisonBar_ && parts.comparisonBar) {
    comparisonBar_ = parts.comparisonBar(session_, this);
    // Index 2 follows the toolbar (0) and the splitter (1), which keeps this bar above the
    // transfers bar even when that one was added first.
    layout->insertWidget(2, comparisonBar_);
  } else if (!comparing && comparisonBar_) {
    delete comparisonBar_;
    comparisonBar_ = nullptr;
  }
  // A waiting conflict keeps the panel up even when the session's open flag is false.
  bool transfers = session_->transfersPanelOpen() || !session_->transfers().conflicts().empty();
  if (transfers && !transfersBar_ && parts.transfersBar) {
    transfersBar_ = parts.transfersBar(session_, this);
    layout->addWidget(transfersBar_);
  } else if (!transfers && transfersBar_) {
    delete transfersBar_;
    transfersBar_ = nullptr;
  }
}

void FileBrowserView::updateSheets() {
  bool shows = session_->showsIgnoreRules();
  auto& parts = FileBrowserParts::shared();
  if (shows && !ignoreRules_ && parts.ignoreRulesSheet) {
    ignoreRules_ = parts.ignoreRulesSheet(session_, this);
    ignoreRules_->setWindowModality(Qt::WindowModal);
    // However the sheet closes, the request ends with it.
    connect(ignoreRules_, &QDialog::finished, this, [this] {
      // The dialog is still emitting finished, so it is deleted later. The pointer is cleared
      // before the session flag, because the flag's change signal can re-enter updateSheets(),
      // which must then find no sheet to close.
      ignoreRules_->deleteLater();
      ignoreRules_ = nullptr;
      session_->setShowsIgnoreRules(false);
    });
    ignoreRules_->open();
  } else if (!shows && ignoreRules_) {
    // Closing emits finished, and the handler above does the cleanup.
    ignoreRules_->close();
  }

  const auto& request = session_->diffRequest();
  std::optional<Uuid> wanted = request ? std::optional<Uuid>(request->id) : std::nullopt;
  // With sheet A shown, a wanted id of A changes nothing, no request closes A, and B closes A and
  // then opens B below.
  if (diff_ && wanted != diffShown_) {
    // Closed by the request going away or replaced by another one: nothing
    // more to clear.
    QDialog* old = std::exchange(diff_, nullptr);
    diffShown_.reset();
    // Must come before close(): the finished handler would otherwise clear the session's request
    // and lose the new one.
    disconnect(old, nullptr, this, nullptr);
    old->close();
    old->deleteLater();
  }
  if (request && !diff_ && parts.diffSheet) {
    diff_ = parts.diffSheet(session_, *request, this);
    diff_->setWindowModality(Qt::WindowModal);
    diffShown_ = request->id;
    connect(diff_, &QDialog::finished, this, [this] {
      diff_->deleteLater();
      diff_ = nullptr;
      // Cleared before the request for the same re-entry reason as the ignore-rules sheet.
      diffShown_.reset();
      session_->setDiffRequest(std::nullopt);
    });
    diff_->open();
  }
}

}  // namespace velto
