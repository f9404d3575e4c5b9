/*
 * Carries out the gestures of one pane's view on the pane, its tab and the application model. Rows
 * are turned into paths or items through `rows_` before anything acts on them, so what follows
 * doesn't depend on row numbers. The tab is held weakly and locked at each use; once it has
 * closed, actions that need it do nothing. A drag spans two controllers: the source's `startDrag`
 * leaves the items in the application model, and the target's `handleDrop` takes them out.
 */
#include "views/pane/FilePaneController.h"

#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "state/app/AppModel.h"
#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"
#include "state/tasks/Task.h"
#include "views/pane/FileIcons.h"
#include "views/pane/FilePaneModel.h"

namespace velto {

namespace {

// Menu texts take "&" as a shortcut mark; names show it as it is.
QString menuText(const std::string& text) {
  // "R&D" becomes "R&&D", which the menu shows as "R&D" instead of underlining the D.
  return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The listed item at `path`, if any.
const FileItem* listedItem(const FilePane& pane, const std::string& path) {
  // The pointer leads into the pane's own list, so callers copy the item before doing anything
  // that may change that list.
  const auto& items = pane.items();
  auto found = std::find_if(items.begin(), items.end(), [&](const FileItem& item) { return item.path == path; });
  return found == items.end() ? nullptr : &*found;
}

}  // namespace

FilePaneController::FilePaneController(AppModel& model, std::weak_ptr<ConnectionSession> session,
                                       std::shared_ptr<FilePane> pane, const FilePaneModel& rows, QObject* parent)
    : QObject(parent), model_(model), session_(std::move(session)), pane_(std::move(pane)), rows_(rows) {
  // Selecting anything makes the pane the active one.
  connect(pane_.get(), &FilePane::selectionChanged, this, [this] {
    // An emptied selection is passed over, so clearing a pane that isn't active doesn't take the
    // active role from the other one.
    if (!pane_->selection().empty()) activate();
  });
  if (auto tab = session_.lock())
    connect(tab.get(), &ConnectionSession::activePaneChanged, this, &FilePaneController::activeChanged);
}

bool FilePaneController::isActive() const {
  auto session = session_.lock();
  // Compared by address: the tab's active pane must be this very object. A closed tab has no
  // active pane, so the answer is then false.
  return session && &session->activePane() == pane_.get();
}

void FilePaneController::activate() {
  if (auto session = session_.lock()) session->setActivePane(*pane_);
}

void FilePaneController::goBack() { pane_->goBack(); }

void FilePaneController::goUp() { pane_->goUp(); }

void FilePaneController::navigate(const std::string& typed) { pane_->navigate(typed); }

void FilePaneController::dismissError() { pane_->setError(std::nullopt); }

void FilePaneController::select(std::set<std::string> paths) { pane_->setSelection(std::move(paths)); }

void FilePaneController::clickCell(int row, bool toggle) {
  // A row outside the current listing is ignored, before it can change the active pane or the
  // selection.
  if (row < 0 || row >= rows_.rowCount()) return;
  activate();
  std::string path = rows_.pathAt(row);
  if (!toggle) {
    pane_->setSelection({path});
    return;
  }
  // Works on a copy, since the pane takes a whole new set. `erase` returns how many it removed,
  // and 0 means the path wasn't selected and has to be added: with {a, b}, toggling b gives {a},
  // toggling c gives {a, b, c}.
  auto selection = pane_->selection();
  if (!selection.erase(path)) selection.insert(path);
  pane_->setSelection(std::move(selection));
}

void FilePaneController::clickEmpty() {
  pane_->setSelection({});
  // Needed explicitly, because the handler connected in the constructor skips an empty selection.
  activate();
}

void FilePaneController::selectRows(int first, int last) {
  std::set<std::string> paths;
  // The range is clipped to the listing: with three rows, -2 to 5 selects rows 0 to 2. If `last`
  // is below `first`, the loop doesn't run and the selection is cleared.
  for (int row = std::max(0, first); row <= last && row < rows_.rowCount(); ++row) paths.insert(rows_.pathAt(row));
  activate();
  pane_->setSelection(std::move(paths));
}

void FilePaneController::openRow(int row) {
  if (row < 0 || row >= rows_.rowCount()) return;
  auto session = session_.lock();
  if (!session) return;
  const FileItem* listed = listedItem(*pane_, rows_.pathAt(row));
  if (!listed) return;
  // Copied because opening may replace the pane's list, which `listed` points into.
  FileItem item = *listed;
  model_.openItem(item, *pane_, *session);
}

bool FilePaneController::commitRename(const std::string& path, const std::string& name) {
  const FileItem* listed = listedItem(*pane_, path);
  if (!listed) {
    pane_->setRenaming(std::nullopt);
    return false;
  }
  // Copied for the same reason as in `openRow`: the rename works on an item that must not vanish
  // with a reload.
  FileItem renamed = *listed;
  pane_->rename(renamed, name);
  return true;
}

void FilePaneController::cancelRename() { pane_->setRenaming(std::nullopt); }

std::set<std::string> FilePaneController::menuPaths(int row) const {
  if (row < 0 || row >= rows_.rowCount()) return {};
  std::string path = rows_.pathAt(row);
  // So a right click on one of five selected rows yields all five, while one on an unselected row
  // leaves the selection as it is.
  if (pane_->selection().contains(path)) return pane_->selection();
  return {path};
}

std::unique_ptr<QMenu> FilePaneController::contextMenu(const std::set<std::string>& paths) {
  auto menu = std::make_unique<QMenu>();
  // The entries hold weak pointers, so an open menu doesn't keep a closed tab or its pane alive.
  std::weak_ptr<ConnectionSession> weakSession = session_;
  std::weak_ptr<FilePane> weakPane = pane_;
  // The items are copied now, in listing order, so an entry acts on what was listed when the menu
  // was built. Paths no longer listed drop out; if none is left, the menu is the one for empty
  // space.
  std::vector<FileItem> targets;
  for (const FileItem& item : pane_->items())
    if (paths.contains(item.path)) targets.push_back(item);

  auto session = session_.lock();
  if (targets.empty()) {
    connect(menu->addAction(QStringLiteral("New Folder…")), &QAction::triggered, this, [weakSession, weakPane] {
      auto session = weakSession.lock();
      auto pane = weakPane.lock();
      if (session && pane) session->promptNewFolder(*pane);
    });
    connect(menu->addAction(QStringLiteral("Refresh")), &QAction::triggered, this, [weakPane] {
      if (auto pane = weakPane.lock()) tasks::spawn([pane] { return pane->reload(); });
    });
    return menu;
  }
  if (!session) return menu;

  // Runs `action` with the tab and this pane, if both still exist.
  auto add = [&](QMenu* into, const QString& title, std::function<void(ConnectionSession&, FilePane&)> action) {
    QAction* entry = into->addAction(title);
    // With `this` as context, the connection ends with the controller, and an entry chosen after
    // that does nothing.
    connect(entry, &QAction::triggered, this, [weakSession, weakPane, action = std::move(action)] {
      auto session = weakSession.lock();
      auto pane = weakPane.lock();
      if (session && pane) action(*session, *pane);
    });
    return entry;
  };
  std::optional<FileItem> single;
  if (targets.size() == 1) single = targets.front();
  // The opposite side of the same tab, whichever side this pane is on.
  FilePane& other = pane_.get() == &session->local() ? session->remote() : session->local();
  std::weak_ptr<FilePane> weakOther = other.shared_from_this();

  if (single && !single->isDirectory) {
    FileItem file = *single;
    AppModel* model = &model_;
    add(menu.get(), QStringLiteral("Edit in VeltoFTP"),
        [model, file](ConnectionSession&, FilePane& pane) { model->openInEditor(file, pane); });
    if (session->comparison().isChangedFile(file, *pane_))
      add(menu.get(), QStringLiteral("Show Changes"),
          [file](ConnectionSession& session, FilePane& pane) { session.openDiff(file, pane); });
    add(menu.get(), QStringLiteral("Open in External Editor"),
        [file](ConnectionSession& session, FilePane& pane) { session.openExternally(file, pane); });
    menu->addSeparator();
  }
  // The first pass adds the copying entry, titled by direction, and the second the moving one.
  // Both run the same transfer and differ in the `move` flag.
  for (bool move : {false, true}) {
    QString title =
        move ? QStringLiteral("Move to Other Side") : QString::fromLatin1(pane_->isRemote() ? "Download" : "Upload");
    add(menu.get(), title, [targets, weakOther, move](ConnectionSession& session, FilePane& pane) {
      if (auto other = weakOther.lock()) session.transfers().transfer(targets, pane, *other, std::nullopt, move);
    });
  }
  if (pane_->isRemote()) {
    auto others = model_.otherSessions(*session);
    if (!others.empty()) {
      QMenu* send = menu->addMenu(QStringLiteral("Send to Connection"));
      for (const auto& receiver : others) {
        const ConnectionProfile& profile = receiver->profile();
        // A connection without a name is listed by its host.
        QAction* entry = add(send, menuText(profile.name.empty() ? profile.host : profile.name),
                             [targets, weakReceiver = std::weak_ptr<ConnectionSession>(receiver)](
                                 ConnectionSession& session, FilePane& pane) {
                               if (auto receiver = weakReceiver.lock())
                                 session.transfers().sendToConnection(targets, pane, *receiver);
                             });
        // Two connections can carry the same title, so the entry also stores the receiver's id to
        // tell them apart.
        entry->setData(QString::fromStdString(receiver->id().text()));
      }
    }
  }
  if (single) {
    // This just puts the pane into renaming; `commitRename` or `cancelRename` finishes it.
    std::string path = single->path;
    add(menu.get(), QStringLiteral("Rename"), [path](ConnectionSession&, FilePane& pane) { pane.setRenaming(path); });
  }
  menu->addSeparator();
  QAction* remove = add(menu.get(), QStringLiteral("Delete"),
                        [targets](ConnectionSession& session, FilePane& pane) { session.deleteItems(targets, pane); });
  remove->setObjectName(QStringLiteral("destructive"));
  return menu;
}

std::unique_ptr<QMimeData> FilePaneController::dragProvider(const FileItem& item) {
  std::vector<FileItem> items;
  if (pane_->selection().contains(item.path))
    items = pane_->selectedItems();
  else
    items = {item};
  // The payload shares ownership of the pane, so the pane still exists at the drop even if its
  // view has closed.
  model_.setDrag(PaneDrag{pane_, std::move(items)});
  auto data = std::make_unique<QMimeData>();
  data->setText(QString::fromLatin1(internalDragMarker));
  data->setData(QString::fromLatin1(internalDragFormat), QByteArray(internalDragMarker));
  return data;
}

void FilePaneController::startDrag(const FileItem& item, QObject* source) {
  auto* drag = new QDrag(source);
  // QDrag takes ownership of the data, hence `release`. The call also stores the items in the
  // application model, so it has to come before `exec`.
  drag->setMimeData(dragProvider(item).release());
  drag->setPixmap(fileIcon(item).pixmap(32, 32));
  // The tab, and this controller with its view, may close while the drag runs.
  AppModel& model = model_;
  // Blocks until the drag ends while events go on being handled, so a target's `handleDrop` can
  // run inside this call and take the items.
  drag->exec(Qt::CopyAction);
  // However the drag ended (dropped elsewhere, cancelled, taken by another
  // program), its items must not wait for a later drop.
  if (model.drag()) model.setDrag(std::nullopt);
}

bool FilePaneController::handleDrop(const QMimeData& data) {
  // Rows from a pane: only with our own format, and only from this tab.
  if (data.hasFormat(QString::fromLatin1(internalDragFormat))) {
    std::optional<PaneDrag> payload = model_.drag();
    if (!payload) return false;
    // Cleared before the checks below, so a refused drop uses up the items too.
    model_.setDrag(std::nullopt);
    auto session = session_.lock();
    // Refuses a drop onto the pane the items came from; the next check refuses panes of other
    // tabs.
    if (!session || payload->pane.get() == pane_.get()) return false;
    if (payload->pane != session->localPane() && payload->pane != session->remotePane()) return false;
    session->transfers().transfer(std::move(payload->items), *payload->pane, *pane_);
    return true;
  }
  // Files from other programs.
  std::vector<std::string> paths;
  // Links that aren't local files, such as a web address dragged from a browser, are skipped; the
  // local ones among them still count.
  for (const QUrl& url : data.urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths.push_back(url.toLocalFile().toStdString());
  if (paths.empty()) return false;
  // Taken on the local pane too, where it changes nothing.
  if (!pane_->isRemote()) return true;
  // The task shares ownership of the tab and the pane, so both exist when it starts even if the
  // view has closed by then.
  if (auto session = session_.lock())
    tasks::spawn([session, paths = std::move(paths), pane = pane_]() mutable {
      return session->transferDroppedFiles(std::move(paths), pane);
    });
  return true;
}

}  // namespace velto
