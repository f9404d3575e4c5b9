#include "engines/sync/SyncEngine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "clients/LocalFileSystem.h"
#include "engines/compare/FolderComparer.h"
#include "engines/sync/SyncPlanner.h"
#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferEngine.h"
#include "model/RemotePath.h"
#include "model/VeltoError.h"

namespace velto::SyncEngine {

namespace {

// Walks through the first remote client; server files that must be hashed
// are fetched over all of them at once.
std::vector<FolderDifference> compareTrees(const std::string& localRoot, const std::string& remoteRoot,
                                           const std::string& ignore, FileSystemClient& local,
                                           const std::vector<std::shared_ptr<FileSystemClient>>& remotes,
                                           HashCache* cache, const ProgressCallback& onProgress,
                                           const std::stop_token& stop) {
  FolderComparer::ProgressCallback report = [&](const std::string& path) {
    if (onProgress) onProgress(path);
  };
  std::vector<FileSystemClient*> more;
  for (size_t i = 1; i < remotes.size(); ++i) more.push_back(remotes[i].get());
  return FolderComparer::compare(localRoot, local, remoteRoot, *remotes.front(), "", cache, ignore, report, stop, more);
}

void transferBatch(const std::vector<TransferStep>& steps, bool isUpload, const ProgressCallback& onProgress,
                   const std::vector<std::shared_ptr<FileSystemClient>>& remotes,
                   const std::shared_ptr<FileSystemClient>& local, const TransferEngine::RunOptions& options,
                   const std::stop_token& stop) {
  if (steps.empty()) return;
  if (onProgress) onProgress("Copying " + std::to_string(steps.size()) + (steps.size() == 1 ? " item" : " items"));
  std::vector<TransferEngine::Endpoint> endpoints;
  for (const auto& remote : remotes)
    endpoints.push_back(isUpload ? TransferEngine::Endpoint{local, remote} : TransferEngine::Endpoint{remote, local});
  TransferTracker tracker{TransferCheckpoint(steps)};
  if (isUpload) {
    TransferEngine::run(tracker, endpoints, stop, options);
    return;
  }
  // A sync never continues a download in a later pass, so whatever this batch
  // leaves half-written goes now, whether it succeeded or not.
  try {
    TransferEngine::run(tracker, endpoints, stop, options);
  } catch (...) {
    TransferEngine::discardPartials(tracker.snapshot());
    throw;
  }
  TransferEngine::discardPartials(tracker.snapshot());
}

// Whether the local path is still as the first comparison saw it: the same
// file by size and date, or still nothing. Read as the local client lists it,
// so a link to a file is judged by the file it leads to.
bool localUnchanged(const std::string& path, const std::optional<FileItem>& seen) {
  std::optional<FileItem> now;
  try {
    now = LocalFileSystem::itemAt(path);
  } catch (...) {
    return false;
  }
  if (!now) return !seen;
  if (!seen || seen->isDirectory || now->isDirectory || seen->isSymlink != now->isSymlink || !seen->modified ||
      !now->modified)
    return false;
  double gap = now->modified->secondsSince2001 - seen->modified->secondsSince2001;
  return now->size == seen->size && std::fabs(gap) < 1e-6;
}

// Keeps every planned download from replacing a local file that changed
// after the first comparison (the upload batch runs in between, and so does
// each download itself): such a path is left to the user.
class LocalGuard {
 public:
  LocalGuard(const std::vector<FolderDifference>& first, const std::string& localRoot) {
    for (const auto& difference : first)
      if (!difference.isDirectory)
        seen_.emplace(RemotePath::join(localRoot, difference.relativePath), difference.local);
  }

  bool mayReplace(const TransferStep& step) {
    auto known = seen_.find(step.destination);
    if (known == seen_.end() || localUnchanged(step.destination, known->second)) return true;
    std::lock_guard guard(lock_);
    refused_.insert(step.destination);
    return false;
  }

  bool refused(const TransferStep& step) {
    std::lock_guard guard(lock_);
    return refused_.count(step.destination) != 0;
  }

 private:
  std::map<std::string, std::optional<FileItem>> seen_;
  std::mutex lock_;
  std::set<std::string> refused_;
};

// What a batch copied, by step index; told from the workers.
struct Copied {
  std::string hash;
  int64_t size = 0;
};
class CopiedFiles {
 public:
  void store(int64_t index, const std::string& hash, int64_t size) {
    std::lock_guard guard(lock_);
    files_[index] = Copied{hash, size};
  }
  std::map<int64_t, Copied> take() {
    std::lock_guard guard(lock_);
    return std::move(files_);
  }

 private:
  std::mutex lock_;
  std::map<int64_t, Copied> files_;
};

// Seeds the cache with the hashes of uploaded files under the keys the
// second comparison will look for: each folder that received files is
// listed once, and a file counts only when its size is what was sent.
void seedUploaded(const std::vector<TransferStep>& uploads, const std::map<int64_t, Copied>& copied,
                  FileSystemClient& remote, HashCache& cache, const std::stop_token& stop) {
  std::map<std::string, std::map<std::string, const Copied*>> byFolder;
  for (const auto& [index, file] : copied) {
    const auto& step = uploads[static_cast<size_t>(index)];
    byFolder[RemotePath::parent(step.destination)][RemotePath::name(step.destination)] = &file;
  }
  for (const auto& [folder, names] : byFolder) {
    std::vector<FileItem> entries;
    try {
      entries = remote.list(folder, stop);
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      continue;  // the comparison lists it again and hashes what it must
    }
    for (const auto& entry : entries) {
      auto file = names.find(entry.name);
      if (file != names.end() && !entry.isDirectory && entry.size == file->second->size)
        cache.store(file->second->hash, HashCache::key(entry));
    }
  }
}

// Seeds the cache with the hashes of downloaded files under the server
// files' keys as the plan listed them.
void seedDownloaded(const std::vector<TransferStep>& downloads, const std::map<int64_t, Copied>& copied,
                    HashCache& cache) {
  for (const auto& [index, file] : copied) {
    const auto& step = downloads[static_cast<size_t>(index)];
    if (file.size != step.size) continue;
    cache.store(file.hash, HashCache::key(FileItem(step.source, std::nullopt, false, false, step.size, step.modified)));
  }
}

// The relative path the planner joined to a root.
std::string relativeTo(const std::string& root, const std::string& path) {
  return RemotePath::relative(path, root).value_or(path);
}

// Keeps every download below the local root (the sync runs unattended, so
// nothing a server names may steer a write elsewhere). The comparer never
// walks into a linked folder; one found on the way now appeared since the
// comparison, and the path is left alone.
class LocalContainment {
 public:
  explicit LocalContainment(const std::string& localRoot) : root_(localRoot) {}

  bool isSafe(const std::string& destination) {
    const std::optional<std::string> relative = RemotePath::relative(destination, root_);
    if (!relative || !RemotePath::staysInside(*relative)) return false;
    const std::vector<std::string> pieces = RemotePath::components(*relative);
    std::string folder = root_;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      folder = RemotePath::join(folder, pieces[i]);
      if (!folderIsSafe(folder)) return false;
    }
    return true;
  }

 private:
  bool folderIsSafe(const std::string& folder) {
    if (auto known = checked_.find(folder); known != checked_.end()) return known->second;
    struct stat info {};
    bool safe = lstat(folder.c_str(), &info) != 0 ? errno == ENOENT : !S_ISLNK(info.st_mode);
    checked_.emplace(folder, safe);
    return safe;
  }

  std::string root_;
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
      plan.skipped.push_back(relativeTo(localRoot, step.destination));
  }
  plan.downloads = std::move(kept);
}

// Moves the file downloads that `keep` refuses to the skipped paths.
void dropDownloads(SyncPlan& plan, const std::string& localRoot, const std::function<bool(const TransferStep&)>& keep) {
  std::vector<TransferStep> kept;
  kept.reserve(plan.downloads.size());
  for (auto& step : plan.downloads) {
    if (step.isDirectory || keep(step))
      kept.push_back(std::move(step));
    else
      plan.skipped.push_back(relativeTo(localRoot, step.destination));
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
                HashCache* cache, const ProgressCallback& onProgress, std::stop_token stop, LocalWrites* written,
                const std::function<void()>& onCompared) {
  if (remotes.empty()) throw VeltoError::invalidConfiguration("No connection to sync with.");
  if (!local) throw std::invalid_argument("SyncEngine::run needs a local client");
  for (const auto& remote : remotes)
    if (!remote) throw std::invalid_argument("SyncEngine::run was given an empty remote client");
  FileSystemClient& primary = *remotes.front();
  // Without the caller's cache the pass still keeps what it learns itself.
  HashCache passCache;
  HashCache& hashes = cache ? *cache : passCache;

  auto first = compareTrees(localRoot, remoteRoot, ignore, *local, remotes, &hashes, onProgress, stop);
  if (onCompared) onCompared();
  SyncPlan plan = SyncPlanner::plan(first, direction, localRoot, remoteRoot, baseline);

  CopiedFiles uploaded;
  TransferEngine::RunOptions uploadOptions;
  uploadOptions.uploadsReplaceCarefully = true;
  uploadOptions.onCopied = [&](int64_t index, const std::string& hash, int64_t size) {
    uploaded.store(index, hash, size);
  };
  transferBatch(plan.uploads, true, onProgress, remotes, local, uploadOptions, stop);
  auto uploadedFiles = uploaded.take();
  seedUploaded(plan.uploads, uploadedFiles, primary, hashes, stop);

  // Checked as late as possible, right before anything is written locally:
  // once for the whole batch, and again by each download before it replaces
  // its local path.
  dropUnsafeDownloads(plan, localRoot);
  LocalGuard guard(first, localRoot);
  dropDownloads(plan, localRoot, [&](const TransferStep& step) { return guard.mayReplace(step); });
  CopiedFiles downloaded;
  TransferEngine::RunOptions downloadOptions;
  downloadOptions.mayReplaceLocal = [&](const TransferStep& step) { return guard.mayReplace(step); };
  downloadOptions.onCopied = [&](int64_t index, const std::string& hash, int64_t size) {
    if (written) written->note(plan.downloads[static_cast<size_t>(index)].destination);
    downloaded.store(index, hash, size);
  };
  // The folders the batch made (all of them are made before any file).
  auto noteFolders = [&] {
    if (!written) return;
    for (const auto& step : plan.downloads)
      if (step.isDirectory) written->note(step.destination);
  };
  try {
    transferBatch(plan.downloads, false, onProgress, remotes, local, downloadOptions, stop);
  } catch (...) {
    noteFolders();
    throw;
  }
  noteFolders();
  seedDownloaded(plan.downloads, downloaded.take(), hashes);
  dropDownloads(plan, localRoot, [&](const TransferStep& step) { return !guard.refused(step); });

  // The rules are read afresh: this pass may have copied a ".gitignore".
  auto second = compareTrees(localRoot, remoteRoot, ignore, *local, remotes, &hashes, onProgress, stop);

  // A copied file is stamped with the date of the version this pass copied
  // on its source side, so that a change made meanwhile (a local save while
  // the older version uploads) is the change the next pass sees.
  std::map<std::string, std::optional<Date>> uploadedDates, downloadedDates;
  for (const auto& step : plan.uploads)
    if (!step.isDirectory) uploadedDates[relativeTo(remoteRoot, step.destination)] = step.modified;
  for (const auto& step : plan.downloads)
    if (!step.isDirectory) downloadedDates[relativeTo(localRoot, step.destination)] = step.modified;

  SyncOutcome outcome;
  for (const auto& difference : second) {
    if (difference.isDirectory) continue;
    const auto& path = difference.relativePath;
    if (auto sent = uploadedDates.find(path); sent != uploadedDates.end()) {
      if (difference.remote) outcome.baseline[path] = SyncStamp(sent->second, difference.remote->modified);
      continue;
    }
    if (auto fetched = downloadedDates.find(path); fetched != downloadedDates.end()) {
      if (difference.local) outcome.baseline[path] = SyncStamp(difference.local->modified, fetched->second);
      continue;
    }
    if (difference.status != ComparisonStatus::same) {
      // Not copied and not alike (changed by the user while the pass ran, or
      // left for the other direction): what the last good pass saw stays, so
      // that the next pass knows which side changed.
      if (auto old = baseline.find(path); old != baseline.end()) outcome.baseline[path] = old->second;
      continue;
    }
    outcome.baseline[path] = SyncStamp(difference.local ? difference.local->modified : std::nullopt,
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
  outcome.skippedReasons = std::move(plan.reasons);
  return outcome;
}

}  // namespace velto::SyncEngine
