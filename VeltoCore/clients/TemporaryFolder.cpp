#include "clients/TemporaryFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "model/Errors.h"

namespace velto {

namespace {
std::filesystem::path folderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "VeltoFTP";
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  return base / ("VeltoFTP-" + std::to_string(::geteuid()));
}
}  // namespace

std::filesystem::path privateTemporaryFolder() {
  auto path = folderPath();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throwErrno(path);
  // Another user could have made the folder first in a shared /tmp, or left a
  // link to a place of their choosing: use neither.
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    throw FileError(ENOTDIR, path, "The temporary folder is not a private folder.");
  if (st.st_uid != ::geteuid()) throw FileError(EPERM, path, "The temporary folder belongs to another user.");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) throwErrno(path);
  return path;
}

}  // namespace velto
