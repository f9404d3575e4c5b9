#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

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
class FilePane;
class FilePaneModel;
class Preferences;

// One side of a connection tab: a header (the pane's symbol and title, Back,
// Up, the path field and a spinner while it lists) over the pane's items as
// a sortable table, with the error banner at the bottom and the outline of
// the active pane. Everything it changes goes through the pane, the session
// or the application model.
class FilePaneView : public QWidget {
  Q_OBJECT
 public:
  FilePaneView(AppModel& model, std::shared_ptr<ConnectionSession> session, std::shared_ptr<FilePane> pane,
               QWidget* parent = nullptr);
  ~FilePaneView() override;

  FilePane& pane() const { return *pane_; }
  FilePaneModel& tableModel() const { return *tableModel_; }
  QTableView* table() const { return table_; }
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void buildHeader();
  void buildTable();
  void buildBanner();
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
  QTableView* table_ = nullptr;
  QFrame* banner_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* outline_ = nullptr;
  QVariantAnimation* outlineFade_ = nullptr;
  QPointer<RenameField> renameField_;
  // What the user typed into the rename field, kept across rebuilt rows.
  std::optional<std::pair<std::string, QString>> renameText_;
  bool syncingSelection_ = false;
  bool showsActive_ = false;
};

}  // namespace velto
