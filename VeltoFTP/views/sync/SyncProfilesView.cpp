/*
 * Shows the manager's profiles, queue and edit request, and turns clicks into calls on the
 * manager. Its signals lead back to rebuildRows(), refreshRows() or followEditRequest(), which
 * read the state afresh. Rows are matched to profiles by position, not by id. The editor sheet
 * follows the manager's edit request, so asking for an edit means setting that request; the
 * skipped sheet is opened directly by showSkipped(). Both sheets delete themselves on closing,
 * which is why QPointers hold them.
 */
#include "views/sync/SyncProfilesView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "state/app/SyncManager.h"
#include "state/stores/Preferences.h"
#include "views/common/Sheet.h"
#include "views/common/Styling.h"
#include "views/common/Symbols.h"
#include "views/sync/SkippedList.h"
#include "views/sync/SyncProfileEditor.h"
#include "views/sync/SyncProfileRow.h"

namespace velto {

namespace {

// The caller makes the button, so that it can keep a pointer and connect it; adding the layout to
// the page hands the page its ownership. The page has no parent until the stack takes it.
QWidget* emptyState(QPushButton* button, const QPalette& palette) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* symbol = new QLabel;
  symbol->setPixmap(symbolPixmap(Symbol::circlingArrows, 44, styling::secondaryColor(palette)));
  symbol->setAlignment(Qt::AlignCenter);
  layout->addWidget(symbol);
  auto* heading = styling::plainLabel("No Sync Profiles Yet");
  heading->setObjectName("emptyTitle");
  styling::useTitleFont(heading, 1.4);
  heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  auto* description =
      styling::plainLabel("A profile remembers a pair of folders and keeps them in step. Syncs never delete anything.");
  description->setWordWrap(true);
  description->setAlignment(Qt::AlignCenter);
  description->setFixedWidth(380);
  styling::setTextColor(description, styling::secondaryColor(palette));
  // The text has a fixed width so that it wraps predictably, and the stretches on both sides keep
  // it in the centre.
  auto* centred = new QHBoxLayout;
  centred->addStretch(1);
  centred->addWidget(description);
  centred->addStretch(1);
  layout->addLayout(centred);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  buttonRow->addWidget(button);
  buttonRow->addStretch(1);
  layout->addSpacing(6);
  layout->addLayout(buttonRow);
  layout->addStretch(1);
  return page;
}

}  // namespace

SyncProfilesView::SyncProfilesView(SyncManager& manager, Preferences& preferences, FolderChooser& chooser,
                                   QWidget* parent)
    : QWidget(parent), manager_(manager), preferences_(preferences), chooser_(chooser) {
  setWindowTitle(title());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(12, 8, 12, 8);
  auto* heading = styling::plainLabel(title());
  styling::useTitleFont(heading, 1.3);
  toolbar->addWidget(heading);
  toolbar->addStretch(1);
  newProfile_ = new QToolButton;
  newProfile_->setObjectName("newProfile");
  newProfile_->setText("New Sync Profile");
  newProfile_->setToolTip("New Sync Profile");
  newProfile_->setIcon(QIcon(symbolPixmap(Symbol::plus, 16, palette().color(QPalette::ButtonText))));
  newProfile_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  newProfile_->setAutoRaise(false);
  toolbar->addWidget(newProfile_);
  layout->addLayout(toolbar);

  notice_ = styling::plainLabel();
  notice_->setObjectName("notice");
  notice_->setContentsMargins(14, 0, 14, 8);
  notice_->setWordWrap(true);
  notice_->hide();
  layout->addWidget(notice_);

  emptyNewProfile_ = new QPushButton("New Sync Profile");
  emptyNewProfile_->setObjectName("emptyNewProfile");
  emptyNewProfile_->setDefault(true);
  stack_ = new QStackedWidget;
  // The empty state must be added first: page 0 is the empty state and page 1 the list, and both
  // showsEmptyState() and rebuildRows() use these numbers.
  stack_->addWidget(emptyState(emptyNewProfile_, palette()));

  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget;
  rowsLayout_ = new QVBoxLayout(list_);
  rowsLayout_->setContentsMargins(6, 2, 6, 6);
  rowsLayout_->setSpacing(0);
  // This stretch stays last and pushes the rows to the top. New rows are inserted before it.
  rowsLayout_->addStretch(1);
  scroll->setWidget(list_);
  stack_->addWidget(scroll);
  layout->addWidget(stack_, 1);

  connect(newProfile_, &QToolButton::clicked, this, &SyncProfilesView::newProfile);
  connect(emptyNewProfile_, &QPushButton::clicked, this, &SyncProfilesView::newProfile);
  connect(&manager_, &SyncManager::profilesChanged, this, &SyncProfilesView::rebuildRows);
  // Rows show the name of their connection, so a change in the library redraws them too. The
  // notice goes as soon as there is a connection.
  connect(&manager_.library(), &ConnectionLibrary::profilesChanged, this, [this] {
    if (!manager_.library().profiles().empty()) notice_->hide();
    refreshRows();
  });
  connect(&manager_, &SyncManager::runningIDChanged, this, &SyncProfilesView::refreshRows);
  connect(&manager_, &SyncManager::queueChanged, this, &SyncProfilesView::refreshRows);
  connect(&manager_, &SyncManager::progressChanged, this, &SyncProfilesView::refreshRows);
  connect(&manager_, &SyncManager::editingChanged, this, &SyncProfilesView::followEditRequest);
  // The signals report only later changes, so the profiles that exist already are filled in here.
  rebuildRows();
}

SyncProfilesView::~SyncProfilesView() {
  // The sheets belong to this screen; an edit request outlives it in the manager.
  if (editorSheet_) delete editorSheet_.data();
  if (skippedSheet_) delete skippedSheet_.data();
}

bool SyncProfilesView::showsEmptyState() const { return stack_->currentIndex() == 0; }

std::vector<SyncProfileRow*> SyncProfilesView::rows() const {
  std::vector<SyncProfileRow*> rows;
  // Layout order is row order. The closing stretch has no widget, so the cast gives null and it is
  // passed over.
  for (int i = 0; i < rowsLayout_->count(); ++i)
    if (auto* row = qobject_cast<SyncProfileRow*>(rowsLayout_->itemAt(i)->widget())) rows.push_back(row);
  return rows;
}

SyncProfileRow* SyncProfilesView::row(const Uuid& profile) const {
  for (SyncProfileRow* row : rows())
    if (row->profileID() == profile) return row;
  return nullptr;
}

// Fits the number of rows to the number of profiles, then refills them all. When A is removed from
// A, B, C, the third row is deleted and the first two become B and C.
void SyncProfilesView::rebuildRows() {
  const auto& profiles = manager_.profiles();
  std::vector<SyncProfileRow*> current = rows();
  // Rows are reused in place; only the count changes.
  while (current.size() > profiles.size()) {
    // Deleting a widget also takes it out of its layout, so rows() no longer finds it.
    delete current.back();
    current.pop_back();
  }
  while (current.size() < profiles.size()) {
    auto* row = new SyncProfileRow;
    // The row count is the index of the stretch: with two rows the new one goes in at 2 and the
    // stretch moves to 3.
    rowsLayout_->insertWidget(static_cast<int>(current.size()), row);
    // Connected once, when the row is made. The id comes with the signal, so a reused row needs no
    // new connection.
    connect(row, &SyncProfileRow::syncNowClicked, this, [this](const Uuid& id) { manager_.enqueue(id); });
    connect(row, &SyncProfileRow::skippedClicked, this, &SyncProfilesView::showSkipped);
    connect(row, &SyncProfileRow::menuRequested, this, &SyncProfilesView::openMenu);
    current.push_back(row);
  }
  stack_->setCurrentIndex(profiles.empty() ? 0 : 1);
  refreshRows();
}

void SyncProfilesView::refreshRows() {
  const auto& profiles = manager_.profiles();
  std::vector<SyncProfileRow*> current = rows();
  // Both limits matter: a signal may arrive while rows and profiles differ in number. With three
  // rows and two profiles, two rows are refreshed.
  for (size_t i = 0; i < current.size() && i < profiles.size(); ++i) current[i]->refresh(profiles[i], manager_);
}

void SyncProfilesView::newProfile() {
  manager_.beginNewProfile();
  // Without a saved connection the manager opens nothing; say why here.
  const bool refused = !manager_.editing() && manager_.library().profiles().empty();
  // The text is set in either case but shows only when no edit request is open and the library has
  // no connection.
  notice_->setText(QString::fromStdString(manager_.progress()));
  notice_->setVisible(refused);
}

void SyncProfilesView::edit(const Uuid& profile) {
  // An id that is no longer in the list does nothing, which can happen when a menu stays open
  // longer than its profile exists.
  for (const SyncProfile& p : manager_.profiles())
    if (p.id == profile) {
      manager_.setEditing(SyncEditRequest{Uuid(), p, false});
      return;
    }
}

void SyncProfilesView::remove(const Uuid& profile) {
  for (const SyncProfile& p : manager_.profiles())
    if (p.id == profile) {
      // Leave the loop right after this call, as it may alter the list being walked.
      manager_.remove(p);
      return;
    }
}

void SyncProfilesView::openMenu(const Uuid& profile, const QPoint& at) {
  // Not exec(): a run that ends while the menu is open rebuilds the rows, and
  // the actions hold only the profile's id.
  auto* menu = new QMenu(this);
  // The menu is a child of this screen; without this each opened menu would stay in memory as long
  // as the screen.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction("Edit…", this, [this, profile] { edit(profile); });
  menu->addAction("Delete", this, [this, profile] { remove(profile); });
  menu->popup(at);
}

// The common frame of both sheets. Adding the content to the layout makes the sheet its owner, so
// closing the sheet deletes both. The width is fixed, and only the height follows the content.
QDialog* SyncProfilesView::makeSheet(QWidget* content, int width) {
  auto* sheet = new Sheet(this);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  // The sheet is as high as its content wants, also when a row appears.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  content->setFixedWidth(width);
  layout->addWidget(content);
  return sheet;
}

void SyncProfilesView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Catches up with a request that was set while the screen was hidden, which followEditRequest()
  // had left waiting in the manager.
  followEditRequest();
}

// Brings the sheet in line with the manager: no request closes it, the request already shown
// leaves it alone, and another one replaces it.
void SyncProfilesView::followEditRequest() {
  const std::optional<SyncEditRequest>& request = manager_.editing();
  if (!request) {
    closeEditorSheet(false);
    return;
  }
  notice_->hide();
  // The sheet shows only while this screen does.
  if (!isVisible()) return;
  // The same request must not build a new editor, or what the user has typed so far would be lost.
  if (editorSheet_ && editorRequest_ == request->id) return;
  // Must be false: clearing the request here would throw away the one about to be shown, which
  // `request` refers to.
  closeEditorSheet(false);

  // A fresh editor for every request.
  editorRequest_ = request->id;
  editor_ = new SyncProfileEditor(manager_, preferences_, chooser_, request->profile, request->isNew);
  editorSheet_ = makeSheet(editor_, 520);
  connect(editor_, &SyncProfileEditor::dismissed, this, [this] { closeEditorSheet(true); });
  // Covers a sheet that closes without the editor's dismissed(). The comparison ignores a sheet
  // that has already been replaced.
  connect(editorSheet_, &QDialog::finished, this, [this, sheet = editorSheet_.data()] {
    if (sheet == editorSheet_) closeEditorSheet(true);
  });
  editorSheet_->open();
}

// `clearRequest` is true when the user ended the edit, and false when the manager's request has
// already gone or changed.
void SyncProfilesView::closeEditorSheet(bool clearRequest) {
  if (QDialog* sheet = editorSheet_) {
    // The members are cleared before anything is called, since closing and clearing the request
    // can lead back here; the second pass then finds no sheet.
    editorSheet_ = nullptr;
    editor_ = nullptr;
    editorRequest_.reset();
    // Without this, close() would emit finished() into the handler of this screen.
    sheet->disconnect(this);
    // Deletion on close is deferred to the event loop, so an editor that is still emitting
    // dismissed() outlives its own signal.
    sheet->close();
  }
  if (clearRequest && manager_.editing()) manager_.setEditing(std::nullopt);
}

void SyncProfilesView::showSkipped(const Uuid& profile) {
  for (const SyncProfile& p : manager_.profiles()) {
    if (p.id != profile) continue;
    // Only one skipped sheet is open at a time; asking for another profile replaces it.
    closeSkippedSheet();
    skippedList_ = new SkippedList(p);
    skippedSheet_ = makeSheet(skippedList_, 460);
    connect(skippedList_, &SkippedList::dismissed, this, &SyncProfilesView::closeSkippedSheet);
    skippedSheet_->open();
    return;
  }
}

void SyncProfilesView::closeSkippedSheet() {
  // When the sheet was closed and deleted in some other way, the QPointer is already null and
  // nothing is left to do.
  if (QDialog* sheet = skippedSheet_) {
    skippedSheet_ = nullptr;
    skippedList_ = nullptr;
    sheet->close();
  }
}

}  // namespace velto
