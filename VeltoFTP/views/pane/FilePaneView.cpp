/*
 * Builds a pane widget that mirrors one FilePane and passes what the user does to a
 * FilePaneController. The pane's signals run the update methods, which read the pane again and set
 * the widgets; clicks, drags, drops and renames go to the controller. Table, icon grid, error
 * banner and drop highlight share one layout cell, so the order of creation decides what lies on
 * top. The table's selection flows both ways, and syncingSelection_ breaks that loop. The rename
 * field moves between table and grid, with its text kept in renameText_ while it is rebuilt.
 */
#include "views/pane/FilePaneView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <functional>

#include "state/app/AppModel.h"
#include "state/session/FilePane.h"
#include "state/stores/Preferences.h"
#include "views/Icons.h"
#include "views/common/Styling.h"
#include "views/pane/FileIconGrid.h"
#include "views/pane/FileIcons.h"
#include "views/pane/FilePaneController.h"
#include "views/pane/FilePaneModel.h"
#include "views/pane/RowDecorations.h"

namespace velto {

namespace {

constexpr int paneMinimumWidth = 320;
struct ColumnWidth {
  int minimum;
  int ideal;
};
// Indexed by column: name, size, modified. The ideal is just the starting width; buildTable's
// resize handler enforces the minimum.
constexpr ColumnWidth columnWidths[] = {{160, 280}, {60, 80}, {90, 150}};

// The accent outline of the active pane; lets every click through.
class Outline : public QWidget {
 public:
  explicit Outline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }
  void setOpacity(double opacity) {
    opacity_ = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (opacity_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    // Inset 2, and the 2-point line drawn inside that border.
    QRectF shape = QRectF(rect()).adjusted(3, 3, -3, -3);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, 9, 9);
  }

 private:
  double opacity_ = 0;
};

// Drawn over the content area while a drag hovers over it; lets clicks through.
class DropHighlight : public QWidget {
 public:
  explicit DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset 4, and the 3-point line drawn inside that border.
    QRectF shape = QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, 10.5, 10.5);
  }
};

// The pane's table: a right click leaves the selection as it is (the menu
// says which rows it acts on), and a drag is handed to the pane view.
class PaneTable : public QTableView {
 public:
  using QTableView::QTableView;
  // Gets the row where the press began. While it is empty, startDrag does nothing.
  std::function<void(int row)> onDrag;

 protected:
  // Home and End go to the first and the last item, as in any file list; a table's own go along the row to
  // its last column, which scrolled the names out of a narrow pane.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
    // An empty or missing model counts as 0 rows and falls through to the base class, as there is
    // no index to return.
    const int rows = model() ? model()->rowCount() : 0;
    if ((action == MoveHome || action == MoveEnd) && rows > 0)
      return model()->index(action == MoveHome ? 0 : rows - 1, 0);
    return QTableView::moveCursor(action, modifiers);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The press is swallowed before QTableView can change the selection. The menu still opens,
    // since its request arrives as a separate event.
    if (event->button() == Qt::RightButton) {
      event->accept();
      return;
    }
    // A press below the last row gives -1, which startDrag turns into no drag.
    pressedRow_ = indexAt(event->position().toPoint()).row();
    QTableView::mousePressEvent(event);
  }
  // Replaces the base class's own drag. The row under the press is passed on, not the selection.
  void startDrag(Qt::DropActions) override {
    if (pressedRow_ >= 0 && onDrag) onDrag(pressedRow_);
  }

 private:
  int pressedRow_ = -1;
};

QToolButton* iconButton(const char* title, const char* symbol, const char* help, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(QString::fromLatin1(title));
  button->setIcon(icons::symbol(symbol));
  button->setToolTip(QString::fromLatin1(help));
  button->setAccessibleName(QString::fromLatin1(title));
  button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// Builds the parts in the order they need each other: buildTable makes content_, tableModel_ and
// controller_, which buildGrid and buildBanner use. The header's lambdas read controller_ only
// when clicked, so they may be connected earlier. The update methods run once by hand at the end,
// because signals report changes and not the state the pane already has.
FilePaneView::FilePaneView(AppModel& model, std::shared_ptr<ConnectionSession> session, std::shared_ptr<FilePane> pane,
                           QWidget* parent)
    : QWidget(parent), pane_(std::move(pane)), preferences_(model.preferences()) {
  setMinimumWidth(paneMinimumWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  buildHeader();
  buildTable(model, session);
  buildGrid();
  buildBanner();
  // Created after the table, grid and banner, so it stacks above them in their shared cell.
  dropHighlight_ = new DropHighlight(content_);
  static_cast<QGridLayout*>(content_->layout())->addWidget(dropHighlight_, 0, 0);

  // Kept out of the layout because it spans header and content together; resizeEvent sets its
  // geometry.
  outline_ = new Outline(this);
  outlineFade_ = new QVariantAnimation(this);
  outlineFade_->setDuration(120);
  outlineFade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(outlineFade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { static_cast<Outline*>(outline_)->setOpacity(value.toDouble()); });

  FilePane* p = pane_.get();
  connect(p, &FilePane::pathChanged, this, [this] {
    pathField_->setText(QString::fromStdString(pane_->path()));
    updateNavigation();
  });
  connect(p, &FilePane::historyChanged, this, &FilePaneView::updateNavigation);
  connect(p, &FilePane::isLoadingChanged, this, &FilePaneView::updateLoading);
  connect(p, &FilePane::errorChanged, this, &FilePaneView::updateError);
  connect(p, &FilePane::renamingChanged, this, &FilePaneView::updateRenaming);
  // When the table itself caused the change, its selection is already right and must not be set
  // again.
  connect(p, &FilePane::selectionChanged, this, [this] {
    if (!syncingSelection_) restoreSelection();
  });
  connect(p, &FilePane::sortOrderChanged, this, &FilePaneView::updateSortIndicator);
  // Selection and rename field are tied to row numbers, which a rebuild may shift, so both are
  // placed again by path.
  connect(tableModel_, &FilePaneModel::rowsRebuilt, this, [this] {
    restoreSelection();
    updateRenaming();
  });
  connect(controller_, &FilePaneController::activeChanged, this, &FilePaneView::updateActive);
  connect(&preferences_, &Preferences::changed, this, &FilePaneView::readPreferences);

  prepareFileIcons({FileRowDelegate::iconSize, FileIconGrid::iconSize}, devicePixelRatioF());
  pathField_->setText(QString::fromStdString(pane_->path()));
  readPreferences(QString());
  updateNavigation();
  updateLoading();
  updateError();
  updateSortIndicator();
  restoreSelection();
  updateRenaming();
  updateActive();
  // Clicks anywhere inside the pane make it the active one, alongside
  // whatever the clicked control does with them.
  qApp->installEventFilter(this);
}

// Removed first, while the members that eventFilter reads still exist.
FilePaneView::~FilePaneView() { qApp->removeEventFilter(this); }

void FilePaneView::buildHeader() {
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("paneHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  symbol_ = new QLabel(header);
  title_ = new QLabel(header);
  title_->setTextFormat(Qt::PlainText);
  title_->setText(QString::fromStdString(pane_->title()));
  styling::useHeadlineFont(title_);
  // The title keeps at least its full width; the path field, with stretch 1, takes what is left.
  title_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  back_ = iconButton("Back", "chevron.left", "Go back to the previous folder", header);
  up_ = iconButton("Up", "arrow.up", "Go up to the parent folder", header);
  pathField_ = new QLineEdit(header);
  pathField_->setPlaceholderText(QStringLiteral("Path"));
  pathField_->setObjectName(QStringLiteral("pathField"));
  spinner_ = new QProgressBar(header);
  // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(40, 10);
  row->addWidget(symbol_);
  row->addWidget(title_);
  row->addWidget(back_);
  row->addWidget(up_);
  row->addWidget(pathField_, 1);
  row->addWidget(spinner_);
  static_cast<QVBoxLayout*>(layout())->addWidget(header);

  connect(back_, &QToolButton::clicked, this, [this] { controller_->goBack(); });
  connect(up_, &QToolButton::clicked, this, [this] { controller_->goUp(); });
  // Sends the text as typed. The field is rewritten when the pane reports pathChanged.
  connect(pathField_, &QLineEdit::returnPressed, this,
          [this] { controller_->navigate(pathField_->text().toStdString()); });
}

// The model must exist before the controller, which is given a reference to it. setModel must come
// before the selectionChanged connection, since it gives the table a new selection model.
void FilePaneView::buildTable(AppModel& model, const std::shared_ptr<ConnectionSession>& session) {
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("paneContent"));
  // The content area takes the drops, wherever in it they land.
  content_->setAcceptDrops(true);
  auto* grid = new QGridLayout(content_);
  grid->setContentsMargins(0, 0, 0, 0);
  auto* table = new PaneTable(content_);
  table_ = table;
  tableModel_ = new FilePaneModel(pane_, session, this);
  controller_ = new FilePaneController(model, session, pane_, *tableModel_, this);
  table_->setModel(tableModel_);
  table_->setItemDelegate(new FileRowDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  // Built-in sorting stays off, as it would call the model's sort(). A title click goes to
  // sortByColumn instead, and updateSortIndicator sets the arrow from the pane's order.
  table_->setSortingEnabled(false);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  QHeaderView* rows = table_->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // Fits the taller of icon and text: with a 16-pixel icon and a font height of 20, the row is
  // max(22, 28) = 28 pixels.
  rows->setDefaultSectionSize(std::max(FileRowDelegate::iconSize + 6, fontMetrics().height() + 8));
  QHeaderView* columns = table_->horizontalHeader();
  columns->setSectionsClickable(true);
  columns->setSortIndicatorShown(true);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(true);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The header has a single minimum for its columns, so it gets the smallest one, 60; the handler
  // below enforces the larger ones.
  columns->setMinimumSectionSize(columnWidths[1].minimum);
  for (int column = 0; column < 3; ++column) columns->resizeSection(column, columnWidths[column].ideal);
  // A name column dragged to 120 is set back to 160. resizeSection emits this signal again, but
  // 160 is not below the minimum, so it ends there.
  connect(columns, &QHeaderView::sectionResized, this, [columns](int column, int, int size) {
    if (column < 3 && size < columnWidths[column].minimum) columns->resizeSection(column, columnWidths[column].minimum);
  });
  connect(columns, &QHeaderView::sectionClicked, this, [this](int column) { tableModel_->sortByColumn(column); });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FilePaneView::viewSelectionChanged);
  // Opens the row clicked, whatever else is selected.
  connect(table_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { controller_->openRow(index.row()); });
  table->setDragEnabled(true);
  table->setDragDropMode(QAbstractItemView::DragOnly);
  // Table and viewport refuse drops, so a drag over them falls through to content_, whose events
  // contentEvent handles.
  table->setAcceptDrops(false);
  table->viewport()->setAcceptDrops(false);
  table->onDrag = [this](int row) { startDrag(row); };
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // For a scroll area the position is in viewport coordinates, hence the mapping through
  // viewport(). A click below the rows gives row -1.
  connect(table_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { showMenu(table_->indexAt(at).row(), table_->viewport()->mapToGlobal(at)); });
  grid->addWidget(table_, 0, 0);
  static_cast<QVBoxLayout*>(layout())->addWidget(content_, 1);
}

// The grid uses the table's model, so a row number means the same item in both. Its clicks go
// straight to the controller, and the table's selection catches up through the pane's
// selectionChanged.
void FilePaneView::buildGrid() {
  grid_ = new FileIconGrid(tableModel_, content_);
  grid_->hide();
  static_cast<QGridLayout*>(content_->layout())->addWidget(grid_, 0, 0);
  connect(grid_, &FileIconGrid::cellClicked, controller_, &FilePaneController::clickCell);
  connect(grid_, &FileIconGrid::emptyClicked, controller_, &FilePaneController::clickEmpty);
  connect(grid_, &FileIconGrid::rangeChosen, controller_, &FilePaneController::selectRows);
  connect(grid_, &FileIconGrid::cellDoubleClicked, controller_, &FilePaneController::openRow);
  connect(grid_, &FileIconGrid::dragStarted, this, &FilePaneView::startDrag);
  connect(grid_, &FileIconGrid::menuRequested, this, &FilePaneView::showMenu);
}

void FilePaneView::showMenu(int row, QPoint globalPosition) {
  // The entries hold what they need weakly: the tab may close while the
  // menu is open.
  auto menu = controller_->contextMenu(controller_->menuPaths(row));
  // exec runs a nested event loop in which the pane may change, so no member is touched after it.
  menu->exec(globalPosition);
}

void FilePaneView::startDrag(int row) {
  // The rows may have been rebuilt between press and drag, so the row is checked before item()
  // reads it. Table and grid both come through here.
  if (row >= 0 && row < tableModel_->rowCount()) controller_->startDrag(tableModel_->item(row), this);
}

void FilePaneView::buildBanner() {
  auto* grid = static_cast<QGridLayout*>(content_->layout());
  // The outer padding of 12 around the tinted banner.
  auto* holder = new QWidget(content_);
  auto* outer = new QHBoxLayout(holder);
  outer->setContentsMargins(12, 12, 12, 12);
  banner_ = new QFrame(holder);
  banner_->setObjectName(QStringLiteral("errorBanner"));
  // The id selector limits the tint to the frame; a bare rule would also reach the labels and the
  // button inside. An alpha of 77 out of 255 is about 30 percent.
  banner_->setStyleSheet(
      QStringLiteral("#errorBanner { background-color: rgba(255, 59, 48, 77); border-radius: 14px; }"));
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(12, 12, 12, 12);
  auto* icon = new QLabel(banner_);
  icon->setPixmap(icons::symbol("exclamationmark.triangle.fill").pixmap(16, 16));
  errorLabel_ = new QLabel(banner_);
  errorLabel_->setTextFormat(Qt::PlainText);
  errorLabel_->setWordWrap(true);
  errorLabel_->setMaximumHeight(errorLabel_->fontMetrics().lineSpacing() * 3);
  // A longer message shows its start; the whole of it is the tool tip.
  errorLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  errorLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), banner_);
  dismiss->setObjectName(QStringLiteral("dismissButton"));
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(errorLabel_, 1);
  row->addWidget(dismiss, 0, Qt::AlignVCenter);
  outer->addWidget(banner_);
  // Bottom alignment keeps the holder at its own height, so the rows above it still get their
  // clicks.
  grid->addWidget(holder, 0, 0, Qt::AlignBottom);
  connect(dismiss, &QPushButton::clicked, controller_, &FilePaneController::dismissError);
}

// The key names the preference that changed; an empty one, as the constructor passes, applies them
// all.
void FilePaneView::readPreferences(const QString& key) {
  if (key.isEmpty() || key == QLatin1String(PreferenceKey::showHiddenFiles))
    tableModel_->setShowHidden(preferences_.showHiddenFiles());
  if (key.isEmpty() || key == QLatin1String(PreferenceKey::alternatingRows))
    table_->setAlternatingRowColors(preferences_.alternatingRows());
  if (key.isEmpty() || key == QLatin1String(PreferenceKey::fileViewerStyle)) {
    bool icons = preferences_.fileViewerStyle() == FileViewStyle::icons;
    // One of the two is visible at a time. An open rename field has to move across with the
    // switch, which updateRenaming does.
    table_->setVisible(!icons);
    grid_->setVisible(icons);
    updateRenaming();
  }
}

// Turns the selected rows into paths for the controller. The flag is up during select so that the
// pane's selectionChanged does not come back through restoreSelection.
void FilePaneView::viewSelectionChanged() {
  if (syncingSelection_) return;
  std::set<std::string> paths;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows())
    paths.insert(tableModel_->pathAt(index.row()));
  syncingSelection_ = true;
  controller_->select(std::move(paths));
  syncingSelection_ = false;
}

// Makes the table's selection match the pane's. Selected paths without a row are passed over but
// stay selected in the pane, since the flag keeps viewSelectionChanged from writing the smaller
// set back.
void FilePaneView::restoreSelection() {
  const auto& selected = pane_->selection();
  QItemSelection selection;
  if (!selected.empty()) {
    int rows = tableModel_->rowCount();
    int start = -1;
    // Ends the open run of selected rows, if there is one, so neighbours form a single range. With
    // 10 rows and 2, 3, 4 and 9 selected, row 5 closes 2 to 4 and the call after the loop closes 9
    // to 9.
    auto close = [&](int end) {
      if (start < 0) return;
      selection.select(tableModel_->index(start, 0), tableModel_->index(end, FilePaneModel::columnCount_ - 1));
      start = -1;
    };
    for (int row = 0; row < rows; ++row) {
      if (selected.contains(tableModel_->item(row).path)) {
        if (start < 0) start = row;
      } else {
        close(row - 1);
      }
    }
    close(rows - 1);
  }
  syncingSelection_ = true;
  table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  syncingSelection_ = false;
}

void FilePaneView::updateNavigation() {
  // Back needs a folder to return to, and the root has no parent.
  back_->setEnabled(!pane_->history().empty());
  up_->setEnabled(pane_->path() != "/");
}

void FilePaneView::updateLoading() { spinner_->setVisible(pane_->isLoading()); }

void FilePaneView::updateError() {
  const auto& error = pane_->error();
  errorLabel_->setText(error ? QString::fromStdString(*error) : QString());
  errorLabel_->setToolTip(styling::plainToolTip(errorLabel_->text()));
  // The parent is the padded holder. Hiding just the banner would leave the holder lying over the
  // lowest rows.
  banner_->parentWidget()->setVisible(error.has_value());
}

// Creates, moves or removes the rename field to match pane_->renaming(). It runs after every event
// here that can displace the field, and returns early when the field already sits on the right
// row, which keeps its focus and cursor.
void FilePaneView::updateRenaming() {
  const auto& renaming = pane_->renaming();
  // -1 stands both for no rename and for a renamed item that has no row at the moment.
  int row = renaming ? tableModel_->rowOf(*renaming) : -1;
  bool icons = preferences_.fileViewerStyle() == FileViewStyle::icons;
  QModelIndex shown;
  // The field's row in the table is not stored, so it is searched for. The index widget is the
  // holder around the field, hence isAncestorOf.
  if (renameField_ && !icons) {
    for (int r = 0; r < tableModel_->rowCount() && !shown.isValid(); ++r) {
      QModelIndex index = tableModel_->index(r, FilePaneModel::nameColumn);
      if (table_->indexWidget(index) && table_->indexWidget(index)->isAncestorOf(renameField_)) shown = index;
    }
  }
  bool inGrid = renameField_ && icons && grid_->editor() == renameField_.data();
  if (row >= 0 && ((shown.isValid() && shown.row() == row) || (inGrid && grid_->editorRow() == row))) return;
  // Take the field out of wherever it is: another row or the other presentation.
  if (renameField_) {
    for (int r = 0; r < tableModel_->rowCount(); ++r) {
      QModelIndex index = tableModel_->index(r, FilePaneModel::nameColumn);
      // Setting null makes the view delete the holder together with the field in it.
      if (table_->indexWidget(index)) table_->setIndexWidget(index, nullptr);
    }
    if (grid_->editor()) grid_->setEditor(-1, nullptr);
    renameField_ = nullptr;
  }
  // The saved text is dropped only once the rename is over. If just the row is missing, it stays,
  // and the field resumes when the row returns.
  if (!renaming) renameText_.reset();
  if (row < 0) return;

  const FileItem& item = tableModel_->item(row);
  QString start = QString::fromStdString(item.name);
  std::optional<RenameField::Editing> resume;
  // Text saved for another item is ignored, so a new rename starts from the item's own name.
  if (renameText_ && renameText_->path == item.path) {
    start = renameText_->text;
    resume = renameText_->editing;
  }
  auto* field = static_cast<RenameField*>(makeRenameField(item));
  {
    // setText moves the cursor, and the record callback would then overwrite the saved position in
    // renameText_.
    QSignalBlocker quiet(field);
    field->setText(start);
  }
  // Handed over before the field is shown, because its first showEvent chooses between resuming
  // and selecting everything.
  if (resume) field->resume(*resume);
  renameField_ = field;
  if (icons) {
    field->setAlignment(Qt::AlignHCenter);
    grid_->setEditor(row, field);
    return;
  }
  // The icon stays visible left of the field.
  auto* holder = new QWidget();
  auto* layout = new QHBoxLayout(holder);
  // The field begins 4 pixels left of where FileRowDelegate paints the name.
  layout->setContentsMargins(FileRowDelegate::leftInset + FileRowDelegate::iconSize + FileRowDelegate::spacing - 4, 0,
                             2, 0);
  layout->addWidget(field);
  table_->setIndexWidget(tableModel_->index(row, FilePaneModel::nameColumn), holder);
}

QWidget* FilePaneView::makeRenameField(const FileItem& item) {
  // Copied because the callbacks outlive this call and the listing that holds the item may be
  // replaced meanwhile.
  const std::string path = item.path;
  // The style is read when the focus moves, since it may change during the rename.
  auto focusItems = [this] {
    if (preferences_.fileViewerStyle() == FileViewStyle::icons)
      grid_->setFocus();
    else
      table_->setFocus();
  };
  auto* field = new RenameField(
      QString::fromStdString(item.name),
      [this, path, focusItems](const QString& text) {
        // If commitRename returns false, the focus is left where it is.
        if (controller_->commitRename(path, text.toStdString())) focusItems();
      },
      [this, focusItems] {
        controller_->cancelRename();
        focusItems();
      });
  // A reload rebuilds the rows and with them this field: its successor
  // picks up the text, cursor and selection from here.
  auto record = [this, path, field] { renameText_ = RenameEdit{path, field->text(), field->editing()}; };
  // textEdited alone would miss a moved cursor or a changed selection.
  connect(field, &QLineEdit::textEdited, this, record);
  connect(field, &QLineEdit::cursorPositionChanged, this, record);
  connect(field, &QLineEdit::selectionChanged, this, record);
  return field;
}

void FilePaneView::updateActive() {
  bool active = controller_->isActive();
  QIcon icon = icons::symbol(pane_->isRemote() ? "server.rack" : "laptopcomputer");
  symbol_->setPixmap(icon.pixmap(18, 18, active ? QIcon::Normal : QIcon::Disabled));
  // Without a change of state and with no fade running, the final opacity is set at once, as in
  // the constructor's call for an inactive pane. Becoming active fades from 0 to 1 in 120 ms.
  if (active == showsActive_ && outlineFade_->state() != QAbstractAnimation::Running) {
    static_cast<Outline*>(outline_)->setOpacity(active ? 1 : 0);
    return;
  }
  showsActive_ = active;
  outlineFade_->stop();
  outlineFade_->setStartValue(active ? 0.0 : 1.0);
  outlineFade_->setEndValue(active ? 1.0 : 0.0);
  outlineFade_->start();
}

void FilePaneView::updateSortIndicator() {
  const auto& order = pane_->sortOrder();
  if (order.empty()) {
    // Section -1 shows no arrow.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    return;
  }
  // Only the first sort key gets the arrow. A key that is neither name nor size falls to column 2,
  // modified.
  int column = order.front().key == SortKey::name ? 0 : order.front().key == SortKey::size ? 1 : 2;
  table_->horizontalHeader()->setSortIndicator(column,
                                               order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Installed on the application, so it sees events for other widgets too and has to check the
// receiver. Drag and drop events of content_ are consumed here; a mouse press just activates the
// pane and travels on.
bool FilePaneView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_ && contentEvent(event)) return true;
  if (event->type() == QEvent::MouseButtonPress) {
    // Window objects also receive the press and give null here. isAncestorOf holds only within one
    // window, so a press in an open menu does not count.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && (widget == this || isAncestorOf(widget))) controller_->activate();
  }
  return QWidget::eventFilter(watched, event);
}

bool FilePaneView::contentEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      const QMimeData* data = enter->mimeData();
      // An ignored enter means no DragMove or Drop follows, so DragMove can accept without
      // checking the data again.
      if (!data || !(data->hasText() || data->hasUrls())) {
        enter->ignore();
        return true;
      }
      // The action is set explicitly because acceptProposedAction would take the source's choice,
      // which may be a move.
      enter->setDropAction(Qt::CopyAction);
      enter->accept();
      setDropTarget(true);
      return true;
    }
    case QEvent::DragMove: {
      auto* move = static_cast<QDragMoveEvent*>(event);
      move->setDropAction(Qt::CopyAction);
      move->accept();
      return true;
    }
    case QEvent::DragLeave:
      setDropTarget(false);
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      // No DragLeave follows a drop, so the highlight has to be taken off here.
      setDropTarget(false);
      bool taken = drop->mimeData() && controller_->handleDrop(*drop->mimeData());
      if (taken) {
        // Copied, never moved: the other program keeps its files.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
      } else {
        drop->ignore();
      }
      return true;
    }
    default:
      return false;
  }
}

void FilePaneView::setDropTarget(bool target) {
  isDropTarget_ = target;
  dropHighlight_->setVisible(target);
  if (target) dropHighlight_->raise();
}

void FilePaneView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  outline_->setGeometry(rect());
  outline_->raise();
}

}  // namespace velto
