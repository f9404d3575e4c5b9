/*
 * Shows the transfers of one session and follows them through its signals. A change of the job
 * list runs updateJobs(), which lets JobRows match its rows to the queue, while a change of the
 * clashes runs updateConflict(), which shows a prompt for the first one. Both end in
 * updateButtons(), which also runs when a listed job changes state. User actions go to the
 * session, and the panel redraws from the signals that follow.
 */
#include "views/transfers/TransfersPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "state/session/ConnectionSession.h"
#include "state/session/TransferJob.h"
#include "views/Icons.h"
#include "views/common/Styling.h"
#include "views/transfers/ConflictPrompt.h"
#include "views/transfers/JobRow.h"

namespace velto {

// Walks the queue backwards and moves each row still needed from the old map to a new one. What
// remains in the old map belongs to jobs no longer listed.
void JobRows::update(const std::shared_ptr<ConnectionSession>& session, int firstIndex) {
  const auto& jobs = session->jobQueue().jobs();
  std::map<Uuid, JobRow*> kept;
  int index = firstIndex;
  for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
    JobRow* row;
    if (auto found = rows_.find((*job)->id()); found != rows_.end()) {
      row = found->second;
      rows_.erase(found);
    } else {
      row = new JobRow(*job, session, owner_);
      // The callback runs for new rows only, so the owner connects to each row once.
      if (added_) added_(row);
    }
    // With rows B, A and a new job C, C is inserted at 0; B and A then already sit at 1 and 2 and
    // are not touched. A new row has index -1, so it is always inserted.
    if (layout_->indexOf(row) != index) {
      layout_->removeWidget(row);
      layout_->insertWidget(index, row);
    }
    kept.emplace((*job)->id(), row);
    ++index;
  }
  for (auto& [id, row] : rows_) delete row;
  rows_ = std::move(kept);
}

// The list widget does not exist yet, so the rows start with null pointers and are replaced below,
// before the first updateJobs().
TransfersPanel::TransfersPanel(std::shared_ptr<ConnectionSession> session, QWidget* parent)
    : QFrame(parent), session_(std::move(session)), layout_(new QVBoxLayout(this)), rows_(nullptr, nullptr, nullptr) {
  setObjectName("TransfersPanel");
  setFrameShape(QFrame::StyledPanel);
  setStyleSheet("#TransfersPanel { border-radius: 18px; }");
  layout_->setContentsMargins(12, 12, 12, 12);
  layout_->setSpacing(6);

  auto* header = new QHBoxLayout;
  auto* heading = new QLabel(tr("Transfers"), this);
  styling::useHeadlineFont(heading);
  header->addWidget(heading);
  header->addStretch(1);
  clearFinished_ = new QPushButton(tr("Clear Finished"), this);
  clearFinished_->setToolTip(tr("Remove finished transfers from this list"));
  header->addWidget(clearFinished_);
  close_ = new QToolButton(this);
  close_->setText(tr("Close"));
  close_->setAccessibleName(tr("Close"));
  close_->setIcon(icons::symbol("xmark"));
  close_->setToolTip(tr("Hide the Transfers panel"));
  header->addWidget(close_);
  layout_->addLayout(header);

  empty_ = new QLabel(tr("No transfers"), this);
  empty_->setForegroundRole(QPalette::PlaceholderText);
  layout_->addWidget(empty_);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setMaximumHeight(96);
  auto* list = new QWidget(scroll_);
  rowsLayout_ = new QVBoxLayout(list);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(6);
  // The stretch stays last, since rows are inserted in front of it, and keeps a short list at the
  // top.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(list);
  layout_->addWidget(scroll_);
  // A row redraws itself; the panel listens as well because a job that ends can enable "Clear
  // Finished".
  rows_ = JobRows(rowsLayout_, list, [this](JobRow* row) {
    connect(row->job().get(), &TransferJob::stateChanged, this, &TransfersPanel::updateButtons);
  });

  connect(clearFinished_, &QPushButton::clicked, this, [this] { session_->transfers().clearFinished(); });
  connect(close_, &QToolButton::clicked, this, [this] { session_->setTransfersPanelOpen(false); });
  connect(&session_->jobQueue(), &JobQueue::jobsChanged, this, &TransfersPanel::updateJobs);
  connect(&session_->transfers(), &PaneTransfers::conflictsChanged, this, &TransfersPanel::updateConflict);
  updateConflict();
  updateJobs();
}

// A prompt is kept while its clash is still the first. Once clash 1 is answered and 2 leads, the
// ids differ: the delete clears the QPointer, and the second check builds the prompt for 2.
void TransfersPanel::updateConflict() {
  const auto& conflicts = session_->transfers().conflicts();
  if (prompt_ && (conflicts.empty() || conflicts.front().id != prompt_->conflict().id)) delete prompt_;
  if (!prompt_ && !conflicts.empty()) {
    prompt_ = new ConflictPrompt(conflicts.front(), session_, this);
    // The handler keeps its own copy of the clash, as the session's list can change before the
    // click.
    connect(prompt_, &ConflictPrompt::viewChangesRequested, this,
            [this, conflict = conflicts.front()](const FileItem& file) { session_->diffConflict(file, conflict); });
    layout_->insertWidget(0, prompt_);
  }
  updateButtons();
}

void TransfersPanel::updateJobs() {
  rows_.update(session_, 0);
  empty_->setVisible(session_->jobQueue().jobs().empty());
  updateButtons();
}

void TransfersPanel::updateButtons() {
  const auto& jobs = session_->jobQueue().jobs();
  clearFinished_->setEnabled(
      std::any_of(jobs.begin(), jobs.end(), [](const auto& job) { return !job->state().isActive(); }));
  // Close is disabled while a clash is unanswered, so it cannot hide the question.
  close_->setEnabled(session_->transfers().conflicts().empty());
}

}  // namespace velto
