#include "clients/TemporaryFolder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/LocalFileSystem.h"
#include "clients/UniqueFd.h"
#include "model/Text.h"
#include "model/Uuid.h"

namespace velto {

namespace {

constexpr std::string_view partSuffix = ".veltopart";

bool absolute(const char* text) { return text && text[0] == '/'; }

// The folder and, when it lies in a cache home, that cache home (whose
// missing levels are made on the way).
std::filesystem::path folderPath(std::filesystem::path& cacheHome) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (absolute(cache))
    cacheHome = cache;
  else if (absolute(home))
    cacheHome = std::filesystem::path(home) / ".cache";
  if (!cacheHome.empty()) return cacheHome / "VeltoFTP" / "tmp";
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = absolute(tmp) ? tmp : "/tmp";
  return base / ("VeltoFTP-" + std::to_string(::geteuid()));
}

void makeFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(path);
}

bool isHex(std::string_view text) {
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::filesystem::path privateTemporaryFolder() {
  std::filesystem::path cacheHome;
  auto path = folderPath(cacheHome);
  if (!cacheHome.empty()) {
    // The levels above are the user's own folders; only missing ones are made.
    std::filesystem::path level;
    for (const auto& piece : path.parent_path()) {
      level /= piece;
      if (level.string().size() > 1 && !std::filesystem::exists(level)) makeFolder(level);
    }
  }
  makeFolder(path);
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

std::filesystem::path temporaryFile(const std::string& name) {
  std::filesystem::path base;
  try {
    base = privateTemporaryFolder();
  } catch (const std::exception&) {
    // A folder we refused must not be written to; "/dev/null" is never a
    // folder, so the caller's first write fails as it would for any folder
    // that could not be created.
    base = "/dev/null/VeltoFTP";
  }
  auto folder = base / newUuidText();
  ::mkdir(folder.c_str(), 0700);
  return folder / name;
}

void removeTemporary(const std::filesystem::path& file) noexcept { ::unlink(file.c_str()); }

ScratchFile::ScratchFile(const std::string& name) {
  auto folder = privateTemporaryFolder() / newUuidText();
  makeFolder(folder);
  path_ = folder / name;
  UniqueFd made(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made) {
    int saved = errno;
    ::rmdir(folder.c_str());
    throw FileError(saved, path_);
  }
}

ScratchFile::~ScratchFile() {
  // A client may have left a part file beside the scratch file.
  std::error_code ignored;
  std::filesystem::remove_all(path_.parent_path(), ignored);
}

bool ScratchFile::concerns(const std::filesystem::path& file) const {
  return file == path_ || file.parent_path() == path_.parent_path();
}

std::filesystem::path partFileIn(const std::filesystem::path& folder, std::string_view resumeKey) {
  if (resumeKey.empty()) return folder / ("." + newUuidText() + std::string(partSuffix));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(resumeKey.data(), resumeKey.size(), digest, &length, EVP_sha256(), nullptr);
  return folder / ("." + hexText(digest, 12) + std::string(partSuffix));
}

bool isPartFile(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  if (name.size() < 1 + partSuffix.size() || name.front() != '.' || !name.ends_with(partSuffix)) return false;
  std::string_view stem(name.data() + 1, name.size() - 1 - partSuffix.size());
  return (stem.size() == 24 && isHex(stem)) || (stem.size() == 36 && Uuid::parse(stem).has_value());
}

std::filesystem::path writeTarget(const std::filesystem::path& path) {
  // The kernel's own bound on links followed in one lookup.
  constexpr int maxLinks = 40;
  std::filesystem::path current = path;
  for (int followed = 0;; ++followed) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // A missing `path` is a new file; any other failure is left to the
      // write itself, which names it.
      if (followed == 0) return path;
      if (errno == ENOENT) throw FileError(ENOENT, path, "The link’s target doesn’t exist.");
      throwErrno(path);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    if (followed == maxLinks) throw FileError(ELOOP, path);
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) throwErrno(path);
    link.resize(static_cast<size_t>(n));
    std::filesystem::path next(link);
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto target = writeTarget(to);
  struct stat replaced {};
  // Best effort: a file system without modes (a FAT stick, some mounts) still
  // gets the file.
  struct stat part {};
  if (::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) && ::lstat(from.c_str(), &part) == 0 &&
      (part.st_mode & 07777) != (replaced.st_mode & 07777))
    ::chmod(from.c_str(), replaced.st_mode & 07777);
  if (::rename(from.c_str(), target.c_str()) == 0) return;
  // A part file made beside a link may lie on another file system than the
  // link's target: it is copied over there whole instead.
  if (errno != EXDEV || target == to) throwErrno(to);
  LocalFileSystem::copyFile(from, target, nullptr, {});
  ::unlink(from.c_str());
}

}  // namespace velto
