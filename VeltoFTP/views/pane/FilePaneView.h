#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "model/FileItem.h"
#include "views/pane/RowDecorations.h"

class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QProgressBar;
class QTableView;
class QToolButton;
class QFrame;
class QVariantAnimation;

namespace velto {

class AppModel;
class ConnectionSession;
class FileIconGrid;
class FilePane;
class FilePaneModel;
class Preferences;

// The text a dragged row offers other programs; the rows themselves stay in
// the application model while the drag lasts.
inline constexpr const char* internalDragMarker = "veltoftp-internal-drag";
// The format that tells a drop it comes from a pane of this program.
inline constexpr const char* internalDragFormat = "application/x-veltoftp-internal-drag";

// One side of a connection tab: a header (the pane's symbol and title, Back,
// Up, the path field and a spinner while it lists) over the pane's items as
// a sortable table or an icon grid, with the error banner at the bottom and
// the outline of the active pane. Its content area takes drops: rows from
// the other pane, files from other programs. Everything it changes goes
// through the pane, the session or the application model.
class FilePaneView : public QWidget {
  Q_OBJECT
 public:
  FilePaneView(AppModel& model, std::shared_ptr<ConnectionSession> session, std::shared_ptr<FilePane> pane,
               QWidget* parent = nullptr);
  ~FilePaneView() override;

  FilePane& pane() const { return *pane_; }
  FilePaneModel& tableModel() const { return *tableModel_; }
  QTableView* table() const { return table_; }
  FileIconGrid* grid() const { return grid_; }
  // The area under the header that takes drops.
  QWidget* contentArea() const { return content_; }
  QToolButton* backButton() const { return back_; }
  QToolButton* upButton() const { return up_; }
  QLineEdit* pathField() const { return pathField_; }
  QProgressBar* spinner() const { return spinner_; }
  QFrame* errorBanner() const { return banner_; }
  QLabel* errorLabel() const { return errorLabel_; }
  QLabel* titleLabel() const { return title_; }
  // The rename field shown in the table, if any.
  RenameField* renameField() const { return renameField_; }
  // Whether the pane shows the active-pane outline and the accent symbol.
  bool showsActive() const { return showsActive_; }

  // Opens an item of the table as a double click on it does.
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
  // Runs the drag of `item` until it ends, wherever it ends; the pending
  // items are gone afterwards.
  void startDrag(const FileItem& item);
  // A drop on the content area; whether it was taken.
  bool handleDrop(const QMimeData& data);
  // Whether a drag hovers over the content area (the drop highlight shows).
  bool isDropTarget() const { return isDropTarget_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildHeader();
  void buildTable();
  void buildBanner();
  void buildGrid();
  bool contentEvent(QEvent* event);
  void setDropTarget(bool target);
  void showMenu(const std::set<std::string>& paths, QPoint globalPosition);
  void gridClicked(int row, bool toggle);
  QWidget* makeRenameField(const FileItem& item);
  void readPreferences(const QString& key);
  void paneSelectionChanged();
  void viewSelectionChanged();
  void restoreSelection();
  void updateNavigation();
  void updateLoading();
  void updateError();
  void updateRenaming();
  void updateActive();
  void updateSortIndicator();
  bool isActive() const;

  AppModel& model_;
  std::weak_ptr<ConnectionSession> session_;
  std::shared_ptr<FilePane> pane_;
  Preferences& preferences_;
  FilePaneModel* tableModel_ = nullptr;
  QLabel* symbol_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* up_ = nullptr;
  QLineEdit* pathField_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QWidget* content_ = nullptr;
  QTableView* table_ = nullptr;
  FileIconGrid* grid_ = nullptr;
  QWidget* dropHighlight_ = nullptr;
  QFrame* banner_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* outline_ = nullptr;
  QVariantAnimation* outlineFade_ = nullptr;
  QPointer<RenameField> renameField_;
  // The rename field's text, cursor and selection, kept across rebuilt rows.
  struct RenameEdit {
    std::string path;
    QString text;
    RenameField::Editing editing;
  };
  std::optional<RenameEdit> renameText_;
  bool syncingSelection_ = false;
  bool showsActive_ = false;
  bool isDropTarget_ = false;
};

}  // namespace velto
