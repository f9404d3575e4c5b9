// The folder comparison of a connection tab and the copy of newer files it
// enables: queueing, the comparison job's work, the lookups of the panes.
#include "state/session/TabComparison.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "engines/compare/FolderComparer.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/rules/ComparisonScopes.h"
#include "state/session/ComparisonStore.h"
#include "state/session/EngineRun.h"
#include "state/stores/Preferences.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

using RemotePath::relative;

// Hands the comparer's progress texts to the main thread. The comparer
// reports every name it visits, far faster than the event loop turns: at
// most one delivery waits at a time, and it shows the latest text, so the
// main thread sees one text per turn however large the tree.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
 public:
  explicit ProgressRelay(std::shared_ptr<TransferJob> job) : job_(std::move(job)) {}

  // Any thread.
  void report(const std::string& text) {
    {
      std::lock_guard lock(mutex_);
      latest_ = text;
      if (posted_) return;
      posted_ = true;
    }
    tasks::postToMain([self = shared_from_this()] { self->deliver(); });
  }

 private:
  void deliver() {
    std::string text;
    {
      std::lock_guard lock(mutex_);
      text = std::move(latest_);
      posted_ = false;
    }
    job_->setDetail(std::move(text));
  }

  const std::shared_ptr<TransferJob> job_;
  std::mutex mutex_;
  std::string latest_;
  bool posted_ = false;
};

// The comparison a job ends with, with its highlights computed off the
// main thread.
struct ComparedTree {
  FolderComparison comparison;
  std::unordered_set<std::string> differing;
};

// The copy-newer steps left alone, collected from the engine's workers, by
// the side that changed.
class SkippedFiles {
 public:
  void add(int64_t index, bool sourceChanged) {
    std::lock_guard lock(mutex_);
    (sourceChanged ? source_ : destination_).insert(index);
  }
  // What the job says of the files left alone (empty when none was), the
  // changed destinations first.
  std::string report(const std::vector<std::string>& files, bool sourceIsRemote, bool destinationIsRemote) const;

 private:
  mutable std::mutex mutex_;
  std::set<int64_t> source_, destination_;
};

std::string skippedMessage(const std::vector<std::string>& files, const std::string& side) {
  std::string which = files.size() == 1
                          ? "“" + files.front() + "” wasn't copied: it"
                          : std::to_string(files.size()) + " files weren't copied (" + countedNames(files) + "): they";
  return which + " may have changed on " + side + " since the folders were compared. Compare them again.";
}

std::string SkippedFiles::report(const std::vector<std::string>& files, bool sourceIsRemote,
                                 bool destinationIsRemote) const {
  std::lock_guard lock(mutex_);
  std::string message;
  auto add = [&](const std::set<int64_t>& indices, bool onServer) {
    if (indices.empty()) return;
    std::vector<std::string> names;
    for (int64_t index : indices) names.push_back(files[static_cast<size_t>(index)]);
    if (!message.empty()) message += " ";
    message += skippedMessage(names, onServer ? "the server" : "this computer");
  };
  add(destination_, destinationIsRemote);
  add(source_, sourceIsRemote);
  return message;
}

// Whether a file is still what the comparison saw: the same size and date,
// or still no file. A comparison stored before these were recorded says
// nothing, which counts as changed.
bool stillAsSeen(const std::optional<std::optional<SeenFile>>& seen, const std::optional<FileItem>& now) {
  return seen && (*seen ? now && (*seen)->matches(*now) : !now);
}

}  // namespace

TabComparison::TabComparison(Uuid connection, std::shared_ptr<FilePane> local, std::shared_ptr<FilePane> remote,
                             std::shared_ptr<JobQueue> jobs, std::shared_ptr<PaneTransfers> transfers,
                             std::shared_ptr<TransferConnections> connections)
    : connection_(std::move(connection)),
      local_(std::move(local)),
      remote_(std::move(remote)),
      jobQueue_(std::move(jobs)),
      transfers_(std::move(transfers)),
      connections_(std::move(connections)) {
  // Made before anyone observes the tab, so these writes notify nobody.
  if (auto saved = ComparisonStore::load(connection_)) {
    result_ = std::move(saved->comparison);
    if (result_) differingPaths_ = result_->differing();
    hashCache_ = std::make_shared<HashCache>(std::move(saved->hashes));
  } else {
    hashCache_ = std::make_shared<HashCache>();
  }
}

std::shared_ptr<TransferJob> TabComparison::run(std::string localRoot, std::string remoteRoot,
                                                std::set<std::string> scopes, bool full) {
  if (closed_ || isComparing()) return nullptr;
  const Preferences& preferences = Preferences::standard();
  Request request{std::move(localRoot), std::move(remoteRoot), ComparisonScopes::reduce(scopes), full,
                  preferences.globalIgnoreRules() + "\n" + preferences.ignoreRules(connection_)};
  TransferJob::Work work;
  if (work_) {
    work = [compare = work_, request](TransferJob& job) -> tasks::Async<void> { co_await compare(job, request); };
  } else {
    work = [comparison = weak_from_this(), request, localClient = local_->client(), cache = hashCache_](
               TransferJob& job) { return compare(comparison, job.shared_from_this(), request, localClient, cache); };
  }
  auto job = std::make_shared<TransferJob>("Comparing folders", std::vector<TransferJob::Touched>{}, nullptr,
                                           std::move(work), true);
  return jobQueue_->enqueue(job, JobQueue::Panel::showUntilEnded);
}

tasks::Async<void> TabComparison::compare(std::weak_ptr<TabComparison> comparison, std::shared_ptr<TransferJob> job,
                                          Request request, std::shared_ptr<FileSystemClient> localClient,
                                          std::shared_ptr<HashCache> cache) {
  // Once started, the work keeps the comparison until it ends.
  auto self = comparison.lock();
  if (!self) throw CancellationError();
  std::shared_ptr<FileSystemClient> remoteClient = co_await self->connections_->transferClient(*self->remote_);
  FolderComparison working =
      request.full || !self->result_ ? FolderComparison(request.localRoot, request.remoteRoot) : *self->result_;

  // The scopes are compared and merged on the pool thread, so that neither
  // the walk nor the merge of a large tree holds up the main thread.
  auto relay = std::make_shared<ProgressRelay>(job);
  auto run = tasks::background(
      [request, localClient, remoteClient, cache, relay, working = std::move(working)](std::stop_token stop) mutable {
        FolderComparer::ProgressCallback onProgress = [relay](const std::string& text) { relay->report(text); };
        auto compareScope = [&](const std::string& scope) {
          auto differences = FolderComparer::compare(request.localRoot, *localClient, request.remoteRoot, *remoteClient,
                                                     scope, cache.get(), request.rules, onProgress, stop);
          working.merge(differences, scope);
        };
        for (const auto& scope : request.scopes) {
          try {
            compareScope(scope);
          } catch (...) {
            if (scope.empty() || isCancellation(std::current_exception())) throw;
            // Typically the scope's folder is gone on one side: the whole tree
            // tells what became of it.
            compareScope("");
            break;
          }
        }
        std::unordered_set<std::string> differing = working.differing();
        return ComparedTree{std::move(working), std::move(differing)};
      });
  ComparedTree compared = co_await run;

  // A partial result needs the comparison it belongs to; Clear dropped it.
  if (!request.full && !self->result_) co_return;
  self->setResult(std::move(compared.comparison), std::move(compared.differing));
  self->save();
}

void TabComparison::setResult(std::optional<FolderComparison> result,
                              std::optional<std::unordered_set<std::string>> differing) {
  bool changed = result != result_;
  result_ = std::move(result);
  std::unordered_set<std::string> paths;
  if (differing)
    paths = std::move(*differing);
  else if (result_)
    paths = result_->differing();
  bool pathsChanged = paths != differingPaths_;
  differingPaths_ = std::move(paths);
  // Both fields hold their new values before anyone is told.
  if (changed) emit resultChanged();
  if (pathsChanged) emit differingPathsChanged();
}

void TabComparison::save() {
  // Queued now, not on a later turn: a quit right after still writes it.
  ComparisonStore::save(result_, hashCache_, connection_);
}

void TabComparison::compareFolders() { run(local_->path(), remote_->path(), {""}, true); }

void TabComparison::rescanAfterChange() {
  tasks::spawn([local = local_, remote = remote_]() -> tasks::Async<void> {
    co_await local->reload();
    co_await remote->reload();
  });
  const FolderComparison* shown = active();
  if (!shown) return;
  std::set<std::string> scopes{*relative(local_->path(), shown->localRoot()),
                               *relative(remote_->path(), shown->remoteRoot())};
  run(shown->localRoot(), shown->remoteRoot(), std::move(scopes), false);
}

void TabComparison::cancel() {
  for (const auto& job : std::vector(jobQueue_->jobs()))
    if (job->isCompare()) job->cancel();
}

void TabComparison::clear() {
  setResult(std::nullopt);
  save();
}

void TabComparison::markDirty(const TransferJob& job) {
  if (!result_) return;
  auto scopes = dirtyScopes_;
  for (const auto& touched : job.touched()) {
    const std::string& root = touched.isRemote ? result_->remoteRoot() : result_->localRoot();
    // A root typed with a trailing "/" still holds the folders named without one.
    if (auto scope = relative(touched.path, root)) scopes.insert(std::move(*scope));
  }
  setDirtyScopes(std::move(scopes));
}

void TabComparison::compareDirtyScopes() {
  if (dirtyScopes_.empty() || jobQueue_->hasActiveJobs()) return;
  std::set<std::string> scopes(dirtyScopes_.begin(), dirtyScopes_.end());
  setDirtyScopes({});
  if (result_) run(result_->localRoot(), result_->remoteRoot(), std::move(scopes), false);
}

void TabComparison::setDirtyScopes(std::unordered_set<std::string> scopes) {
  dirtyScopes_ = std::move(scopes);
  emit dirtyScopesChanged();
}

bool TabComparison::isComparing() const {
  const auto& jobs = jobQueue_->jobs();
  return std::any_of(jobs.begin(), jobs.end(),
                     [](const auto& job) { return job->isCompare() && job->state().isActive(); });
}

const FolderComparison* TabComparison::active() const {
  if (!result_ || !relative(local_->path(), result_->localRoot()) || !relative(remote_->path(), result_->remoteRoot()))
    return nullptr;
  return &*result_;
}

namespace {

// The item's path below its pane's comparison root, when it lies there.
std::optional<std::string> comparedPath(const std::optional<FolderComparison>& comparison, const FileItem& item,
                                        const FilePane& pane) {
  if (!comparison) return std::nullopt;
  return relative(item.path, pane.isRemote() ? comparison->remoteRoot() : comparison->localRoot());
}

ComparisonSide sideOf(const FilePane& pane) { return pane.isRemote() ? ComparisonSide::remote : ComparisonSide::local; }

}  // namespace

bool TabComparison::isDiffering(const FileItem& item, const FilePane& pane) const {
  auto relative = comparedPath(result_, item, pane);
  return relative && differingPaths_.contains(*relative);
}

bool TabComparison::isNewer(const FileItem& item, const FilePane& pane) const {
  auto relative = comparedPath(result_, item, pane);
  if (!relative) return false;
  auto entry = result_->entries.find(*relative);
  return entry != result_->entries.end() && entry->second.newer == sideOf(pane);
}

bool TabComparison::isChangedFile(const FileItem& item, const FilePane& pane) const {
  if (item.isDirectory) return false;
  auto relative = comparedPath(result_, item, pane);
  if (!relative) return false;
  auto entry = result_->entries.find(*relative);
  return entry != result_->entries.end() && entry->second.status == ComparisonStatus::different;
}

std::vector<std::string> TabComparison::newerFiles(const FilePane& pane) const {
  const FolderComparison* shown = active();
  if (!shown) return {};
  auto under = relative(pane.path(), pane.isRemote() ? shown->remoteRoot() : shown->localRoot());
  if (!under) return {};
  return shown->newerFiles(sideOf(pane), *under);
}

// What a copy-newer job was given when it was queued; the comparison is not
// read again.
struct TabComparison::CopyNewerPlan {
  std::vector<std::string> files;
  // Per file, what the comparison saw at the destination: a file's size and
  // date, or nothing for no file. Absent when a stored comparison from before
  // these were recorded doesn't say.
  std::vector<std::optional<std::optional<SeenFile>>> seenAtDestination;
  // The same of the source: the file the comparison called newer.
  std::vector<std::optional<std::optional<SeenFile>>> seenAtSource;
  std::string sourceRoot;
  std::string destinationRoot;
  std::shared_ptr<FilePane> source;
  std::shared_ptr<FilePane> destination;
};

void TabComparison::copyNewer(FilePane& from) {
  const FolderComparison* active = this->active();
  if (!active) return;
  std::vector<std::string> files = newerFiles(from);
  if (files.empty()) return;
  auto plan = std::make_shared<CopyNewerPlan>();
  plan->source = from.shared_from_this();
  plan->destination = &from == local_.get() ? remote_ : local_;
  plan->sourceRoot = from.isRemote() ? active->remoteRoot() : active->localRoot();
  plan->destinationRoot = plan->destination->isRemote() ? active->remoteRoot() : active->localRoot();

  std::string side = plan->destination->isRemote() ? "the server" : "this computer";
  std::string title = files.size() == 1 ? "Copying 1 newer file to " + side
                                        : "Copying " + std::to_string(files.size()) + " newer files to " + side;
  std::set<std::string> folders;
  for (const auto& file : files) folders.insert(RemotePath::parent(RemotePath::resolve(plan->destinationRoot, file)));
  std::vector<TransferJob::Touched> touched;
  for (const auto& folder : folders) touched.push_back({plan->destination->isRemote(), folder});
  for (const auto& file : files) {
    const ComparisonEntry& entry = active->entries.at(file);
    if (!entry.seen) {
      plan->seenAtDestination.emplace_back();
      plan->seenAtSource.emplace_back();
    } else {
      plan->seenAtDestination.emplace_back(plan->destination->isRemote() ? entry.seen->remote : entry.seen->local);
      plan->seenAtSource.emplace_back(from.isRemote() ? entry.seen->remote : entry.seen->local);
    }
  }
  // Each file is written over its counterpart in its own folder.
  std::map<std::string, std::vector<std::string>> namesIn;
  for (const auto& file : files) {
    const std::string destination = RemotePath::resolve(plan->destinationRoot, file);
    namesIn[RemotePath::parent(destination)].push_back(RemotePath::name(destination));
  }
  std::vector<PlannedWrite> writes;
  for (auto& [folder, names] : namesIn)
    writes.push_back(PlannedWrite{WriteFolder::of(*plan->destination, folder), std::move(names)});
  plan->files = std::move(files);

  jobQueue_->enqueue(
      std::move(title), std::move(touched), nullptr,
      [comparison = weak_from_this(), plan = std::shared_ptr<const CopyNewerPlan>(plan)](TransferJob& job) {
        return runCopyNewer(comparison, job.shared_from_this(), plan);
      },
      std::move(writes));
}

tasks::Async<void> TabComparison::runCopyNewer(std::weak_ptr<TabComparison> comparison,
                                               std::shared_ptr<TransferJob> job,
                                               std::shared_ptr<const CopyNewerPlan> plan) {
  auto self = comparison.lock();
  if (!self) throw CancellationError();
  std::vector<TransferStep> steps;
  for (const auto& file : plan->files) {
    // The names come from a server or from the stored comparison on disk:
    // none may lead outside either compared folder before anything is written.
    if (!RemotePath::staysInside(file))
      throw FileError(EACCES, RemotePath::resolve(plan->destinationRoot, file),
                      "“" + file + "” lies outside the compared folders.");
    steps.push_back(TransferStep{RemotePath::resolve(plan->sourceRoot, file),
                                 RemotePath::resolve(plan->destinationRoot, file), false, 0, std::nullopt});
  }
  auto tracker = std::make_shared<TransferTracker>(TransferCheckpoint(steps));
  std::vector<TransferEngine::Endpoint> endpoints = co_await TransferConnections::transferEndpoints(
      plan->source, plan->destination, TransferConnections::parallelTransferCount());
  // The engine runs while the comparison is held only weakly.
  self.reset();

  // Uploads go through part files, so a cut-off copy never leaves a short
  // file that a later comparison would call newer. Both files must still be
  // what the comparison saw (it may be days old): a source reverted or cut
  // short since is no longer the newer file, and a changed destination may
  // hold work of its own. Either, or one the stored comparison holds no
  // record of, is left alone.
  auto skipped = std::make_shared<SkippedFiles>();
  EngineRun engine;
  engine.job = job;
  engine.tracker = tracker;
  // Every step's size is 0: the fraction counts finished files.
  engine.fileCount = steps.size();
  engine.options.uploadsReplaceCarefully = true;
  engine.options.mayCopy = [plan, skipped](int64_t index, const TransferStep&, const std::optional<FileItem>& source,
                                           const std::optional<FileItem>& destination) {
    const auto i = static_cast<size_t>(index);
    // A source that is gone is changed too: there is nothing newer to copy.
    bool sourceUnchanged = source && stillAsSeen(plan->seenAtSource[i], source);
    bool destinationUnchanged = stillAsSeen(plan->seenAtDestination[i], destination);
    if (!destinationUnchanged)
      skipped->add(index, false);
    else if (!sourceUnchanged)
      skipped->add(index, true);
    return sourceUnchanged && destinationUnchanged;
  };
  std::exception_ptr failure;
  try {
    co_await runEngine(std::move(engine), std::move(endpoints));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!plan->destination->isRemote()) {
    auto discard = tasks::background([tracker] { TransferEngine::discardPartials(tracker->snapshot()); });
    co_await discard;
  }
  if (failure) std::rethrow_exception(failure);
  co_await plan->source->reload();
  co_await plan->destination->reload();
  std::string message = skipped->report(plan->files, plan->source->isRemote(), plan->destination->isRemote());
  if (!message.empty()) throw std::runtime_error(message);
}

}  // namespace velto
