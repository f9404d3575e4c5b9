/*
 * Runs the transfer engine in the background and repeats it over new connections when one is lost.
 * A spawned poll reads the tracker handed to the engine and copies its state to the job until a
 * guard cancels it. The run and the poll also share the retry note, which the run writes and the
 * poll shows in place of the file names.
 */
#include "state/session/EngineRun.h"

#include <exception>
#include <optional>
#include <utility>

#include "model/Errors.h"
#include "model/VeltoError.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

// Errors after which the connections are opened again and the run retried.
bool isConnectionLoss(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const VeltoError& error) {
    return error.kind() == VeltoError::Kind::connectionFailed || error.kind() == VeltoError::Kind::server;
  } catch (const TransportError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void show(const EngineRun& run, const std::optional<std::string>& note) {
  const TransferTracker& tracker = *run.tracker;
  // With 3 of 12 files completed the job shows 0.25. A count of zero falls to the tracker's own
  // fraction, which also avoids a division by zero.
  run.job->setFraction(run.fileCount > 0
                           ? static_cast<double>(tracker.completedCount()) / static_cast<double>(run.fileCount)
                           : tracker.fraction());
  run.job->setDetail(note ? *note : countedNames(tracker.activeNames()));
}

tasks::Async<void> poll(EngineRun run, std::shared_ptr<const std::optional<std::string>> note) {
  for (;;) {
    co_await tasks::checkCancellation();
    show(run, *note);
    if (run.onPoll) run.onPoll();
    try {
      co_await tasks::sleepFor(tasks::timing().progressPoll);
    } catch (...) {
      // The next pass's check ends the poll.
    }
  }
}

// Cancels the progress poll on every way out of the run.
struct PollGuard {
  tasks::Task<void> poll;
  ~PollGuard() { poll.cancel(); }
};

}  // namespace

std::string countedNames(const std::vector<std::string>& names) {
  if (names.empty()) return "";
  if (names.size() == 1) return names.front();
  return names.front() + " and " + std::to_string(names.size() - 1) + " more";
}

tasks::Async<std::vector<TransferEngine::Endpoint>> runEngine(EngineRun run,
                                                              std::vector<TransferEngine::Endpoint> endpoints) {
  auto note = std::make_shared<std::optional<std::string>>();
  PollGuard guard{
      tasks::spawn([run, note = std::shared_ptr<const std::optional<std::string>>(note)] { return poll(run, note); })};
  for (int attempt = 0;; ++attempt) {
    std::exception_ptr failure;
    auto copy = tasks::background([tracker = run.tracker, endpoints, options = run.options](std::stop_token stop) {
      TransferEngine::run(*tracker, endpoints, stop, options);
    });
    try {
      co_await copy;
    } catch (...) {
      // Kept for later because a catch block cannot hold a co_await, and the retry below needs
      // two.
      failure = std::current_exception();
    }
    if (!failure) break;
    // Attempts count from 0, so the engine runs at most four times: the first run and the retries
    // after attempts 0, 1 and 2, which also index the back-offs.
    if (!run.reconnect || attempt == 3 || isCancellation(failure) || !isConnectionLoss(failure))
      std::rethrow_exception(failure);
    *note = "Connection lost. Retrying (" + std::to_string(attempt + 1) + " of 3)…";
    // A cancelled wait is held back until the note is cleared, then ends the run.
    std::exception_ptr interrupted;
    try {
      co_await tasks::sleepFor(tasks::timing().retryBackoff[static_cast<size_t>(attempt)]);
    } catch (...) {
      interrupted = std::current_exception();
    }
    note->reset();
    if (interrupted) std::rethrow_exception(interrupted);
    endpoints = co_await run.reconnect();
  }
  show(run, std::nullopt);
  co_return endpoints;
}

}  // namespace velto
