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

  // What a job coming in asks of the tab's transfers panel.
  enum class Panel {
    // Shown; a pending close after a comparison is dropped.
    show,
    // A hidden panel shows and closes again once the job has ended well (a comparison).
    showUntilEnded,
    // Shown; a pending close after a comparison is left as it is (the journal's restored runs).
    showKeepingClose,
  };
  // Where jobs come in.
  enum class Place { last, first };

  // The one way into the queue, for every kind of job: the panel is asked
  // for (panelWanted), then `jobs` go in at `place`. Last, the first waiting
  // job starts when none runs; first (ahead of all queued ones: the journal's
  // restored runs), nothing starts, as they would overtake the jobs queued
  // before them. Once the queue is closed nothing comes in and nothing is
  // asked: false.
  bool enqueue(std::vector<std::shared_ptr<TransferJob>> jobs, Panel panel, Place place = Place::last);
  // One job, last; gives it, or nothing once closed.
  std::shared_ptr<TransferJob> enqueue(std::shared_ptr<TransferJob> job, Panel panel = Panel::show);
  // A waiting job of these, last, the panel shown; gives it, or nothing once
  // closed. `writes`: the names the job will write, which the clash checks of
  // every tab count as taken while it waits or runs.
  std::shared_ptr<TransferJob> enqueue(std::string title, std::vector<TransferJob::Touched> touched,
                                       std::shared_ptr<TransferRun> run, TransferJob::Work work,
                                       std::vector<PlannedWrite> writes = {});
  void remove(const std::shared_ptr<TransferJob>& job);
  // Starts the first waiting job when none runs and the queue is open.
  void startNext();
  // A failed or cancelled job with a run waits again with `work` and the
  // panel is asked for (Panel::show); starts nothing. False (and nothing
  // changed, nothing asked) for any other job.
  bool resume(TransferJob& job, TransferJob::Work work);
  // Removes the ended jobs (what they leave behind is their owner's to clear
  // first: PaneTransfers::clearFinished).
  void clearFinished();
  // Cancels the waiting and running jobs; a closed queue starts no job again.
  void close();
  // Starts no job again, leaving the waiting and running ones as they are.
  void seal() { closed_ = true; }

 signals:
  void jobsChanged();
  // Jobs are coming in: the tab's transfers panel should show as `panel` says.
  void panelWanted(JobQueue::Panel panel);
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
