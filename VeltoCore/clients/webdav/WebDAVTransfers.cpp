#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "WebDAVErrors.h"
#include "WebDAVExchange.h"
#include "WebDAVSession.h"
#include "clients/LocalFileSystem.h"
#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "clients/webdav/WebDAVClient.h"
#include "model/RemotePath.h"

namespace velto {

namespace {

// Puts `scratch` in the place of `target`: a rename where both share a file
// system, otherwise a copy that replaces the target only once it is whole.
// Either way the target keeps its permission bits.
void replaceWith(const std::filesystem::path& scratch, const std::filesystem::path& target,
                 const std::stop_token& stop) {
  try {
    replaceFile(scratch, target);
  } catch (const FileError& error) {
    if (error.errnoValue() != EXDEV) throw;
    LocalFileSystem::copyFile(scratch, target, nullptr, stop);
  }
}

}  // namespace

WebDAVSession::GetResult WebDAVSession::getToFile(const std::string& path, const std::filesystem::path& file,
                                                  int fileMode, int64_t offset, const ProgressObserver& progress,
                                                  const std::stop_token& stop) {
  Exchange ex;
  ex.method = "GET";
  ex.url = url(path, false);
  if (offset > 0) ex.headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
  GetResult result;
  UniqueFd fd;
  int64_t written = 0;
  auto create = [&] {
    fd = UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode));
    if (!fd) throwErrno(file);
    result.fileCreated = true;
  };
  ex.sink = [&](const char* data, size_t size) {
    if (!fd) create();
    if (!writeFully(fd.get(), data, size)) throwErrno(file);
    written += static_cast<int64_t>(size);
    // Counts are of the whole file: a 206 continues at the offset, any other
    // answer is the file from its start.
    report(progress, (ex.status == 206 ? offset : 0) + written);
  };
  try {
    perform(ex, stop);
    result.status = ex.status;
    result.rangeStart = ex.rangeStart;
    // A 2xx answer with an empty body is an empty file.
    if (ex.status >= 200 && ex.status <= 299 && !fd) create();
    if (fd && ::close(fd.release()) != 0) throwErrno(file);
  } catch (...) {
    fd.reset();
    if (result.fileCreated) ::unlink(file.c_str());
    throw;
  }
  return result;
}

void WebDAVClient::download(const std::string& path, const std::filesystem::path& destination,
                            const ProgressObserver& progress, std::stop_token stop) {
  // The answer goes into a hidden file beside the destination, which is
  // replaced only once a 2xx answer has arrived whole. A destination that is
  // a part file already belongs to a caller that does the same: it is written
  // directly, never through a part of the part.
  bool inPlace = isPartFile(destination);
  auto part = inPlace ? destination : partFileIn(destination.parent_path());
  if (inPlace) ::unlink(part.c_str());
  WebDAVSession::GetResult result;
  try {
    result = session_->getToFile(path, part, 0666, 0, progress, stop);
  } catch (const FileError& error) {
    // The hidden part file is no name the user knows (a full disk, say): name the destination.
    if (error.path() == part) throw FileError(error.errnoValue(), destination);
    throw;
  }
  try {
    WebDAVErrors::checkStatus(result.status, RemotePath::normalize(path));
    if (!inPlace) replaceFile(part, destination);
  } catch (...) {
    if (result.fileCreated) ::unlink(part.c_str());
    throw;
  }
}

void WebDAVClient::download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                            const ProgressObserver& progress, std::stop_token stop) {
  if (offset < 1) return download(path, destination, progress, stop);
  ScratchFile scratch("resume");
  WebDAVSession::GetResult result;
  scratch.fill(path, [&] {
    // The scratch file exists (0600); the answer replaces it with the same mode.
    ::unlink(scratch.path().c_str());
    result = session_->getToFile(path, scratch.path(), 0600, offset, progress, stop);
  });
  WebDAVErrors::checkStatus(result.status, RemotePath::normalize(path));
  if (result.status == 206) {
    // Only the bytes from the asked offset on continue the local file.
    if (result.rangeStart != offset)
      throw VeltoError::server("The server sent a different part of the file than the one asked for.");
    LocalFileSystem::writeAt(scratch.path(), 0, destination, offset, nullptr, stop);
  } else {
    replaceWith(scratch.path(), destination, stop);
  }
}

void WebDAVClient::upload(const std::filesystem::path& source, const std::string& path,
                          const ProgressObserver& progress, std::stop_token stop) {
  WebDAVSession::Exchange ex;
  ex.method = "PUT";
  ex.url = url(path, false);
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throwErrno(source);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throwErrno(source);
  if (S_ISDIR(st.st_mode)) throw FileError(EISDIR, source);
  ex.uploadFd = fd.get();
  ex.uploadSize = st.st_size;
  ex.uploadProgress = &progress;
  try {
    session_->perform(ex, stop);
  } catch (const FileError& error) {
    // The read callback knows no path; name the file the user chose.
    throw FileError(error.errnoValue(), source);
  }
  WebDAVErrors::checkStatus(ex.status, RemotePath::normalize(path));
  if (ex.uploadSize == 0) report(progress, 0);
}

}  // namespace velto
