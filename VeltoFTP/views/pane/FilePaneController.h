#pragma once
#include <QObject>
#include <memory>
#include <set>
#include <string>

#include "model/FileItem.h"

class QMenu;
class QMimeData;

namespace velto {

class AppModel;
class ConnectionSession;
class FilePane;
class FilePaneModel;

// The text a dragged row offers other programs; the rows themselves stay in
// the application model while the drag lasts.
inline constexpr const char* internalDragMarker = "veltoftp-internal-drag";
// The format that tells a drop it comes from a pane of this program.
inline constexpr const char* internalDragFormat = "application/x-veltoftp-internal-drag";

// What a pane view's gestures do: opening rows, the context menu over the
// paths a right click applies to, drags out of the pane and drops into it,
// the grid's click rules, committing a rename, and every change to the pane,
// its tab or the application model. The view lays out its parts, shows the
// pane's state and hands each gesture here; rows are those of `rows`.
class FilePaneController : public QObject {
  Q_OBJECT
 public:
  FilePaneController(AppModel& model, std::weak_ptr<ConnectionSession> session, std::shared_ptr<FilePane> pane,
                     const FilePaneModel& rows, QObject* parent = nullptr);

  FilePane& pane() const { return *pane_; }

  // Whether this is the active pane of its tab; `activeChanged` follows it.
  bool isActive() const;
  // Makes this the active pane of its tab.
  void activate();

  void goBack();
  void goUp();
  // Goes to the path as typed: no trimming or normalising.
  void navigate(const std::string& typed);
  void dismissError();
  // The selection as the table shows it.
  void select(std::set<std::string> paths);
  // A single click on a cell of the icon grid: Ctrl (`toggle`) adds or
  // removes the cell, else the cell alone is selected; no ranges.
  void clickCell(int row, bool toggle);
  // A click on the grid's empty space clears the selection.
  void clickEmpty();
  // The grid's keys: the rows from `first` to `last` become the selection.
  void selectRows(int first, int last);

  // Opens a row as a double click on it does.
  void openRow(int row);

  // The menu for a right click that applies to `paths`: the file actions on
  // the listed items among them, or New Folder and Refresh for none.
  std::unique_ptr<QMenu> contextMenu(const std::set<std::string>& paths);
  // The paths a right click on a row applies to: the whole selection when
  // the row is selected, else the row alone; none for no row.
  std::set<std::string> menuPaths(int row) const;

  // Starts dragging `item` (with the rest of the selection when it is
  // selected): the items go to the application model, the returned data
  // only says that the drag is ours.
  std::unique_ptr<QMimeData> dragProvider(const FileItem& item);
  // Runs the drag of `item` from `source` until it ends, wherever it ends;
  // the pending items are gone afterwards.
  void startDrag(const FileItem& item, QObject* source);
  // A drop on the pane's content area; whether it was taken.
  bool handleDrop(const QMimeData& data);

  // Renames the item at `path` to `name`; false (and the rename ends) when
  // the item is no longer listed.
  bool commitRename(const std::string& path, const std::string& name);
  void cancelRename();

 signals:
  void activeChanged();

 private:
  AppModel& model_;
  std::weak_ptr<ConnectionSession> session_;
  std::shared_ptr<FilePane> pane_;
  const FilePaneModel& rows_;
};

}  // namespace velto
