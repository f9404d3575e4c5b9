#include "state/session/PaneTransfers.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "engines/transfer/BatchOperations.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/session/ConnectionSession.h"
#include "state/session/EngineRun.h"
#include "state/session/TransferConnections.h"
#include "state/session/TransferJournal.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

std::unordered_set<std::string> namesOf(const std::vector<FileItem>& items) {
  std::unordered_set<std::string> names;
  for (const auto& item : items) names.insert(item.name);
  return names;
}

std::string transferTitle(const std::vector<FileItem>& items, const FilePane& to, bool move) {
  std::string title = move ? "Moving" : to.isRemote() ? "Uploading" : "Downloading";
  return title + " " + (items.size() == 1 ? items.front().name : std::to_string(items.size()) + " items");
}

// Names the sources a move kept, below the folder the moved items came from:
// those that changed since the move began, then those whose copy is gone or
// of another size.
std::string keptSourcesMessage(const BatchOperations::KeptSources& kept, const std::string& base) {
  auto relativeNames = [&base](const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& path : paths) names.push_back(RemotePath::relative(path, base).value_or(path));
    return names;
  };
  std::vector<std::string> sentences;
  if (auto names = relativeNames(kept.changed); names.size() == 1)
    sentences.push_back("“" + names.front() +
                        "” wasn't removed: it changed since the move began, so its copy may be older.");
  else if (!names.empty())
    sentences.push_back(std::to_string(names.size()) + " files weren't removed (" + countedNames(names) +
                        "): they changed since the move began, so their copies may be older.");
  if (auto names = relativeNames(kept.withoutCopy); names.size() == 1)
    sentences.push_back("“" + names.front() +
                        "” wasn't removed: its copy at the destination is missing or has another size.");
  else if (!names.empty())
    sentences.push_back(std::to_string(names.size()) + " files weren't removed (" + countedNames(names) +
                        "): their copies at the destination are missing or have another size.");
  std::string message;
  for (const auto& sentence : sentences) message += (message.empty() ? "" : " ") + sentence;
  return message;
}

}  // namespace

PaneTransfers::PaneTransfers(ConnectionProfile profile, Uuid tab, std::shared_ptr<FilePane> local,
                             std::shared_ptr<FilePane> remote, std::shared_ptr<JobQueue> jobs)
    : profile_(std::move(profile)),
      tab_(std::move(tab)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      jobQueue_(std::move(jobs)) {}

std::vector<PlannedWrite> PaneTransfers::writesOf(const TransferRun& run) {
  PlannedWrite write{WriteFolder::of(*run.destination, run.target), {}};
  for (const auto& item : run.items) write.names.push_back(item.name);
  return {std::move(write)};
}

void PaneTransfers::clearFinished() {
  // A failed or cancelled download into the local disk loses the hidden
  // partial files of its unfinished files with its row.
  for (const auto& job : jobQueue_->jobs()) {
    auto kind = job->state().kind;
    const auto& run = job->run();
    if ((kind == TransferJob::State::Kind::failed || kind == TransferJob::State::Kind::cancelled) && run &&
        !run->destination->isRemote() && run->tracker)
      TransferEngine::discardPartials(run->tracker->snapshot());
  }
  jobQueue_->clearFinished();
  saveJournal();
}

void PaneTransfers::setConflicts(std::vector<TransferConflict> conflicts) {
  conflicts_ = std::move(conflicts);
  emit conflictsChanged();
}

void PaneTransfers::close() {
  if (closed_) return;
  closed_ = true;
  openToken_.end();
}

// The route: transfer -> clash check -> answer -> start -> run -> Resume.

void PaneTransfers::transfer(std::vector<FileItem> items, FilePane& from, FilePane& to,
                             std::optional<std::string> target, bool move) {
  if (items.empty()) return;
  std::string folder = target ? *target : to.path();
  if (folder != to.path()) {
    startTransfer(std::move(items), from, to, std::move(folder), move);
    return;
  }
  if (to.listedPath() == folder) {
    FolderNames taken = WriteFolder::of(to, folder).names();
    for (const auto& item : to.items()) taken.insert(item.name);
    checkClashes(std::move(items), from, to, std::move(folder), move, std::move(taken));
    return;
  }
  // The pane's items are another folder's (its new listing is still on the
  // way, or failed): checking against them would miss the clashes.
  std::string title = transferTitle(items, to, move);
  withNamesIn(to.shared_from_this(), folder, std::move(title),
              [items = std::move(items), from = from.shared_from_this(), to = to.shared_from_this(), folder, move](
                  PaneTransfers& self, FolderNames taken) mutable {
                self.checkClashes(std::move(items), *from, *to, std::move(folder), move, std::move(taken));
              });
}

void PaneTransfers::addQueuedNames(const FilePane& to, const std::string& folder, FolderNames& taken) const {
  // Every tab's queue: two tabs may well show the same folder of one server.
  std::vector<const JobQueue*> queues{jobQueue_.get()};
  for (const auto& session : ConnectionSession::existing())
    if (std::find(queues.begin(), queues.end(), &session->jobQueue()) == queues.end())
      queues.push_back(&session->jobQueue());
  const WriteFolder at = WriteFolder::of(to, folder);
  for (const JobQueue* queue : queues)
    for (const auto& job : queue->jobs()) {
      if (!job->state().isActive()) continue;
      for (const auto& write : job->writes())
        if (write.at == at)
          for (const auto& name : write.names) taken.insert(name);
    }
}

void PaneTransfers::checkClashes(std::vector<FileItem> items, FilePane& from, FilePane& to, std::string folder,
                                 bool move, FolderNames taken) {
  // What the queues will write there counts as there already: a second upload
  // of the same name would replace the first without a word.
  addQueuedNames(to, folder, taken);
  // So does an earlier item of the selection: two items the folder takes for
  // one name (files dropped from two folders, "Report.txt" and "report.txt"
  // on a share that ignores case) would end as one file.
  FolderNames selected = WriteFolder::of(to, folder).names();
  std::vector<FileItem> clashes;
  for (const auto& item : items) {
    if (taken.contains(item.name) || selected.contains(item.name)) clashes.push_back(item);
    selected.insert(item.name);
  }
  if (clashes.empty()) {
    startTransfer(std::move(items), from, to, std::move(folder), move);
    return;
  }
  emit panelWanted();
  auto conflicts = conflicts_;
  conflicts.push_back(TransferConflict{Uuid(), std::move(items), std::move(clashes), from.shared_from_this(),
                                       to.shared_from_this(), std::move(folder), move});
  setConflicts(std::move(conflicts));
}

void PaneTransfers::withNamesIn(std::shared_ptr<FilePane> pane, std::string folder, std::string title,
                                std::function<void(PaneTransfers&, FolderNames)> then) {
  tasks::spawn([transfers = weak_from_this(), pane = std::move(pane), folder = std::move(folder),
                title = std::move(title), then = std::move(then)]() -> tasks::Async<void> {
    std::unordered_set<std::string> names;
    std::exception_ptr failure;
    try {
      // Through the pane's own client, like its listings; not once its tab has closed.
      TransferConnections::openOwner(*pane);
      auto client = pane->client();
      auto list =
          tasks::background([client, folder](std::stop_token stop) { return namesOf(client->list(folder, stop)); });
      names = co_await list;
    } catch (...) {
      failure = std::current_exception();
    }
    auto self = transfers.lock();
    if (!self || self->closed_) co_return;
    if (!failure) {
      FolderNames taken = WriteFolder::of(*pane, folder).names();
      for (const auto& name : names) taken.insert(name);
      then(*self, std::move(taken));
      co_return;
    }
    if (isCancellation(failure)) co_return;
    // Nothing is copied without knowing what it would replace; the row says why.
    auto job = std::make_shared<TransferJob>(title, std::vector<TransferJob::Touched>{}, nullptr, nullptr);
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      job->setState(TransferJob::State::failed(describeError(error)));
    } catch (...) {
      job->setState(TransferJob::State::failed("The folder could not be listed."));
    }
    self->jobQueue_->enqueue(std::move(job));
  });
}

void PaneTransfers::resolve(const TransferConflict& conflict, ConflictChoice choice) {
  TransferConflict answered = conflict;
  auto conflicts = conflicts_;
  std::erase_if(conflicts, [&](const TransferConflict& c) { return c.id == answered.id; });
  setConflicts(std::move(conflicts));
  auto clashes = [clashes = answered.clashes](const FileItem& item) {
    return std::find(clashes.begin(), clashes.end(), item) != clashes.end();
  };
  std::vector<FileItem> items = answered.items;
  switch (choice) {
    case ConflictChoice::overwrite:
      break;
    case ConflictChoice::createNew: {
      // Free names come from a listing of the target folder made now: the
      // pane may show another folder by this time, or an older listing.
      std::string title = transferTitle(items, *answered.destination, answered.move);
      withNamesIn(answered.destination, answered.target, std::move(title),
                  [answered, items = std::move(items), clashes](PaneTransfers& self, FolderNames taken) mutable {
                    // Names the queues will write there are as taken as those listed.
                    self.addQueuedNames(*answered.destination, answered.target, taken);
                    for (const auto& item : answered.items) taken.insert(item.name);
                    for (auto& item : items) {
                      if (!clashes(item)) continue;
                      item.name = taken.freeName(item.name, item.isDirectory);
                      taken.insert(item.name);
                    }
                    self.startTransfer(std::move(items), *answered.source, *answered.destination, answered.target,
                                       answered.move);
                  });
      return;
    }
    case ConflictChoice::skip:
      std::erase_if(items, clashes);
      break;
    case ConflictChoice::cancel:
      return;
  }
  if (items.empty()) return;
  startTransfer(std::move(items), *answered.source, *answered.destination, answered.target, answered.move);
}

void PaneTransfers::startTransfer(std::vector<FileItem> items, FilePane& from, FilePane& to, std::string target,
                                  bool move) {
  std::string title = transferTitle(items, to, move);
  std::vector<TransferJob::Touched> touched;
  if (&to == local_.get() || &to == remote_.get()) touched.push_back({to.isRemote(), target});
  if (move) touched.push_back({from.isRemote(), from.path()});
  auto run = std::make_shared<TransferRun>();
  run->items = std::move(items);
  run->source = from.shared_from_this();
  run->destination = to.shared_from_this();
  run->target = std::move(target);
  run->move = move;
  auto writes = writesOf(*run);
  jobQueue_->enqueue(std::move(title), std::move(touched), run, transferWork(weak_from_this(), run), std::move(writes));
}

TransferJob::Work PaneTransfers::transferWork(std::weak_ptr<PaneTransfers> transfers,
                                              std::shared_ptr<TransferRun> run) {
  return [transfers, run](TransferJob& job) { return runTransfer(transfers, job.shared_from_this(), run); };
}

void PaneTransfers::resume(TransferJob& job) {
  if (jobQueue_->resume(job, transferWork(weak_from_this(), job.run()))) jobQueue_->startNext();
}

void PaneTransfers::sendToConnection(std::vector<FileItem> items, FilePane& from, ConnectionSession& other) {
  transfer(std::move(items), from, other.remote(), std::nullopt, false);
}

tasks::Async<void> PaneTransfers::runTransfer(std::weak_ptr<PaneTransfers> transfers, std::shared_ptr<TransferJob> job,
                                              std::shared_ptr<TransferRun> run) {
  auto self = transfers.lock();
  if (!self) throw CancellationError();
  int count = TransferConnections::parallelTransferCount();
  std::vector<TransferEngine::Endpoint> endpoints =
      co_await TransferConnections::transferEndpoints(run->source, run->destination, count);
  if (!run->tracker) {
    job->setDetail("Preparing…");
    auto plan = tasks::background([run, source = endpoints.front().source](std::stop_token stop) {
      return BatchOperations::plan(run->items, *source, run->target, stop);
    });
    std::vector<TransferStep> steps = co_await plan;
    run->tracker = std::make_shared<TransferTracker>(TransferCheckpoint(std::move(steps)));
  }
  self->saveJournal();
  // The run is on disk before the engine changes anything, so that a process
  // killed from here on finds it in the journal.
  co_await TransferJournal::shared().written();
  // The work holds the tab only weakly while the engine runs.
  self.reset();

  EngineRun engine;
  engine.job = job;
  engine.tracker = run->tracker;
  engine.reconnect = [transfers, run, count] {
    if (transfers.expired()) throw CancellationError();
    return TransferConnections::transferEndpoints(run->source, run->destination, count);
  };
  // The journal is written again every Timing::journalSpacing while the engine runs.
  engine.onPoll = [transfers, lastSave = tasks::timing().now()]() mutable {
    Date now = tasks::timing().now();
    if ((now.secondsSince2001 - lastSave.secondsSince2001) * 1000 <
        static_cast<double>(tasks::timing().journalSpacing.count()))
      return;
    lastSave = now;
    if (auto self = transfers.lock()) self->saveJournal();
  };
  endpoints = co_await runEngine(std::move(engine), std::move(endpoints));

  BatchOperations::KeptSources kept;
  if (run->move) {
    auto remove = tasks::background([tracker = run->tracker, source = endpoints.front().source,
                                     destination = endpoints.front().destination](std::stop_token stop) {
      return BatchOperations::deleteMovedSources(tracker->snapshot(), *source, *destination, stop);
    });
    kept = co_await remove;
  }
  co_await run->source->reload();
  co_await run->destination->reload();
  if (!kept.empty()) {
    const std::string base = run->items.empty() ? "" : RemotePath::parent(run->items.front().path);
    throw std::runtime_error(keptSourcesMessage(kept, base));
  }
}

// The transfer journal.

void PaneTransfers::saveJournal() {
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
  TransferJournal::shared().save(std::move(runs), profile_.id, tab_, journalRestored_);
}

void PaneTransfers::restoreJournal() {
  struct Restored {
    TransferJournal::Entry entry;  // without its checkpoint, which is in the tracker
    std::shared_ptr<TransferTracker> tracker;
    double fraction = 0;
  };
  tasks::spawn([weak = weak_from_this(), connection = profile_.id, tab = tab_,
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
      auto writes = writesOf(*run);
      auto job = std::make_shared<TransferJob>(std::move(entry.title),
                                               std::vector<TransferJob::Touched>{{!entry.sourceIsRemote, entry.target}},
                                               run, nullptr, false, std::move(writes));
      job->setFraction(fraction);
      job->setState(TransferJob::State::failed("Interrupted when VeltoFTP last closed."));
      jobs.push_back(std::move(job));
    }
    // Ahead of any job queued while the file was read.
    self->jobQueue_->enqueue(std::move(jobs), JobQueue::Panel::showKeepingClose, JobQueue::Place::first);
  });
}

}  // namespace velto
