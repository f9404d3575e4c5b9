#pragma once
// A server client for the engine's tests: it is not the local disk client, so
// the engine treats it as a server, but it keeps its files in a disk folder,
// reports what it is asked to do and fails on demand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "clients/LocalFileSystem.h"
#include "clients/UniqueFd.h"
#include "model/RemotePath.h"

namespace velto::test {

class FakeServer : public FileSystemClient {
 public:
  explicit FakeServer(std::filesystem::path root) : root_(std::move(root)) {}

  // Capabilities, set before use.
  bool resumeDownloads = false;
  bool resumeUploads = false;
  bool appendOnly = false;
  // Bytes moved per chunk; one progress report and one cancellation check each.
  int64_t chunk = 256;

  // The next transfer breaks off with a TransportError once the receiving
  // file holds this many bytes (one-shot).
  void cutAt(int64_t bytes) {
    std::lock_guard guard(lock_);
    cut_ = bytes;
  }
  // Every upload fails before moving a byte.
  void failUploads() {
    std::lock_guard guard(lock_);
    failUploads_ = true;
  }
  // A listing that replaces what the disk holds, names and paths as given.
  void script(const std::string& folder, std::vector<FileItem> entries) {
    std::lock_guard guard(lock_);
    scripted_[folder] = std::move(entries);
  }
  void refuseListing(const std::string& folder) {
    std::lock_guard guard(lock_);
    unlistable_.insert(folder);
  }
  // Called at the start of every download and upload, with the operation,
  // path and offset; and after every chunk with the bytes in place.
  std::function<void(const std::string& op, const std::string& path, int64_t offset)> onStart;
  std::function<void(int64_t bytes)> onChunk;
  // Called as every listing starts, before the client looks at its stop token.
  std::function<void()> onList;

  // "list /p", "mkdir /p", "delete /p", "download /p 400", "upload /p 0".
  std::vector<std::string> log() const {
    std::lock_guard guard(lock_);
    return log_;
  }
  // The local files that downloads wrote and uploads read, in call order.
  std::vector<std::filesystem::path> localFiles() const {
    std::lock_guard guard(lock_);
    return localFiles_;
  }
  std::filesystem::path disk(const std::string& path) const { return root_.string() + path; }

  bool supportsConcurrentOperations() const override { return true; }
  std::string connect(std::stop_token) override { return "/"; }
  void disconnect() noexcept override {}
  bool resumesDownloads() const override { return resumeDownloads; }
  bool resumesUploads() const override { return resumeUploads; }
  bool uploadsAppendOnly() const override { return appendOnly; }

  std::vector<FileItem> list(const std::string& path, std::stop_token stop) override {
    if (onList) onList();
    throwIfCancelled(stop);
    {
      std::lock_guard guard(lock_);
      log_.push_back("list " + path);
      if (unlistable_.count(path)) throw TransportError(9, "listing refused");
      if (auto it = scripted_.find(path); it != scripted_.end()) return it->second;
    }
    auto items = LocalFileSystem::listFolder(disk(path).string());
    for (auto& item : items) item.path = RemotePath::join(path, item.name);
    return items;
  }
  void createDirectory(const std::string& path, std::stop_token) override {
    note("mkdir " + path);
    if (::mkdir(disk(path).c_str(), 0755) != 0) throwErrno(path);
  }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token) override {
    note("delete " + path);
    isDirectory ? ::rmdir(disk(path).c_str()) : ::unlink(disk(path).c_str());
  }
  void rename(const std::string&, const std::string& to, std::stop_token) override { throw FileError(ENOTSUP, to); }

  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop) override {
    download(path, destination, 0, progress, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop) override {
    started("download", path, offset, destination);
    copy(disk(path), destination, offset, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop) override {
    upload(source, path, 0, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop) override {
    started("upload", path, offset, source);
    {
      std::lock_guard guard(lock_);
      if (failUploads_) throw TransportError(7, "upload refused");
    }
    copy(source, disk(path), offset, progress, stop);
  }

 private:
  void note(const std::string& line) {
    std::lock_guard guard(lock_);
    log_.push_back(line);
  }
  void started(const std::string& op, const std::string& path, int64_t offset, const std::filesystem::path& local) {
    {
      std::lock_guard guard(lock_);
      localFiles_.push_back(local);
    }
    note(op + " " + path + " " + std::to_string(offset));
    if (onStart) onStart(op, path, offset);
  }

  // Writes the source from `offset` on into the target, which keeps its first
  // `offset` bytes (offset 0 starts it afresh).
  void copy(const std::filesystem::path& from, const std::filesystem::path& to, int64_t offset,
            const ProgressObserver& progress, const std::stop_token& stop) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throwErrno(from);
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0644));
    if (!out) throwErrno(to);
    struct stat st {};
    ::fstat(out.get(), &st);
    if (st.st_size < offset) throw FileError(EINVAL, to, "resume offset beyond the file");
    if (::ftruncate(out.get(), offset) != 0 || ::lseek(out.get(), offset, SEEK_SET) < 0 ||
        ::lseek(in.get(), offset, SEEK_SET) < 0)
      throwErrno(to);
    std::vector<char> buffer(static_cast<size_t>(chunk));
    int64_t position = offset;
    for (;;) {
      throwIfCancelled(stop);
      ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
      if (n < 0) throwErrno(from);
      if (n == 0) break;
      {
        std::lock_guard guard(lock_);
        if (cut_ && position + n > *cut_) n = static_cast<ssize_t>(*cut_ - position);
      }
      if (n > 0 && ::write(out.get(), buffer.data(), static_cast<size_t>(n)) != n) throwErrno(to);
      position += n;
      report(progress, position);
      if (onChunk) onChunk(position);
      std::lock_guard guard(lock_);
      if (cut_ && position >= *cut_) {
        cut_.reset();
        throw TransportError(56, "connection cut");
      }
    }
  }

  std::filesystem::path root_;
  mutable std::mutex lock_;
  std::vector<std::string> log_;
  std::vector<std::filesystem::path> localFiles_;
  std::optional<int64_t> cut_;
  bool failUploads_ = false;
  std::map<std::string, std::vector<FileItem>> scripted_;
  std::set<std::string> unlistable_;
};

}  // namespace velto::test
