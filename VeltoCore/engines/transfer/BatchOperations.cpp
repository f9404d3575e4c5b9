/*
 * Plans, performs and cleans up copies between two clients. plan lists the source and yields steps
 * in which a folder precedes its contents; execute relies on that order, as it creates just the
 * folder its own step names. After a move, deleteMovedSources walks the same steps, files first
 * and then folders backwards, and checks both sides before it deletes. Which route a step takes
 * depends on which client isLocal recognizes.
 */
#include "engines/transfer/BatchOperations.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <map>
#include <optional>
#include <utility>

#include "clients/LocalFileSystem.h"
#include "clients/LocalReplace.h"
#include "clients/TemporaryFolder.h"
#include "engines/transfer/PathContainment.h"
#include "model/Errors.h"
#include "model/RemotePath.h"

namespace velto {

namespace BatchOperations {

using PathContainment::isDirectChild;
using PathContainment::requirePlainLocalPath;

bool isLocal(const FileSystemClient& client) { return dynamic_cast<const LocalFileSystem*>(&client) != nullptr; }

std::vector<TransferStep> plan(const std::vector<FileItem>& items, FileSystemClient& from, const std::string& into,
                               std::stop_token stop) {
  std::vector<TransferStep> steps;
  // Depth-first, pre-order, without recursion so that a very deep (or
  // endlessly nested) server tree can't exhaust the stack.
  std::vector<std::pair<FileItem, std::string>> pending;
  // The stack pops its last entry first, so items are pushed in reverse: for a, b, c the pushes
  // are c, b, a and a comes out first. Folder entries below are pushed the same way, which puts a
  // folder's contents ahead of its next sibling.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (isAcceptableListingName(it->name)) pending.emplace_back(*it, RemotePath::join(into, it->name));
  while (!pending.empty()) {
    // The entry is moved out before the pop, as later pushes may reallocate the vector.
    auto [item, destination] = std::move(pending.back());
    pending.pop_back();
    throwIfCancelled(stop);
    if (item.isDirectory && item.isSymlink) continue;
    steps.push_back({item.path, destination, item.isDirectory, item.size, item.modified});
    if (!item.isDirectory) continue;
    auto entries = from.list(item.path, stop);
    // Reading the name beside std::move is fine here: the move is only a cast, and the item is
    // moved from inside emplace_back, after join has built the destination.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (isDirectChild(item.path, *it)) pending.emplace_back(std::move(*it), RemotePath::join(destination, it->name));
  }
  return steps;
}

bool exists(const std::string& path, bool isDirectory, FileSystemClient& on, std::stop_token stop) {
  auto name = RemotePath::name(path);
  for (const auto& entry : on.list(RemotePath::parent(path), stop))
    if (entry.name == name && entry.isDirectory == isDirectory) return true;
  return false;
}

void downloadAtomically(const std::string& remotePath, const std::filesystem::path& target, FileSystemClient& from,
                        const ProgressObserver& progress, std::stop_token stop) {
  LocalReplace::replaceThrough(
      target, [&](const std::filesystem::path& writeTo) { from.download(remotePath, writeTo, progress, stop); });
}

void execute(const TransferStep& step, FileSystemClient& from, FileSystemClient& to, const ProgressObserver& progress,
             std::stop_token stop) {
  if (isLocal(to)) requirePlainLocalPath(step.destination);
  if (step.isDirectory) {
    // exists matches the kind too, so a file of this name does not stop the create call.
    if (!exists(step.destination, true, to, stop)) to.createDirectory(step.destination, stop);
    return;
  }
  // The local source is tested first, so a copy from local disk to local disk goes through upload
  // and not through downloadAtomically.
  if (isLocal(from)) return to.upload(step.source, step.destination, progress, stop);
  if (isLocal(to)) return downloadAtomically(step.source, step.destination, from, progress, stop);

  ScratchFile scratch(RemotePath::name(step.source));
  scratch.fill(step.source, [&] { from.download(step.source, scratch.path(), ProgressObserver{}, stop); });
  to.upload(scratch.path(), step.destination, progress, stop);
}

std::filesystem::path temporaryFile(const std::string& name) { return velto::temporaryFile(name); }

void removeTemporary(const std::filesystem::path& file) noexcept { velto::removeTemporary(file); }

void deleteItem(const FileItem& item, FileSystemClient& on, std::stop_token stop) {
  throwIfCancelled(stop);
  // A link to a folder yields false here, so its contents are not listed and the client is told to
  // delete a non-folder.
  bool realFolder = item.isDirectory && !item.isSymlink;
  if (realFolder && !isLocal(on)) {
    for (const auto& entry : on.list(item.path, stop))
      if (isDirectChild(item.path, entry)) deleteItem(entry, on, stop);
  }
  on.deleteItem(item.path, realFolder, stop);
}

namespace {
// Whether the item is known to be gone: its folder lists without it. A
// folder that can't be listed tells nothing.
bool isGone(const std::string& path, bool isDirectory, FileSystemClient& on, const std::stop_token& stop) {
  try {
    return !exists(path, isDirectory, on, stop);
  } catch (...) {
    // Any failure, cancellation included, counts as not gone, which makes the callers rethrow
    // their own error.
    return false;
  }
}

// What a move's folders (on one side) hold now, each folder listed once.
class ListedFolders {
 public:
  // Both arguments are kept by reference and must outlive this object.
  ListedFolders(FileSystemClient& on, const std::stop_token& stop) : on_(on), stop_(stop) {}

  // The file at `path` (nothing when it is gone, its folder with it or not).
  std::optional<FileItem> file(const std::string& path) {
    const std::string folder = RemotePath::parent(path);
    auto known = folders_.find(folder);
    if (known == folders_.end()) {
      std::map<std::string, FileItem> items;
      try {
        for (auto& entry : on_.list(folder, stop_)) items.emplace(entry.name, std::move(entry));
      } catch (...) {
        // A folder confirmed gone is stored as an empty map, so its other files are also reported
        // missing without another listing. Cancellation and other failures pass on.
        if (isCancellation(std::current_exception()) || !isGone(folder, true, on_, stop_)) throw;
      }
      known = folders_.emplace(folder, std::move(items)).first;
    }
    auto found = known->second.find(RemotePath::name(path));
    if (found == known->second.end() || found->second.isDirectory) return std::nullopt;
    return found->second;
  }

 private:
  FileSystemClient& on_;
  const std::stop_token& stop_;
  std::map<std::string, std::map<std::string, FileItem>> folders_;
};

}  // namespace
KeptSources deleteMovedSources(const TransferCheckpoint& copied, FileSystemClient& source,
                               FileSystemClient& destination, std::stop_token stop) {
  // A failed delete is forgiven if the item turns out to be gone; otherwise the bare throw passes
  // the original error on.
  auto deleteOrGone = [&](const FileItem& item) {
    try {
      deleteItem(item, source, stop);
    } catch (...) {
      if (isCancellation(std::current_exception()) || !isGone(item.path, item.isDirectory, source, stop)) throw;
    }
  };
  KeptSources kept;
  ListedFolders now(source, stop);
  ListedFolders copies(destination, stop);
  for (size_t i = 0; i < copied.steps.size(); ++i) {
    const auto& step = copied.steps[i];
    // Completed steps are recorded by their index in steps, so that list must keep its order.
    if (step.isDirectory || !copied.completed.contains(static_cast<int64_t>(i))) continue;
    auto current = now.file(step.source);
    if (!current) continue;
    // Dates must match exactly here, without the tolerance a sync plan allows.
    if (current->size != step.size || current->modified != step.modified) {
      kept.changed.push_back(step.source);
      continue;
    }
    // The copy may have been deleted, replaced or cut short since its step (a Resume comes later).
    auto copy = copies.file(step.destination);
    if (!copy || copy->size != step.size) {
      kept.withoutCopy.push_back(step.source);
      continue;
    }
    deleteOrGone(FileItem(step.source, std::nullopt, false, false, step.size));
  }
  // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0
  // without wrapping. For the steps /a, /a/b this visits /a/b first, and /a can then be found
  // empty.
  for (size_t i = copied.steps.size(); i-- > 0;) {
    const auto& step = copied.steps[i];
    if (!step.isDirectory || !copied.completed.contains(static_cast<int64_t>(i))) continue;
    std::vector<FileItem> left;
    try {
      // Listed afresh, because the cached listings predate the deletions above.
      left = source.list(step.source, stop);
    } catch (...) {
      if (isCancellation(std::current_exception()) || !isGone(step.source, true, source, stop)) throw;
      continue;
    }
    // A file kept above leaves its folder non-empty, and so the folders above it stay as well.
    if (!left.empty()) continue;
    deleteOrGone(FileItem(step.source, std::nullopt, true, false, 0));
  }
  return kept;
}

std::string uniqueName(const std::string& name, bool isDirectory, const std::unordered_set<std::string>& taken) {
  std::string base = name;
  std::string extension;
  if (!isDirectory) {
    // The last dot splits the name: "a.tar.gz" gives "a.tar 2.gz", ".env" gives ".env 2", and a
    // folder "v1.2" gives "v1.2 2".
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) {
      base = name.substr(0, dot);
      extension = name.substr(dot);
    }
  }
  // taken is finite, so the search reaches a free number.
  for (uint64_t n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n) + extension;
    if (!taken.count(candidate)) return candidate;
  }
}

}  // namespace BatchOperations

}  // namespace velto
