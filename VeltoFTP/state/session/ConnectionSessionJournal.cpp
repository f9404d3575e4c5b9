// The tab's side of the transfer journal: what it writes and what it restores.
#include "state/session/ConnectionSession.h"
#include "state/session/TransferJournal.h"

namespace velto {

void ConnectionSession::saveJournal() {
  auto ownPane = [this](const std::shared_ptr<FilePane>& pane) { return pane == local_ || pane == remote_; };
  std::vector<TransferJournal::Run> runs;
  for (const auto& job : jobQueue_->jobs()) {
    const auto& run = job->run();
    if (job->state().kind == TransferJob::State::Kind::finished || !run || !run->tracker) continue;
    // Sends to another tab's server are not this connection's to resume.
    if (!ownPane(run->source) || !ownPane(run->destination)) continue;
    runs.push_back(
        TransferJournal::Run{job->title(), run->source->isRemote(), run->target, run->move, run->items, run->tracker});
  }
  // Until the restored runs are among the jobs, the journal keeps them ahead
  // of these.
  TransferJournal::shared().save(std::move(runs), profile_.id, id_, journalRestored_);
}

void ConnectionSession::restoreJournal() {
  struct Restored {
    TransferJournal::Entry entry;  // without its checkpoint, which is in the tracker
    std::shared_ptr<TransferTracker> tracker;
    double fraction = 0;
  };
  tasks::spawn([weak = weak_from_this(), connection = profile_.id, tab = id_,
                open = openToken_.watch()]() -> tasks::Async<void> {
    auto taking = TransferJournal::shared().restore(connection, tab, [open] { return !open.ended(); });
    auto entries = co_await taking;
    // The trackers of large runs take a while to build as well.
    auto build = tasks::background([entries = std::move(entries)]() mutable {
      std::vector<Restored> restored;
      for (auto& entry : entries) {
        auto tracker = std::make_shared<TransferTracker>(std::move(entry.checkpoint));
        double fraction = tracker->fraction();
        restored.push_back(Restored{std::move(entry), std::move(tracker), fraction});
      }
      return restored;
    });
    std::vector<Restored> restored = co_await build;
    auto self = weak.lock();
    // A tab closed meanwhile leaves the runs to the journal, for the next tab.
    if (!self || self->closed_) co_return;
    self->journalRestored_ = true;
    if (restored.empty()) co_return;
    std::vector<std::shared_ptr<TransferJob>> jobs;
    for (auto& [entry, tracker, fraction] : restored) {
      auto run = std::make_shared<TransferRun>();
      run->source = entry.sourceIsRemote ? self->remote_ : self->local_;
      run->destination = entry.sourceIsRemote ? self->local_ : self->remote_;
      run->items = std::move(entry.items);
      run->target = entry.target;
      run->move = entry.move;
      run->tracker = std::move(tracker);
      auto job = std::make_shared<TransferJob>(std::move(entry.title),
                                               std::vector<TransferJob::Touched>{{!entry.sourceIsRemote, entry.target}},
                                               run, nullptr);
      job->setFraction(fraction);
      job->setState(TransferJob::State::failed("Interrupted when VeltoFTP last closed."));
      jobs.push_back(std::move(job));
    }
    // Ahead of any job queued while the file was read.
    self->jobQueue_->prepend(std::move(jobs));
    // Directly: a pending close after a comparison is not this restore's business.
    if (!self->transfersPanelOpen_) {
      self->transfersPanelOpen_ = true;
      emit self->transfersPanelOpenChanged();
    }
  });
}

}  // namespace velto
