/*
 * Holds a list of jobs and runs them one at a time in list order. Adding jobs at the end starts
 * the first waiting one when nothing runs, and each job's task, once the job has its end state,
 * starts the next, so the queue drives itself. Closing is final: from then on enqueue adds nothing
 * and startNext starts nothing.
 */
#include "state/session/JobQueue.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "model/Errors.h"

namespace velto {

bool JobQueue::hasActiveJobs() const {
  return std::any_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->state().isActive(); });
}

void JobQueue::setJobs(std::vector<std::shared_ptr<TransferJob>> jobs) {
  jobs_ = std::move(jobs);
  emit jobsChanged();
}

bool JobQueue::enqueue(std::vector<std::shared_ptr<TransferJob>> jobs, Panel panel, Place place) {
  // An external-editor save or a rescan that arrives after close must not
  // run on disconnected clients.
  if (closed_) return false;
  emit panelWanted(panel);
  // Jobs put first are only listed, not started: a running job is left alone, and the next call of
  // startNext finds them ahead of the other waiting ones.
  if (place == Place::first) {
    jobs.insert(jobs.end(), jobs_.begin(), jobs_.end());
    setJobs(std::move(jobs));
    return true;
  }
  auto all = jobs_;
  all.insert(all.end(), jobs.begin(), jobs.end());
  setJobs(std::move(all));
  startNext();
  return true;
}

std::shared_ptr<TransferJob> JobQueue::enqueue(std::shared_ptr<TransferJob> job, Panel panel) {
  if (!enqueue(std::vector{job}, panel)) return nullptr;
  return job;
}

std::shared_ptr<TransferJob> JobQueue::enqueue(std::string title, std::vector<TransferJob::Touched> touched,
                                               std::shared_ptr<TransferRun> run, TransferJob::Work work,
                                               std::vector<PlannedWrite> writes) {
  return enqueue(std::make_shared<TransferJob>(std::move(title), std::move(touched), std::move(run), std::move(work),
                                               false, std::move(writes)));
}

void JobQueue::remove(const std::shared_ptr<TransferJob>& job) {
  auto jobs = jobs_;
  std::erase(jobs, job);
  setJobs(std::move(jobs));
}

void JobQueue::startNext() {
  if (closed_) return;
  for (const auto& job : jobs_)
    if (job->state().kind == TransferJob::State::Kind::running) return;
  std::shared_ptr<TransferJob> next;
  for (const auto& job : jobs_)
    if (job->state().kind == TransferJob::State::Kind::waiting) {
      next = job;
      break;
    }
  if (!next || !next->work()) return;
  // Set before the task is spawned, so a further call of startNext finds a running job and leaves.
  next->setState(TransferJob::State::running());
  // The task holds the queue weakly, so a long job doesn't keep it alive.
  next->setTask(
      tasks::spawn([queue = weak_from_this(), job = next, work = next->work()] { return run(queue, job, work); }));
}

tasks::Async<void> JobQueue::run(std::weak_ptr<JobQueue> queue, std::shared_ptr<TransferJob> job,
                                 TransferJob::Work work) {
  std::exception_ptr failure;
  try {
    co_await work(*job);
  } catch (...) {
    failure = std::current_exception();
  }
  // What a job the user cancelled met on its way out (a connection attempt
  // cut short, a timeout) is no failure of its own.
  std::stop_token stop = co_await tasks::currentStopToken();
  if (failure && stop.stop_requested()) failure = std::make_exception_ptr(CancellationError());
  if (!failure) {
    job->setFraction(1);
    job->setDetail("");
    job->setState(TransferJob::State::finished());
  } else if (isCancellation(failure)) {
    job->setState(TransferJob::State::cancelled());
  } else {
    job->setState(TransferJob::State::failed(describeError(failure)));
  }
  // Drops whatever the work captured. A resumed job therefore needs new work, which resume takes
  // as an argument.
  job->setWork(nullptr);
  auto self = queue.lock();
  if (!self) co_return;
  emit self->jobEnded(job);
  self->startNext();
}

// Only a failed or cancelled job with a run qualifies. It just goes back to waiting and starts
// with a later call of startNext.
bool JobQueue::resume(TransferJob& job, TransferJob::Work work) {
  auto kind = job.state().kind;
  if (!job.run() || (kind != TransferJob::State::Kind::failed && kind != TransferJob::State::Kind::cancelled))
    return false;
  job.setWork(std::move(work));
  job.setState(TransferJob::State::waiting());
  emit panelWanted(Panel::show);
  return true;
}

void JobQueue::clearFinished() {
  auto jobs = jobs_;
  std::erase_if(jobs, [](const auto& job) { return !job->state().isActive(); });
  setJobs(std::move(jobs));
}

void JobQueue::close() {
  if (closed_) return;
  // Set before the cancels, so a job that ends through them cannot start the next one. The loop
  // walks a copy, which stays valid if a cancel leads to a change of jobs_.
  closed_ = true;
  for (const auto& job : std::vector(jobs_))
    if (job->state().isActive()) job->cancel();
}

}  // namespace velto
