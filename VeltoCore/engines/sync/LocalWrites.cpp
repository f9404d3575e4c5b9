/*
 * Keeps one stat snapshot per normalised path and later compares it with a fresh one. Recording
 * and asking both go through the same key and look helpers, so like is compared with like. The
 * mutex guards the map alone; the file system is read outside it.
 */
#include "engines/sync/LocalWrites.h"

#include <filesystem>

namespace velto {

std::string LocalWrites::key(const std::string& path) {
  // Purely lexical, so the path need not exist: "/a/./b//" becomes "/a/b/", then "/a/b" below,
  // while "/" keeps its only slash.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::optional<LocalWrites::Seen> LocalWrites::look(const std::string& path) {
  struct stat own {};
  // lstat comes first because stat would follow a link and hide that it is one.
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
  struct stat info = own;
  const bool isLink = S_ISLNK(own.st_mode);
  // A link that leads nowhere is judged as itself.
  if (isLink && ::stat(path.c_str(), &info) != 0) info = own;
  return Seen{S_ISDIR(info.st_mode), isLink, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

void LocalWrites::note(const std::string& path) {
  auto seen = look(path);
  if (!seen) return;
  std::lock_guard guard(lock_);
  seen_[key(path)] = *seen;
}

bool LocalWrites::isUnchanged(const std::string& path) const {
  Seen seen;
  {
    std::lock_guard guard(lock_);
    auto found = seen_.find(key(path));
    if (found == seen_.end()) return false;
    // Copied out so that the slower look below runs without the lock.
    seen = found->second;
  }
  auto now = look(path);
  if (!now || now->isDirectory != seen.isDirectory || now->isLink != seen.isLink || now->device != seen.device ||
      now->inode != seen.inode)
    return false;
  // A folder's own date moves with every file put into it; what changes
  // inside it is reported under its own paths.
  if (seen.isDirectory) return true;
  auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return now->size == seen.size && same(now->modified, seen.modified) && same(now->changed, seen.changed);
}

size_t LocalWrites::size() const {
  std::lock_guard guard(lock_);
  return seen_.size();
}

bool LocalWrites::isPartFileName(std::string_view name) {
  // The strict size test refuses a bare ".veltopart"; ".a.veltopart" passes.
  return name.size() > std::string_view(".veltopart").size() && name.starts_with('.') && name.ends_with(".veltopart");
}

}  // namespace velto
