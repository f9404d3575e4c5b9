#include "engines/sync/LocalWrites.h"

#include <filesystem>

namespace velto {

std::string LocalWrites::key(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

void LocalWrites::note(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  Seen seen{S_ISDIR(info.st_mode), info.st_ino, info.st_size, info.st_mtim};
  std::lock_guard guard(lock_);
  seen_[key(path)] = seen;
}

bool LocalWrites::isUnchanged(const std::string& path) const {
  Seen seen;
  {
    std::lock_guard guard(lock_);
    auto found = seen_.find(key(path));
    if (found == seen_.end()) return false;
    seen = found->second;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode) != seen.isDirectory || info.st_ino != seen.inode) return false;
  // A folder's own date moves with every file put into it; what changes
  // inside it is reported under its own paths.
  if (seen.isDirectory) return true;
  return info.st_size == seen.size && info.st_mtim.tv_sec == seen.modified.tv_sec &&
         info.st_mtim.tv_nsec == seen.modified.tv_nsec;
}

size_t LocalWrites::size() const {
  std::lock_guard guard(lock_);
  return seen_.size();
}

bool LocalWrites::isPartFileName(std::string_view name) {
  return name.size() > std::string_view(".veltopart").size() && name.starts_with('.') && name.ends_with(".veltopart");
}

}  // namespace velto
