/*
 * Gathers the transfers of all open sessions in one window, with a section for each session that
 * has jobs or clashes. Changes of the tabs, of a job queue or of the clashes all run relist(),
 * which reuses, creates, orders and deletes sections and picks the list or the empty page. A
 * section updates its own prompt and rows, and passes job state changes and diff requests up as
 * signals. The window also keeps its minimum width in step with what the sections need.
 */
#include "views/transfers/TransfersWindow.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "state/app/AppModel.h"
#include "state/session/ConnectionSession.h"
#include "state/session/TransferJob.h"
#include "views/Icons.h"
#include "views/common/Styling.h"
#include "views/transfers/ConflictPrompt.h"
#include "views/transfers/JobRow.h"
#include "views/transfers/TransfersPanel.h"

namespace velto {

namespace {
// The window's smallest width while its rows need less.
constexpr int smallestWidth = 520;
// Decides whether a session gets a section. A clash alone is enough, even with an empty queue.
bool listed(const ConnectionSession& session) {
  return !session.jobQueue().jobs().empty() || !session.transfers().conflicts().empty();
}
}  // namespace

TransfersWindow::Section::Section(std::shared_ptr<ConnectionSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(8);
  const auto& profile = session_->profile();
  // A profile without a name is shown by its host.
  name_ = new QLabel(QString::fromStdString(profile.name.empty() ? profile.host : profile.name), this);
  name_->setTextFormat(Qt::PlainText);
  styling::useHeadlineFont(name_);
  layout_->addWidget(name_);
  // Each new row's job is tied to the section's own signal, so the window needs to connect only
  // once per section.
  rows_ = std::make_unique<JobRows>(layout_, this, [this](JobRow* row) {
    connect(row->job().get(), &TransferJob::stateChanged, this, &Section::jobStateChanged);
  });
  update();
}

// Defined here because the header only declares JobRows, and the unique_ptr needs the full type to
// delete it.
TransfersWindow::Section::~Section() = default;

// The prompt is settled before the rows, because it decides where they start. It is replaced only
// when another clash has become the first.
void TransfersWindow::Section::update() {
  const auto& conflicts = session_->transfers().conflicts();
  if (prompt_ && (conflicts.empty() || conflicts.front().id != prompt_->conflict().id)) delete prompt_;
  if (!prompt_ && !conflicts.empty()) {
    prompt_ = new ConflictPrompt(conflicts.front(), session_, this);
    connect(prompt_, &ConflictPrompt::viewChangesRequested, this,
            [this, conflict = conflicts.front()](const FileItem& file) { emit viewChangesRequested(file, conflict); });
    // Below the connection's name, unlike the panel.
    layout_->insertWidget(1, prompt_);
  }
  // The name takes index 0 and a prompt index 1, so rows start at 2 with a prompt and at 1
  // without.
  rows_->update(session_, prompt_ ? 2 : 1);
}

TransfersWindow::TransfersWindow(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setWindowTitle(tr("Transfers"));
  setMinimumSize(smallestWidth, 280);
  resize(620, 420);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* toolbar = new QToolBar(this);
  auto* spacer = new QWidget(toolbar);
  // The empty widget takes the free width and pushes the button to the far end of the toolbar.
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  clearFinished_ = new QToolButton(toolbar);
  clearFinished_->setText(tr("Clear Finished"));
  clearFinished_->setToolTip(tr("Remove finished transfers from this list"));
  toolbar->addWidget(clearFinished_);
  outer->addWidget(toolbar);

  stack_ = new QStackedLayout;
  outer->addLayout(stack_, 1);

  empty_ = new StatePage(this);
  empty_->setSymbol(icons::symbol("arrow.up.arrow.down"));
  empty_->setTitle(tr("No Transfers"));
  empty_->setMessage(tr("Uploads and downloads from your open connections appear here."));
  stack_->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The window is never narrower than its rows (fitWidth): nothing to scroll sideways.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll_);
  // The filter lets the window see when the content's layout has to be redone, which is when its
  // smallest width may have changed.
  content->installEventFilter(this);
  sectionsLayout_ = new QVBoxLayout(content);
  sectionsLayout_->setContentsMargins(16, 16, 16, 16);
  sectionsLayout_->setSpacing(18);
  sectionsLayout_->addStretch(1);
  scroll_->setWidget(content);
  stack_->addWidget(scroll_);

  connect(clearFinished_, &QToolButton::clicked, this, [this] {
    // Taken again now: a session may have come or gone since the last redraw.
    for (const auto& session : model_.sessions())
      if (listed(*session)) session->transfers().clearFinished();
  });
  connect(&model_, &AppModel::tabsChanged, this, &TransfersWindow::relist);
  relist();
}

TransfersWindow::~TransfersWindow() = default;

// Read from the layout, as the map is sorted by id and not by tab. The stretch at the end has no
// widget, so the cast gives null and it is skipped.
std::vector<TransfersWindow::Section*> TransfersWindow::sections() const {
  std::vector<Section*> result;
  for (int i = 0; i < sectionsLayout_->count(); ++i)
    if (auto* section = qobject_cast<Section*>(sectionsLayout_->itemAt(i)->widget())) result.push_back(section);
  return result;
}

// Runs for each session on every relist(), so the check prevents a second pair of connections,
// which would make one change relist twice. Sessions with nothing to list are watched too;
// otherwise their first job would go unnoticed.
void TransfersWindow::watch(const std::shared_ptr<ConnectionSession>& session) {
  if (watched_.contains(session->id())) return;
  watched_.emplace(session->id(), session);
  connect(&session->jobQueue(), &JobQueue::jobsChanged, this, &TransfersWindow::relist);
  connect(&session->transfers(), &PaneTransfers::conflictsChanged, this, &TransfersWindow::relist);
}

// Sections still needed move from the old map to a new one in tab order, and the index counts
// listed sessions only.
void TransfersWindow::relist() {
  std::map<Uuid, Section*> kept;
  int index = 0;
  for (const auto& session : model_.sessions()) {
    watch(session);
    if (!listed(*session)) continue;
    Section* section;
    if (auto found = sections_.find(session->id()); found != sections_.end()) {
      section = found->second;
      sections_.erase(found);
      section->update();
    } else {
      section = new Section(session, sectionsLayout_->parentWidget());
      connect(section, &Section::jobStateChanged, this, &TransfersWindow::updateButton);
      // The handler holds the session weakly, so the connection itself does not keep it alive.
      connect(section, &Section::viewChangesRequested, this,
              [this, weak = std::weak_ptr(session)](const FileItem& file, const TransferConflict& conflict) {
                if (auto session = weak.lock()) viewChanges(session, file, conflict);
              });
    }
    // With A and C listed and B between them getting its first job, A stays at 0, B is inserted at
    // 1 and C already fits at 2.
    if (sectionsLayout_->indexOf(section) != index) {
      sectionsLayout_->removeWidget(section);
      sectionsLayout_->insertWidget(index, section);
    }
    kept.emplace(session->id(), section);
    ++index;
  }
  // These sessions have closed or have nothing left to list. A section shares ownership of its
  // session, so it must go before the expiry check below, which would otherwise find a closed
  // session still alive.
  for (auto& [id, section] : sections_) delete section;
  sections_ = std::move(kept);
  // Sessions whose tabs closed are no longer watched.
  std::erase_if(watched_, [](const auto& entry) { return entry.second.expired(); });
  stack_->setCurrentWidget(sections_.empty() ? empty_ : static_cast<QWidget*>(scroll_));
  updateButton();
}

// The filter only observes: the event is passed on, so the content still gets its layout.
bool TransfersWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->widget() && event->type() == QEvent::LayoutRequest) fitWidth();
  return QWidget::eventFilter(watched, event);
}

// The rows' smallest width (a conflict's row of answers) is the window's smallest too, beside the vertical
// scroll bar: a narrower window would cut the last answers off behind a sideways scroll bar.
void TransfersWindow::fitWidth() {
  // Rows of 480 and a scroll bar of 15 need 495, so the minimum stays 520; rows of 600 raise it to
  // 615. It falls again when the wide row goes.
  const int rows = scroll_->widget()->minimumSizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width();
  setMinimumWidth(std::max(smallestWidth, rows));
}

// One ended job in any section is enough to enable the button.
void TransfersWindow::updateButton() {
  bool anyEnded = false;
  for (const auto& [id, section] : sections_)
    for (const auto& job : section->session()->jobQueue().jobs()) anyEnded = anyEnded || !job->state().isActive();
  clearFinished_->setEnabled(anyEnded);
}

void TransfersWindow::viewChanges(const std::shared_ptr<ConnectionSession>& session, const FileItem& file,
                                  const TransferConflict& conflict) {
  // The diff sheet belongs to the tab's file browser: show that tab, in front.
  model_.setSection(SidebarSection::files);
  // The tab is selected before the diff is requested, and the window asks to be raised last, when
  // the right tab is already chosen.
  model_.setSelectedTab(session->id());
  session->diffConflict(file, conflict);
  emit raiseMainWindowRequested();
}

}  // namespace velto
