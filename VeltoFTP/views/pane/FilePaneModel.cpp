/*
 * Presents a pane's items as a flat table without copying them. `order_` lists positions in the
 * pane's item list, in display order and with hidden items filtered by `showHidden_`; each row
 * lookup goes through it. A change of items, sort order or hidden setting ends in `rebuild`, while
 * new comparison results just repaint the marks through `marksChanged`.
 */
#include "views/pane/FilePaneModel.h"

#include <algorithm>

#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"
#include "views/pane/FileCells.h"
#include "views/pane/FileIcons.h"

namespace velto {

FilePaneModel::FilePaneModel(std::shared_ptr<FilePane> pane, std::weak_ptr<ConnectionSession> session, QObject* parent)
    : QAbstractTableModel(parent), pane_(std::move(pane)), session_(std::move(session)) {
  connect(pane_.get(), &FilePane::itemsChanged, this, &FilePaneModel::rebuild);
  // A new sort order shows when its rows are sorted (for a large folder, on the pool thread).
  connect(pane_.get(), &FilePane::orderChanged, this, &FilePaneModel::rebuild);
  if (auto session = session_.lock()) {
    connect(&session->comparison(), &TabComparison::resultChanged, this, &FilePaneModel::marksChanged);
    connect(&session->comparison(), &TabComparison::differingPathsChanged, this, &FilePaneModel::marksChanged);
  }
  // Filled before anyone can ask for rows, since the other methods use `order_` without a null
  // check.
  order_ = pane_->visibleIndices(showHidden_);
}

void FilePaneModel::setShowHidden(bool show) {
  if (show == showHidden_) return;
  showHidden_ = show;
  rebuild();
}

void FilePaneModel::rebuild() {
  // The order is swapped inside the reset, so views drop their old indexes with it. `rowsRebuilt`
  // comes last, when its receivers can already read the new rows.
  beginResetModel();
  order_ = pane_->visibleIndices(showHidden_);
  endResetModel();
  emit rowsRebuilt();
}

void FilePaneModel::marksChanged() {
  // Without rows the last index would be row -1, which is no valid range.
  if (order_->empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1), {differingRole, newerRole});
}

// With an order of {2, 0}, row 0 shows the pane's third item. The row isn't checked here, so
// callers must pass one below `rowCount`.
const FileItem& FilePaneModel::item(int row) const { return pane_->items()[(*order_)[static_cast<size_t>(row)]]; }

int FilePaneModel::rowOf(const std::string& path) const {
  const auto& items = pane_->items();
  // Searches the shown rows, so a path that is listed but filtered out as hidden gives -1 too.
  for (size_t row = 0; row < order_->size(); ++row)
    if (items[(*order_)[row]].path == path) return static_cast<int>(row);
  return -1;
}

int FilePaneModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children; a valid parent must report zero rows or views would treat the table as
  // a tree.
  return parent.isValid() ? 0 : static_cast<int>(order_->size());
}

int FilePaneModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : columnCount_; }

QVariant FilePaneModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const FileItem& row = item(index.row());
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case nameColumn:
          return QString::fromStdString(row.name);
        case sizeColumn:
          return row.isDirectory ? QStringLiteral("--") : formatByteCount(row.size);
        case modifiedColumn:
          return formatModified(row.modified);
      }
      return {};
    case Qt::DecorationRole:
      return index.column() == nameColumn ? QVariant(fileIcon(row)) : QVariant();
    case pathRole:
      return QString::fromStdString(row.path);
    case hiddenRole:
      return row.isHidden();
    case directoryRole:
      return row.isDirectory;
    case differingRole: {
      auto session = session_.lock();
      // Once the tab has closed there is nothing to compare with, and the mark is off.
      return session && session->comparison().isDiffering(row, *pane_);
    }
    case newerRole: {
      auto session = session_.lock();
      return session && session->comparison().isNewer(row, *pane_);
    }
  }
  return {};
}

QVariant FilePaneModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case nameColumn:
      return QStringLiteral("Name");
    case sizeColumn:
      return QStringLiteral("Size");
    case modifiedColumn:
      return QStringLiteral("Modified");
  }
  return {};
}

Qt::ItemFlags FilePaneModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractTableModel::flags(index);
  return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

void FilePaneModel::sortByColumn(int column) {
  static const SortKey keys[] = {SortKey::name, SortKey::size, SortKey::modified};
  if (column < 0 || column >= columnCount_) return;
  SortKey key = keys[column];
  auto order = pane_->sortOrder();
  SortComparator first{key, true};
  // Choosing the leading column again flips it; another column starts ascending and the earlier
  // keys stay on as tie-breakers. From name ascending, choosing size gives size ascending, then
  // name; choosing size again gives size descending, then name.
  if (!order.empty() && order.front().key == key) first.ascending = !order.front().ascending;
  // Removes the key's old entry, so it appears once, at the front.
  std::erase_if(order, [&](const SortComparator& c) { return c.key == key; });
  order.insert(order.begin(), first);
  pane_->setSortOrder(std::move(order));
}

}  // namespace velto
