#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Uuid.h"
#include "state/session/PlannedWrite.h"
#include "state/session/TransferRun.h"
#include "state/tasks/Task.h"

namespace velto {

// One entry of a connection tab's job queue. Main thread only.
class TransferJob : public QObject, public std::enable_shared_from_this<TransferJob> {
  Q_OBJECT
 public:
  struct State {
    enum class Kind { failed, waiting, running, finished, cancelled };
    Kind kind = Kind::waiting;
    std::string message;  // only for failed

    static State failed(std::string message) { return {Kind::failed, std::move(message)}; }
    static State waiting() { return {Kind::waiting, {}}; }
    static State running() { return {Kind::running, {}}; }
    static State finished() { return {Kind::finished, {}}; }
    static State cancelled() { return {Kind::cancelled, {}}; }
    bool isActive() const { return kind == Kind::waiting || kind == Kind::running; }
    bool operator==(const State&) const = default;
  };

  // A folder whose contents the job changes, on the server side or the local disk.
  struct Touched {
    bool isRemote = false;
    std::string path;
    bool operator==(const Touched&) const = default;
  };

  // What running the job does; it may write detail and fraction of its job.
  using Work = std::function<tasks::Async<void>(TransferJob&)>;

  TransferJob(std::string title, std::vector<Touched> touched, std::shared_ptr<TransferRun> run, Work work,
              bool isCompare = false, std::vector<PlannedWrite> writes = {});

  const Uuid& id() const { return id_; }
  const std::string& title() const { return title_; }
  bool isCompare() const { return isCompare_; }
  const std::vector<Touched>& touched() const { return touched_; }
  const State& state() const { return state_; }
  const std::string& detail() const { return detail_; }
  double fraction() const { return fraction_; }
  const Work& work() const { return work_; }
  const std::optional<tasks::Task<void>>& task() const { return task_; }
  // The resumable transfer behind a transfer job; nothing for other jobs.
  const std::shared_ptr<TransferRun>& run() const { return run_; }
  // The names the job writes into server (or local) folders, as far as they
  // are known when it is queued: a transfer's items, Copy Newer's files, a
  // write-back's file.
  const std::vector<PlannedWrite>& writes() const { return writes_; }

  void setState(State state);
  void setDetail(std::string detail);
  void setFraction(double fraction);
  void setWork(Work work);
  void setTask(tasks::Task<void> task);

  // A waiting job ends cancelled and drops its work; a running one has its
  // task cancelled and ends when its work gives up; an ended one stays.
  void cancel();

 signals:
  void stateChanged();
  void detailChanged();
  void fractionChanged();
  void workChanged();
  void taskChanged();

 private:
  const Uuid id_;
  const std::string title_;
  const bool isCompare_;
  const std::vector<Touched> touched_;
  State state_ = State::waiting();
  std::string detail_;
  double fraction_ = 0;
  Work work_;
  std::optional<tasks::Task<void>> task_;
  const std::shared_ptr<TransferRun> run_;
  const std::vector<PlannedWrite> writes_;
};

}  // namespace velto
