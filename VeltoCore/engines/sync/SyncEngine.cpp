#include "engines/sync/SyncEngine.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>

#include "engines/compare/FolderComparer.h"
#include "engines/sync/SyncPlanner.h"
#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferEngine.h"
#include "model/RemotePath.h"
#include "model/VeltoError.h"

namespace velto::SyncEngine {

namespace {

std::vector<FolderDifference> compareTrees(const std::string& localRoot, const std::string& remoteRoot,
                                           const std::string& ignore, FileSystemClient& local,
                                           FileSystemClient& primary, HashCache* cache,
                                           const ProgressCallback& onProgress, const std::stop_token& stop) {
  FolderComparer::ProgressCallback report = [&](const std::string& path) {
    if (onProgress) onProgress(path);
  };
  return FolderComparer::compare(localRoot, local, remoteRoot, primary, "", cache, ignore, report, stop);
}

void transferBatch(const std::vector<TransferStep>& steps, bool isUpload, const ProgressCallback& onProgress,
                   const std::vector<std::shared_ptr<FileSystemClient>>& remotes,
                   const std::shared_ptr<FileSystemClient>& local, const std::stop_token& stop) {
  if (steps.empty()) return;
  if (onProgress) onProgress("Copying " + std::to_string(steps.size()) + (steps.size() == 1 ? " item" : " items"));
  std::vector<TransferEngine::Endpoint> endpoints;
  for (const auto& remote : remotes)
    endpoints.push_back(isUpload ? TransferEngine::Endpoint{local, remote} : TransferEngine::Endpoint{remote, local});
  TransferTracker tracker{TransferCheckpoint(steps)};
  if (isUpload) {
    TransferEngine::run(tracker, endpoints, stop);
    return;
  }
  // A sync never continues a download in a later pass, so whatever this batch
  // leaves half-written goes now, whether it succeeded or not.
  try {
    TransferEngine::run(tracker, endpoints, stop);
  } catch (...) {
    TransferEngine::discardPartials(tracker.snapshot());
    throw;
  }
  TransferEngine::discardPartials(tracker.snapshot());
}

bool isPlainRelativePath(const std::string& relative) {
  if (relative.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t end = relative.find('/', start);
    std::string piece = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!isAcceptableListingName(piece)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Keeps every download below the local root (the sync runs unattended, so
// nothing a server names may steer a write elsewhere). The comparer never
// walks into a linked folder; one found on the way now appeared since the
// comparison, and the path is left alone.
class LocalContainment {
 public:
  explicit LocalContainment(const std::string& localRoot) : prefix_(RemotePath::join(localRoot, "")) {}

  bool isSafe(const std::string& destination) {
    if (destination.compare(0, prefix_.size(), prefix_) != 0) return false;
    std::string relative = destination.substr(prefix_.size());
    if (!isPlainRelativePath(relative)) return false;
    std::string folder = prefix_;
    size_t start = 0;
    for (size_t slash; (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
      folder += relative.substr(start, slash - start);
      if (!folderIsSafe(folder)) return false;
      folder += '/';
    }
    return true;
  }

  // The destination as the planner built it from a relative path.
  std::string relativePath(const std::string& destination) const {
    return destination.compare(0, prefix_.size(), prefix_) == 0 ? destination.substr(prefix_.size()) : destination;
  }

 private:
  bool folderIsSafe(const std::string& folder) {
    if (auto known = checked_.find(folder); known != checked_.end()) return known->second;
    struct stat info {};
    bool safe = lstat(folder.c_str(), &info) != 0 ? errno == ENOENT : !S_ISLNK(info.st_mode);
    checked_.emplace(folder, safe);
    return safe;
  }

  std::string prefix_;
  std::map<std::string, bool> checked_;
};

void dropUnsafeDownloads(SyncPlan& plan, const std::string& localRoot) {
  LocalContainment containment(localRoot);
  std::vector<TransferStep> kept;
  kept.reserve(plan.downloads.size());
  for (auto& step : plan.downloads) {
    if (containment.isSafe(step.destination))
      kept.push_back(std::move(step));
    else
      plan.skipped.push_back(containment.relativePath(step.destination));
  }
  plan.downloads = std::move(kept);
}

int64_t fileSteps(const std::vector<TransferStep>& steps) {
  int64_t count = 0;
  for (const auto& step : steps)
    if (!step.isDirectory) ++count;
  return count;
}

}  // namespace

SyncOutcome run(const std::string& localRoot, const std::string& remoteRoot, SyncDirection direction,
                const std::string& ignore, const std::shared_ptr<FileSystemClient>& local,
                const std::vector<std::shared_ptr<FileSystemClient>>& remotes, const SyncBaseline& baseline,
                HashCache* cache, const ProgressCallback& onProgress, std::stop_token stop) {
  if (remotes.empty()) throw VeltoError::invalidConfiguration("No connection to sync with.");
  if (!local) throw std::invalid_argument("SyncEngine::run needs a local client");
  for (const auto& remote : remotes)
    if (!remote) throw std::invalid_argument("SyncEngine::run was given an empty remote client");
  FileSystemClient& primary = *remotes.front();

  auto first = compareTrees(localRoot, remoteRoot, ignore, *local, primary, cache, onProgress, stop);
  SyncPlan plan = SyncPlanner::plan(first, direction, localRoot, remoteRoot, baseline);

  transferBatch(plan.uploads, true, onProgress, remotes, local, stop);
  // Checked as late as possible, right before anything is written locally.
  dropUnsafeDownloads(plan, localRoot);
  transferBatch(plan.downloads, false, onProgress, remotes, local, stop);

  // The rules are read afresh: this pass may have copied a ".gitignore".
  auto second = compareTrees(localRoot, remoteRoot, ignore, *local, primary, cache, onProgress, stop);

  SyncOutcome outcome;
  for (const auto& difference : second) {
    if (difference.status != ComparisonStatus::same || difference.isDirectory) continue;
    outcome.baseline[difference.relativePath] =
        SyncStamp(difference.local ? difference.local->modified : std::nullopt,
                  difference.remote ? difference.remote->modified : std::nullopt);
  }
  // A skipped path keeps what the last good pass saw, so that a change on
  // both sides is still recognised as one next time.
  for (const auto& path : plan.skipped) {
    if (auto old = baseline.find(path); old != baseline.end())
      outcome.baseline[path] = old->second;
    else
      outcome.baseline.erase(path);
  }
  outcome.uploaded = fileSteps(plan.uploads);
  outcome.downloaded = fileSteps(plan.downloads);
  outcome.skipped = std::move(plan.skipped);
  return outcome;
}

}  // namespace velto::SyncEngine
