#include "clients/LocalFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "clients/LocalReplace.h"
#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "model/RemotePath.h"

namespace velto {

namespace {

constexpr size_t chunkSize = 1024 * 1024;

Date toDate(const statx_timestamp& ts) {
  return Date::fromUnix(static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9);
}

int errnoForGioError(const GError* error) {
  if (error->domain != G_IO_ERROR) return EIO;
  switch (error->code) {
    case G_IO_ERROR_NOT_FOUND:
      return ENOENT;
    case G_IO_ERROR_PERMISSION_DENIED:
      return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case G_IO_ERROR_NO_SPACE:
      return ENOSPC;
    case G_IO_ERROR_READ_ONLY:
      return EROFS;
    case G_IO_ERROR_IS_DIRECTORY:
      return EISDIR;
    case G_IO_ERROR_NOT_DIRECTORY:
      return ENOTDIR;
    case G_IO_ERROR_BUSY:
      return EBUSY;
    default:
      return EIO;
  }
}

// Moves the rest of `in` to `out` in chunks of at most 1 MiB, checking for
// cancellation before each write and reporting the running total. The kernel
// copies in place where the file systems allow it; anywhere else (another
// file system, FUSE mounts, special files) plain reads and writes take over.
void copyChunks(int in, int out, int64_t total, const std::filesystem::path& from, const std::filesystem::path& to,
                const ProgressObserver& progress, const std::stop_token& stop) {
  bool inKernel = true;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    throwIfCancelled(stop);
    ssize_t n = -1;
    if (inKernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, chunkSize, 0);
      if (n < 0 && errno == EINTR) continue;
      // Some file systems answer 0 before the end; a read tells for sure.
      if (n <= 0) {
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF &&
            errno != EPERM) {
          throwErrno(errno == ENOSPC || errno == EDQUOT || errno == EFBIG || errno == EROFS ? to : from);
        }
        inKernel = false;
        continue;
      }
    } else {
      if (!buffer) buffer.reset(new char[chunkSize]);
      n = readFully(in, buffer.get(), chunkSize);
      if (n < 0) throwErrno(from);
      if (n == 0) return;
      if (!writeFully(out, buffer.get(), static_cast<size_t>(n))) throwErrno(to);
    }
    total += n;
    report(progress, total);
  }
}

}  // namespace

namespace {

// One entry as a listing gives it; false when its attributes can't be read.
// A link that leads to a file is sized and dated by that file, as everything
// that reads or writes through the link sees it (a copy, a hash, an edit of
// the target); it stays marked as a link.
bool describe(int dirFd, const char* at, std::string path, std::string name, FileItem& item) {
  struct statx sx {};
  const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(dirFd, at, AT_SYMLINK_NOFOLLOW, mask, &sx) != 0) return false;
  item.path = std::move(path);
  item.name = std::move(name);
  item.isSymlink = S_ISLNK(sx.stx_mode);
  item.isDirectory = S_ISDIR(sx.stx_mode);
  item.size = S_ISREG(sx.stx_mode) ? static_cast<int64_t>(sx.stx_size) : 0;
  if (item.isSymlink) {
    struct statx target {};
    // Follow the link: a link to a folder counts as a folder, a broken one as a file.
    if (::statx(dirFd, at, 0, mask, &target) == 0) {
      item.isDirectory = S_ISDIR(target.stx_mode);
      if (S_ISREG(target.stx_mode)) {
        item.size = static_cast<int64_t>(target.stx_size);
        sx.stx_mask = target.stx_mask;
        sx.stx_mtime = target.stx_mtime;
        sx.stx_btime = target.stx_btime;
      }
    }
  }
  if (sx.stx_mask & STATX_MTIME) item.modified = toDate(sx.stx_mtime);
  if (sx.stx_mask & STATX_BTIME) item.created = toDate(sx.stx_btime);
  return true;
}

}  // namespace

std::vector<FileItem> LocalFileSystem::listFolder(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) throwErrno(path);
  int dfd = ::dirfd(dir.get());
  std::vector<FileItem> items;
  errno = 0;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FileItem item;
    // An entry whose attributes can't be read is left out; the listing goes on.
    if (describe(dfd, entry->d_name, RemotePath::join(path, name), name, item)) items.push_back(std::move(item));
    errno = 0;
  }
  if (errno != 0) throwErrno(path);
  return items;
}

std::optional<FileItem> LocalFileSystem::itemAt(const std::string& path) {
  FileItem item;
  if (describe(AT_FDCWD, path.c_str(), path, RemotePath::name(path), item)) return item;
  if (errno == ENOENT) return std::nullopt;
  throwErrno(path);
}

std::vector<FileItem> LocalFileSystem::list(const std::string& path, std::stop_token) { return listFolder(path); }

void LocalFileSystem::createDirectory(const std::string& path, std::stop_token) {
  if (::mkdir(path.c_str(), 0777) != 0) throwErrno(path);
}

void LocalFileSystem::deleteItem(const std::string& path, bool, std::stop_token) {
  std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()), g_object_unref);
  GError* raw = nullptr;
  if (!g_file_trash(file.get(), nullptr, &raw)) {
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw, g_error_free);
    throw FileError(errnoForGioError(error.get()), path, error->message);
  }
}

void LocalFileSystem::rename(const std::string& from, const std::string& to, std::stop_token) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throwErrno(errno == EEXIST ? to : from);
  // The file system can't refuse a replacement itself (some FUSE and network
  // mounts): a hard link is atomic and never replaces; folders fall back to a
  // check just before the rename.
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) throwErrno(from);
  if (!S_ISDIR(st.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) != 0) {
      int saved = errno;
      ::unlink(to.c_str());
      throw FileError(saved, from);
    }
    return;
  }
  if (errno == EEXIST) throwErrno(to);
  if (::lstat(to.c_str(), &st) == 0) throw FileError(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) != 0) throwErrno(from);
}

namespace {

// Copies `source` into `out` and closes it; errors name `to`.
void copyAndClose(int source, UniqueFd& out, const std::filesystem::path& from, const std::filesystem::path& to,
                  const ProgressObserver& progress, const std::stop_token& stop) {
  copyChunks(source, out.get(), 0, from, to, progress, stop);
  if (::close(out.release()) != 0 && errno != EINTR) throwErrno(to);
}

// Fills the part opened as `out` and renames it over `to`; a failure removes it.
void fillPartAndReplace(int source, UniqueFd out, const std::filesystem::path& part, const std::filesystem::path& from,
                        const std::filesystem::path& to, const ProgressObserver& progress,
                        const std::stop_token& stop) {
  try {
    copyAndClose(source, out, from, to, progress, stop);
    replaceFile(part, to);
  } catch (...) {
    out.reset();
    ::unlink(part.c_str());
    throw;
  }
}

}  // namespace

void LocalFileSystem::copyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                               const ProgressObserver& progress, const std::stop_token& stop) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) throwErrno(from);
  // A destination that is itself a part file is the caller's own; it is
  // written in place rather than through a second part beside it.
  if (isPartFile(to)) {
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) throwErrno(to);
    return copyAndClose(source.get(), out, from, to, progress, stop);
  }
  // Through a symbolic link the part lies beside the link's target, which it
  // replaces; the link stays. Where a part can't keep what the file is, the
  // file is written in place.
  auto part = partFileIn(writeTarget(to).parent_path());
  if (!LocalReplace::preparePart(part, to)) {
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out) throwErrno(to);
    try {
      copyAndClose(source.get(), out, from, to, progress, stop);
    } catch (...) {
      rethrowLeftIncomplete(to.filename().string());
    }
    return;
  }
  UniqueFd out(::open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!out) {
    int saved = errno;
    ::unlink(part.c_str());
    throw FileError(saved, to);
  }
  fillPartAndReplace(source.get(), std::move(out), part, from, to, progress, stop);
}

void LocalFileSystem::copyFileThroughPart(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const ProgressObserver& progress, const std::stop_token& stop) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) throwErrno(from);
  auto part = partFileIn(writeTarget(to).parent_path());
  // Private from its first byte where the mount keeps modes at all.
  UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out) throwErrno(to);
  fillPartAndReplace(source.get(), std::move(out), part, from, to, progress, stop);
}

void LocalFileSystem::appendFile(const std::filesystem::path& from, const std::filesystem::path& to, int64_t offset,
                                 const ProgressObserver& progress, const std::stop_token& stop) {
  writeAt(from, offset, to, offset, progress, stop);
}

void LocalFileSystem::writeAt(const std::filesystem::path& from, int64_t fromOffset, const std::filesystem::path& to,
                              int64_t offset, const ProgressObserver& progress, const std::stop_token& stop) {
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) throwErrno(from);
  if (fromOffset > 0 && ::lseek(source.get(), fromOffset, SEEK_SET) < 0) throwErrno(from);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out) throwErrno(to);
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) throwErrno(to);
  // Appending at any other place than `offset` would corrupt the file: a
  // longer destination is cut back to the offset, a shorter one is refused.
  if (st.st_size < offset) throw FileError(EINVAL, to, "The partial file is shorter than the resume offset.");
  if (st.st_size > offset && ::ftruncate(out.get(), offset) != 0) throwErrno(to);
  if (::lseek(out.get(), offset, SEEK_SET) < 0) throwErrno(to);
  copyChunks(source.get(), out.get(), offset, from, to, progress, stop);
}

void LocalFileSystem::download(const std::string& path, const std::filesystem::path& destination,
                               const ProgressObserver& progress, std::stop_token stop) {
  copyFile(path, destination, progress, stop);
}

void LocalFileSystem::upload(const std::filesystem::path& source, const std::string& path,
                             const ProgressObserver& progress, std::stop_token stop) {
  copyFile(source, path, progress, stop);
}

void LocalFileSystem::download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                               const ProgressObserver& progress, std::stop_token stop) {
  if (offset <= 0) return copyFile(path, destination, progress, stop);
  appendFile(path, destination, offset, progress, stop);
}

}  // namespace velto
