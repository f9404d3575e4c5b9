#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/transfer/TransferEngine.h"
#include "engines/transfer/TransferTracker.h"
#include "state/session/TransferJob.h"
#include "state/tasks/Task.h"

namespace velto {

// What a job of the queue hands the transfer engine, and how its progress shows.
struct EngineRun {
  std::shared_ptr<TransferJob> job;
  std::shared_ptr<TransferTracker> tracker;
  TransferEngine::RunOptions options;
  // Set when the steps carry no sizes: the job's fraction then counts the
  // finished files out of this many instead of bytes.
  size_t fileCount = 0;
  // Opens the connections again after a connection loss; without it a loss
  // ends the run like any other failure.
  std::function<tasks::Async<std::vector<TransferEngine::Endpoint>>()> reconnect;
  // Called on every turn of the progress poll, after the job shows it.
  std::function<void()> onPoll;
};

// Runs the engine on the pool thread while a poll shows its progress on the
// job every Timing::progressPoll: the fraction, and the names of the files
// being copied or, while the run waits to retry, the retry note. With
// `reconnect`, a connection loss (VeltoError connectionFailed or server, or
// a TransportError) is retried three times after the Timing back-offs, each
// time over new endpoints. The poll stops on every way out; a run that
// completes shows its end once more. Gives the endpoints of the last attempt.
tasks::Async<std::vector<TransferEngine::Endpoint>> runEngine(EngineRun run,
                                                              std::vector<TransferEngine::Endpoint> endpoints);

// "a.txt" for one name, "a.txt and 2 more" for three, "" for none.
std::string countedNames(const std::vector<std::string>& names);

}  // namespace velto
