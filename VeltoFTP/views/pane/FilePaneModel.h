#pragma once
#include <QAbstractTableModel>
#include <memory>
#include <string>
#include <vector>

#include "model/FileItem.h"

namespace velto {

class ConnectionSession;
class FilePane;

// The rows of a pane's table: the pane's visible items in its sort order,
// read from the pane (rows are positions in its listing, never copies).
// Rows are identified by the item's path. Sorting goes through the pane:
// a header click writes its sort order and the rows follow.
class FilePaneModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { nameColumn, sizeColumn, modifiedColumn, columnCount_ };
  enum Role {
    pathRole = Qt::UserRole + 1,
    hiddenRole,
    directoryRole,
    differingRole,  // the comparison marks the item (difference band)
    newerRole,      // the comparison names this copy the newer one
  };

  // `session` may be null (a pane outside a tab: no comparison marks).
  FilePaneModel(std::shared_ptr<FilePane> pane, std::weak_ptr<ConnectionSession> session, QObject* parent = nullptr);

  FilePane& pane() const { return *pane_; }
  bool showHidden() const { return showHidden_; }
  void setShowHidden(bool show);

  const FileItem& item(int row) const;
  std::string pathAt(int row) const { return item(row).path; }
  // The row of a path, or -1.
  int rowOf(const std::string& path) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Every row can be dragged (to the other pane).
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Clicking a column title: that column first, ascending when it was not
  // first, else in the other direction; the other keys keep their order.
  void sortByColumn(int column);

 signals:
  // After the rows were rebuilt (a new listing, sort order or hidden-items
  // switch); the view restores the selection from the pane.
  void rowsRebuilt();

 private:
  void rebuild();
  void marksChanged();

  std::shared_ptr<FilePane> pane_;
  std::weak_ptr<ConnectionSession> session_;
  bool showHidden_ = false;
  // The pane's order, shared: a new one is taken whole, never copied.
  std::shared_ptr<const std::vector<size_t>> order_;
};

}  // namespace velto
