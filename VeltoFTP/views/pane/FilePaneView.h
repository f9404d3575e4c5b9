#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "model/FileItem.h"
#include "views/pane/RowDecorations.h"

class QLabel;
class QLineEdit;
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
class FilePaneController;
class FilePaneModel;
class Preferences;

// One side of a connection tab: a header (the pane's symbol and title, Back,
// Up, the path field and a spinner while it lists) over the pane's items as
// a sortable table or an icon grid, with the error banner at the bottom and
// the outline of the active pane. Its content area takes drops: rows from
// the other pane, files from other programs. It shows the pane's state; what
// its clicks, menus, drags and drops do is its controller's.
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

  // What the view's gestures do: opening rows, the context menu, drags and drops.
  FilePaneController& controller() const { return *controller_; }
  // Whether a drag hovers over the content area (the drop highlight shows).
  bool isDropTarget() const { return isDropTarget_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildHeader();
  void buildTable(AppModel& model, const std::shared_ptr<ConnectionSession>& session);
  void buildBanner();
  void buildGrid();
  bool contentEvent(QEvent* event);
  void setDropTarget(bool target);
  void showMenu(int row, QPoint globalPosition);
  void startDrag(int row);
  QWidget* makeRenameField(const FileItem& item);
  void readPreferences(const QString& key);
  void viewSelectionChanged();
  void restoreSelection();
  void updateNavigation();
  void updateLoading();
  void updateError();
  void updateRenaming();
  void updateActive();
  void updateSortIndicator();

  std::shared_ptr<FilePane> pane_;
  Preferences& preferences_;
  FilePaneModel* tableModel_ = nullptr;
  FilePaneController* controller_ = nullptr;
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
