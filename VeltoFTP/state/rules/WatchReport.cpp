#include "state/rules/WatchReport.h"

#include <sys/stat.h>

#include <optional>

#include "model/RemotePath.h"
#include "state/rules/WatchReportFilter.h"

namespace velto {

namespace {

// `inner` is `outer` or lies inside it (both as the disk resolves them).
bool isWithin(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const std::filesystem::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

// The application's folders inside the watched folder, relative to it;
// resolved on the disk, as the watcher follows a linked watched folder.
std::vector<std::string> appFoldersIn(const std::string& root, const std::vector<std::filesystem::path>& folders) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
  if (ec) return {};
  std::vector<std::string> inside;
  for (const auto& folder : folders) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
    if (ec) continue;
    if (isWithin(base, resolved)) {
      inside.push_back("");  // the whole watched folder is the application's
    } else if (isWithin(resolved, base)) {
      inside.push_back(resolved.lexically_relative(base).string());
    }
  }
  return inside;
}

// What stands at the path: a folder (a link to one counts, as in a listing),
// something else, or nothing.
std::optional<bool> isDirectoryAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (::lstat(path.c_str(), &info) == 0) return false;
  return std::nullopt;
}

}  // namespace

bool hasUsersChange(const LocalWrites* written, const FolderChanges& changes, const WatchReportScope* scope) {
  if (changes.unknown) return true;
  std::optional<WatchReportFilter> filter;
  if (scope) filter.emplace(appFoldersIn(scope->root, scope->appFolders), scope->ignore);
  for (const std::string& path : changes.paths) {
    if (LocalWrites::isPartFileName(std::filesystem::path(path).filename().native())) continue;
    if (filter) {
      std::optional<std::string> relative = RemotePath::relative(path, scope->root);
      if (relative && filter->leavesOut(*relative, isDirectoryAt(path))) continue;
    }
    if (written && written->isUnchanged(path)) continue;
    return true;
  }
  return false;
}

}  // namespace velto
