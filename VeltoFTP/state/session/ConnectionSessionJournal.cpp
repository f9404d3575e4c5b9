// The tab's side of the transfer journal: what it writes and what it restores.
#include "state/session/ConnectionSession.h"
#include "state/session/TransferJournal.h"

namespace velto {

void ConnectionSession::saveJournal() {
  auto ownPane = [this](const std::shared_ptr<FilePane>& pane) { return pane == local_ || pane == remote_; };
  std::vector<TransferJournal::Entry> entries;
  for (const auto& job : jobs_) {
    const auto& run = job->run();
    if (job->state().kind == TransferJob::State::Kind::finished || !run || !run->tracker) continue;
    // Sends to another tab's server are not this connection's to resume.
    if (!ownPane(run->source) || !ownPane(run->destination)) continue;
    entries.push_back(TransferJournal::Entry{job->title(), run->source->isRemote(), run->target, run->move, run->items,
                                             run->tracker->snapshot()});
  }
  TransferJournal::shared().save(std::move(entries), profile_.id, id_);
}

void ConnectionSession::restoreJournal() {
  auto entries = TransferJournal::shared().restore(profile_.id, id_, [weak = weak_from_this()] {
    auto session = weak.lock();
    return session && !session->isClosed();
  });
  if (entries.empty()) return;
  auto jobs = jobs_;
  for (auto& entry : entries) {
    auto run = std::make_shared<TransferRun>();
    run->source = entry.sourceIsRemote ? remote_ : local_;
    run->destination = entry.sourceIsRemote ? local_ : remote_;
    run->items = std::move(entry.items);
    run->target = entry.target;
    run->move = entry.move;
    run->tracker = std::make_shared<TransferTracker>(std::move(entry.checkpoint));
    auto job = std::make_shared<TransferJob>(
        std::move(entry.title), std::vector<TransferJob::Touched>{{!entry.sourceIsRemote, entry.target}}, run, nullptr);
    job->setFraction(run->tracker->fraction());
    job->setState(TransferJob::State::failed("Interrupted when VeltoFTP last closed."));
    jobs.push_back(std::move(job));
  }
  setJobs(std::move(jobs));
  // Directly: a pending close after a comparison is not this restore's business.
  if (!transfersPanelOpen_) {
    transfersPanelOpen_ = true;
    emit transfersPanelOpenChanged();
  }
}

}  // namespace velto
