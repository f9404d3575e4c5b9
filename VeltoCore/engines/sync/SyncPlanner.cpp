/*
 * Works in two stages: pointers to the differences are sorted by path depth, so no entry is
 * copied, then a switch on the status turns each one into an upload step, a download step, a
 * skipped path or nothing. Baseline stamps are consulted only for pairs that differ. Nothing here
 * touches a disk or a server, so the plan depends on the arguments alone.
 */
#include "engines/sync/SyncPlanner.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "model/RemotePath.h"

namespace velto::SyncPlanner {

namespace {

size_t depth(const std::string& relativePath) { return RemotePath::components(relativePath).size(); }

TransferStep stepFrom(const FileItem& source, const std::string& destinationRoot, const std::string& relativePath) {
  return TransferStep{source.path, RemotePath::join(destinationRoot, relativePath), source.isDirectory, source.size,
                      source.modified};
}

bool isFolderLink(const FileItem& item) { return item.isSymlink && item.isDirectory; }

// Two dates within this many seconds are the same moment.
constexpr double tolerance = 2.0;

// A missing date counts as a change, since nothing then shows that the side stayed the same. The
// gap must exceed the tolerance: 100.0 against 102.0 is unchanged, 100.0 against 102.5 is changed.
bool changedSince(const std::optional<Date>& now, const std::optional<Date>& stamped) {
  if (!now || !stamped) return true;
  return std::fabs(now->secondsSince2001 - stamped->secondsSince2001) > tolerance;
}

}  // namespace

SyncPlan plan(const std::vector<FolderDifference>& differences, SyncDirection direction, const std::string& localRoot,
              const std::string& remoteRoot, const SyncBaseline& baseline) {
  std::vector<const FolderDifference*> ordered;
  ordered.reserve(differences.size());
  for (const auto& difference : differences) ordered.push_back(&difference);
  // Stable, so paths of equal depth keep the order in which the comparison gave them.
  std::stable_sort(ordered.begin(), ordered.end(), [](const FolderDifference* a, const FolderDifference* b) {
    return depth(a->relativePath) < depth(b->relativePath);
  });

  const bool uploads = direction != SyncDirection::download;
  const bool downloads = direction != SyncDirection::upload;
  SyncPlan result;
  for (const FolderDifference* d : ordered) {
    switch (d->status) {
      case ComparisonStatus::same:
        break;
      case ComparisonStatus::unreadable:
        result.skipped.push_back(d->relativePath);
        if (!d->reason.empty()) result.reasons[d->relativePath] = d->reason;
        break;
      case ComparisonStatus::localOnly:
        // A path that the direction or the folder link test rules out is dropped without an entry
        // in skipped, unlike a differing pair whose direction is not allowed.
        if (uploads && d->local && !isFolderLink(*d->local))
          result.uploads.push_back(stepFrom(*d->local, remoteRoot, d->relativePath));
        break;
      case ComparisonStatus::remoteOnly:
        if (downloads && d->remote && !isFolderLink(*d->remote))
          result.downloads.push_back(stepFrom(*d->remote, localRoot, d->relativePath));
        break;
      case ComparisonStatus::different: {
        if (!d->local || !d->remote || d->local->isDirectory != d->remote->isDirectory) {
          result.skipped.push_back(d->relativePath);
          break;
        }
        std::optional<ComparisonSide> side = d->newer;
        // One changed side overrules the newer one. With both stamps at 100, a local date of 101
        // and a remote date of 50 pick the remote side, although its date is older.
        if (auto stamp = baseline.find(d->relativePath); stamp != baseline.end()) {
          bool localChanged = changedSince(d->local->modified, stamp->second.local);
          bool remoteChanged = changedSince(d->remote->modified, stamp->second.remote);
          if (localChanged && remoteChanged) {
            result.skipped.push_back(d->relativePath);
            break;
          }
          if (localChanged) side = ComparisonSide::local;
          if (remoteChanged) side = ComparisonSide::remote;
        }
        if (side == ComparisonSide::local && uploads)
          result.uploads.push_back(stepFrom(*d->local, remoteRoot, d->relativePath));
        else if (side == ComparisonSide::remote && downloads)
          result.downloads.push_back(stepFrom(*d->remote, localRoot, d->relativePath));
        else
          result.skipped.push_back(d->relativePath);
        break;
      }
    }
  }
  return result;
}

}  // namespace velto::SyncPlanner
