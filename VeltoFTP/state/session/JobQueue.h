#pragma once
#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "state/session/TransferJob.h"
#include "state/session/TransferRun.h"
#include "state/tasks/Task.h"

namespace velto {

// A tab's jobs, run one at a time in queue order. Owned by its
// ConnectionSession, which reacts to jobEnded (journal, comparison, rescans)
// before the next job starts. Main thread only.
class JobQueue : public QObject, public std::enable_shared_from_this<JobQueue> {
  Q_OBJECT

 public:
  const std::vector<std::shared_ptr<TransferJob>>& jobs() const { return jobs_; }
  bool isClosed() const { return closed_; }
  // Whether a job waits or runs.
  bool hasActiveJobs() const;

  // Queues a job and starts it when none runs. Gives the job, or nothing once
  // closed.
  std::shared_ptr<TransferJob> enqueue(std::string title, std::vector<TransferJob::Touched> touched,
                                       std::shared_ptr<TransferRun> run, TransferJob::Work work,
                                       std::vector<PlannedWrite> writes = {});
  // Appends a job as it stands; starts nothing.
  void append(std::shared_ptr<TransferJob> job);
  // Puts jobs ahead of all queued ones; starts nothing.
  void prepend(std::vector<std::shared_ptr<TransferJob>> jobs);
  void remove(const std::shared_ptr<TransferJob>& job);
  // Starts the first waiting job when none runs and the queue is open.
  void startNext();
  // A failed or cancelled job with a run waits again with `work`; starts
  // nothing. False (and nothing changed) for any other job.
  bool resume(TransferJob& job, TransferJob::Work work);
  // Removes the ended jobs; a failed or cancelled download into the local
  // disk first loses the hidden partial files of its unfinished files.
  void clearFinished();
  // Cancels the waiting and running jobs; a closed queue starts no job again.
  void close();
  // Starts no job again, leaving the waiting and running ones as they are.
  void seal() { closed_ = true; }

 signals:
  void jobsChanged();
  // A job's work is over and its state final; the next job starts after.
  void jobEnded(std::shared_ptr<TransferJob> job);

 private:
  static tasks::Async<void> run(std::weak_ptr<JobQueue> queue, std::shared_ptr<TransferJob> job,
                                TransferJob::Work work);
  void setJobs(std::vector<std::shared_ptr<TransferJob>> jobs);

  std::vector<std::shared_ptr<TransferJob>> jobs_;
  bool closed_ = false;
};

}  // namespace velto
