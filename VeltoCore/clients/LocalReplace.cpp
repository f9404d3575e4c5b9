#include "clients/LocalReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "model/Errors.h"

namespace velto::LocalReplace {

namespace {

// An access ACL beyond the mode bits stays with the inode; a new file would
// get the folder's default ACL instead.
bool hasAccessACL(const std::filesystem::path& file) {
  return ::getxattr(file.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

}  // namespace

bool preparePart(const std::filesystem::path& part, const std::filesystem::path& destination) {
  auto target = writeTarget(destination);
  struct stat existing {};
  bool replaces = ::stat(target.c_str(), &existing) == 0;
  if (!replaces && errno != ENOENT) throwErrno(destination);
  if (replaces) {
    if (!S_ISREG(existing.st_mode) || existing.st_nlink != 1 || hasAccessACL(target) ||
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return false;
  }
  // Made private and narrowed to the destination's bits before any byte is
  // written; a new file gets the mode any new file gets here.
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666));
  if (!fd) throwErrno(destination);
  auto giveUp = [&] {
    fd.reset();
    ::unlink(part.c_str());
    return false;
  };
  if (!replaces) return true;
  struct stat made {};
  if (::fstat(fd.get(), &made) != 0 || !S_ISREG(made.st_mode)) return giveUp();
  if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
      ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0)
    return giveUp();
  // After the owner: a change of owner clears set-id bits.
  if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) return giveUp();
  if (::fstat(fd.get(), &made) != 0 || made.st_uid != existing.st_uid || made.st_gid != existing.st_gid ||
      (made.st_mode & 07777) != (existing.st_mode & 07777))
    return giveUp();
  return true;
}

void replaceThrough(const std::filesystem::path& destination,
                    const std::function<void(const std::filesystem::path& writeTo)>& write) {
  auto part = partFileIn(writeTarget(destination).parent_path());
  if (!preparePart(part, destination)) {
    try {
      write(destination);
    } catch (...) {
      rethrowLeftIncomplete(destination.filename().string());
    }
    return;
  }
  try {
    write(part);
    replaceFile(part, destination);
  } catch (...) {
    ::unlink(part.c_str());
    throw;
  }
}

}  // namespace velto::LocalReplace
