/*
 * Loads JSON store files and replaces them whole through a rename. A load passes through readAll
 * and the parser, and an exception from either sends the file to moveAside, which renames it and
 * then calls the registered listener. Writes end in writeText, which fills a hidden sibling before
 * swapping it in. The listener is the only shared state, guarded by a mutex; the files themselves
 * are not locked.
 */
#include "state/stores/JsonFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <string>

#include "clients/UniqueFd.h"
#include "model/Errors.h"

namespace velto::JsonFile {

namespace {

// Reads the whole file; nothing when it does not exist. Throws FileError on
// any other failure.
std::optional<std::string> readAll(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only a missing file counts as absent; a refused open, say EACCES, throws and makes loadJson
    // move the file aside.
    if (errno == ENOENT) return std::nullopt;
    throwErrno(file);
  }
  std::string bytes;
  if (!readToEnd(fd.get(), bytes)) throwErrno(file);
  return bytes;
}

std::mutex listenerMutex;
MovedAsideListener movedAsideListener;

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

std::optional<Json> loadJson(const std::filesystem::path& file, std::optional<KeptAside>* keptAside) {
  try {
    std::optional<std::string> bytes = readAll(file);
    if (!bytes) return std::nullopt;
    return Json::parse(*bytes);
  } catch (const std::exception&) {
    bool heard = false;
    std::optional<std::filesystem::path> keptAs = moveAside(file, &heard);
    if (keptAside && keptAs) *keptAside = KeptAside{file, *keptAs, heard};
    return std::nullopt;
  }
}

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, bool* heard) {
  if (heard) *heard = false;
  std::string base = file.filename().string() + ".unreadable-" + timestamp();
  for (int n = 1; n < 1000; ++n) {
    auto target = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    // RENAME_NOREPLACE checks and renames in one step, so a name taken meanwhile gives EEXIST and
    // the next suffix is tried.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      MovedAsideListener listener;
      {
        // Copied under the lock but called after it, so a listener may itself call
        // setMovedAsideListener without deadlock.
        std::lock_guard lock(listenerMutex);
        listener = movedAsideListener;
      }
      if (listener) listener(file, target);
      if (heard) *heard = static_cast<bool>(listener);
      return target;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void setMovedAsideListener(MovedAsideListener listener) {
  std::lock_guard lock(listenerMutex);
  movedAsideListener = std::move(listener);
}

void write(const std::filesystem::path& file, const Json& value) { writeText(file, value.dump()); }

void writeText(const std::filesystem::path& file, const std::string& bytes) {
  const std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw FileError(ec.value(), folder);

  mode_t mode = 0600;
  struct stat existing {};
  // The mask drops the file type: 0100644 becomes 0644.
  if (::stat(file.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) throwErrno(folder);
  try {
    if (!writeFully(fd.get(), bytes.data(), bytes.size())) throwErrno(temporary);
    if (::fchmod(fd.get(), mode) != 0) throwErrno(temporary);
    // The bytes must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd.get()) != 0) throwErrno(temporary);
    // release() hands over the descriptor first, so UniqueFd cannot close it a second time.
    if (::close(fd.release()) != 0) throwErrno(temporary);
    if (::rename(temporary.c_str(), file.c_str()) != 0) throwErrno(file);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename itself must reach the disk too.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace velto::JsonFile
