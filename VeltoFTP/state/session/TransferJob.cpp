/*
 * Holds what one queued job shows and can be told to do. The setters for state, detail and
 * fraction emit their signal only on a real change, while a new work or task is always announced.
 */
#include "state/session/TransferJob.h"

#include <utility>

namespace velto {

TransferJob::TransferJob(std::string title, std::vector<Touched> touched, std::shared_ptr<TransferRun> run, Work work,
                         bool isCompare, std::vector<PlannedWrite> writes)
    : title_(std::move(title)),
      isCompare_(isCompare),
      touched_(std::move(touched)),
      work_(std::move(work)),
      run_(std::move(run)),
      writes_(std::move(writes)) {}

void TransferJob::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  emit stateChanged();
}

void TransferJob::setDetail(std::string detail) {
  if (detail == detail_) return;
  detail_ = std::move(detail);
  emit detailChanged();
}

void TransferJob::setFraction(double fraction) {
  if (fraction == fraction_) return;
  fraction_ = fraction;
  emit fractionChanged();
}

void TransferJob::setWork(Work work) {
  work_ = std::move(work);
  emit workChanged();
}

void TransferJob::setTask(tasks::Task<void> task) {
  task_.emplace(std::move(task));
  emit taskChanged();
}

void TransferJob::cancel() {
  // The state settles before the work goes, so a workChanged listener already finds the job
  // cancelled. Setting the work to null also frees what its closure captured.
  if (state_.kind == State::Kind::waiting) {
    setState(State::cancelled());
    setWork(nullptr);
    return;
  }
  if (task_) task_->cancel();
}

}  // namespace velto
