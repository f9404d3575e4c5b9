#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "WebDAVErrors.h"
#include "WebDAVExchange.h"
#include "WebDAVSession.h"
#include "clients/LocalFileSystem.h"
#include "clients/LocalReplace.h"
#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "clients/webdav/WebDAVClient.h"
#include "model/RemotePath.h"

namespace velto {

namespace {

// Puts the bytes of `scratch` in the place of `target`, as any local file is
// replaced (LocalReplace): the target keeps its mode, owner and links.
void replaceWith(const std::filesystem::path& scratch, const std::filesystem::path& target,
                 const std::stop_token& stop) {
  LocalFileSystem::copyFile(scratch, target, nullptr, stop);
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
  // An existing file (a prepared part, a file written in place) is emptied
  // only when the answer's first bytes arrive, so an error leaves it as it was.
  auto create = [&] {
    if (fileMode < 0) {
      fd = UniqueFd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) throwErrno(file);
      return;
    }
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
  // A destination that is a part file already belongs to a caller that
  // replaces its own target: it is written directly, never through a part of
  // the part, and keeps the mode the caller gave it.
  auto get = [&](const std::filesystem::path& file) {
    bool exists = ::access(file.c_str(), F_OK) == 0;
    WebDAVSession::GetResult result;
    try {
      result = session_->getToFile(path, file, exists ? -1 : 0666, 0, progress, stop);
    } catch (const FileError& error) {
      // A hidden part file is no name the user knows (a full disk, say): name the destination.
      if (error.path() == file && file != destination) throw FileError(error.errnoValue(), destination);
      throw;
    }
    try {
      WebDAVErrors::checkStatus(result.status, RemotePath::normalize(path));
    } catch (...) {
      if (result.fileCreated) ::unlink(file.c_str());
      throw;
    }
  };
  if (isPartFile(destination)) return get(destination);
  // Elsewhere the answer goes into a hidden part beside the destination that
  // replaces it only once a 2xx answer arrived whole, where such a part keeps
  // what the file is; else into the file itself.
  LocalReplace::replaceThrough(destination, get);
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
