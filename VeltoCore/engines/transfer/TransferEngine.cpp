#include "engines/transfer/TransferEngine.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "clients/LocalReplace.h"
#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/PathContainment.h"
#include "engines/transfer/ServerReplace.h"
#include "model/RemotePath.h"
#include "model/Text.h"
#include "model/Uuid.h"
#include "model/VeltoError.h"

namespace velto::TransferEngine {

namespace {

using BatchOperations::isLocal;
using PathContainment::requirePlainLocalPath;

// The folder a local path lies in; a trailing "/" does not count as a level.
std::filesystem::path folderOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return std::filesystem::path(trimmed).parent_path();
}

std::optional<int64_t> fileSize(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

// Hands out the file steps in ascending order, each exactly once.
class Queue {
 public:
  explicit Queue(const std::vector<int64_t>& ascending) : pending_(ascending.rbegin(), ascending.rend()) {}
  std::optional<int64_t> next() {
    std::lock_guard guard(lock_);
    if (pending_.empty()) return std::nullopt;
    int64_t index = pending_.back();
    pending_.pop_back();
    return index;
  }

 private:
  std::mutex lock_;
  std::vector<int64_t> pending_;
};

// The lock that makes a download's partial file one run's at a time. It sits
// on a hidden file of its own beside the part, because some clients put a
// finished download in place of the part by renaming, which would leave a
// lock on the part itself behind on a file that no longer has the name.
class PartLock {
 public:
  PartLock(const std::filesystem::path& part, const std::filesystem::path& target) : path_(lockPathOf(part)) {
    // The holder removes the lock file when done: a lock won on a file that
    // has just lost its name is worth nothing, and the next file is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
      UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd) throwErrno(target);
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw busy(target);
        throwErrno(target);
      }
      if (namesFile(path_, fd.get())) {
        fd_ = std::move(fd);
        return;
      }
    }
    throw busy(target);
  }
  ~PartLock() {
    if (fd_) ::unlink(path_.c_str());
  }
  PartLock(const PartLock&) = delete;
  PartLock& operator=(const PartLock&) = delete;

  // Takes the lock when nobody holds it; nothing when another run does.
  static std::unique_ptr<PartLock> tryTake(const std::filesystem::path& part) noexcept {
    try {
      return std::make_unique<PartLock>(part, part);
    } catch (...) {
      return nullptr;
    }
  }

  static std::filesystem::path lockPathOf(const std::filesystem::path& part) {
    auto path = part;
    return path.replace_extension(".lock.veltopart");
  }

 private:
  static bool namesFile(const std::filesystem::path& path, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }
  static FileError busy(const std::filesystem::path& target) {
    return FileError(EBUSY, target, "Another transfer is copying this file right now.");
  }

  std::filesystem::path path_;
  UniqueFd fd_;
};

struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The SHA-256 of a local file as 64 lowercase hex digits; errors name `shownAs`.
std::string sha256Of(const std::filesystem::path& file, const std::filesystem::path& shownAs,
                     const std::stop_token& stop) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throwErrno(shownAs);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  std::vector<char> buffer(1024 * 1024);
  for (;;) {
    ssize_t n = readFully(fd.get(), buffer.data(), buffer.size());
    if (n < 0) throwErrno(shownAs);
    if (n == 0) break;
    throwIfCancelled(stop);
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  return hexText(bytes, length);
}

// What identifies one version of a local file without reading it.
struct LocalVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{}, changed{};

  static std::optional<LocalVersion> of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return LocalVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const LocalVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

bool sourceUnchanged(const TransferStep& step, FileSystemClient& on, const std::stop_token& stop) {
  auto item = listing(step.source, on, stop);
  return item && item->size == step.size && item->modified == step.modified;
}

// Downloads into the step's partial file, continuing it only on a repeated
// attempt whose source is unchanged; the target is replaced only when the
// part is whole. Where a part renamed over the target would not keep what
// the target is (LocalReplace::preparePart), the target is written in place
// instead, whole on every attempt. False when the options kept the target as
// it was.
bool download(const TransferStep& step, int64_t index, FileSystemClient& source, std::optional<int64_t> begun,
              const ProgressObserver& progress, const RunOptions& options, const std::stop_token& stop) {
  std::filesystem::path target = step.destination;
  auto part = partURL(step);
  PartLock lock(part, target);
  auto partSize = fileSize(part);
  int64_t offset = 0;
  if (begun && source.resumesDownloads() && partSize && *partSize <= step.size && sourceUnchanged(step, source, stop)) {
    offset = *partSize;
  } else {
    // A lookup cut short by cancellation tells nothing about the source: the
    // part of a repeated attempt stays for the next one.
    if (begun) throwIfCancelled(stop);
    ::unlink(part.c_str());
  }
  if (!LocalReplace::preparePart(part, target)) {
    ::unlink(part.c_str());
    if (options.mayReplaceLocal && !options.mayReplaceLocal(step)) return false;
    report(progress, 0);
    try {
      source.download(step.source, target, progress, stop);
    } catch (...) {
      rethrowLeftIncomplete(target.filename().string());
    }
    if (options.onCopied) options.onCopied(index, sha256Of(target, target, stop), fileSize(target).value_or(-1));
    return true;
  }
  report(progress, offset);
  try {
    bool whole = step.size != 0 && offset >= step.size;
    if (!whole) source.download(step.source, part, offset, progress, stop);
    std::string digest;
    int64_t copied = 0;
    if (options.onCopied) {
      digest = sha256Of(part, target, stop);
      copied = fileSize(part).value_or(-1);
    }
    if (options.mayReplaceLocal && !options.mayReplaceLocal(step)) {
      ::unlink(part.c_str());
      return false;
    }
    replaceFile(part, target);
    if (options.onCopied) options.onCopied(index, digest, copied);
  } catch (...) {
    if (!source.resumesDownloads()) ::unlink(part.c_str());
    throw;
  }
  return true;
}

// Continues an upload at `offset`. Some servers refuse to write into a file
// at an offset (SFTP "Illegal seek", a refused APPE): the file then goes again
// whole, or every later attempt would fail the same way.
void uploadResumingOrWhole(const TransferStep& step, int64_t index, FileSystemClient& destination,
                           TransferTracker& tracker, int64_t offset, const ProgressObserver& progress,
                           const std::stop_token& stop) {
  if (offset > 0) {
    try {
      destination.upload(step.source, step.destination, offset, progress, stop);
      return;
    } catch (const VeltoError& error) {
      if (error.kind() != VeltoError::Kind::server) throw;
      throwIfCancelled(stop);
    }
    tracker.record(index, 0);
  }
  destination.upload(step.source, step.destination, 0, progress, stop);
}

void upload(const TransferStep& step, int64_t index, FileSystemClient& source, FileSystemClient& destination,
            TransferTracker& tracker, std::optional<int64_t> begun, const ProgressObserver& progress,
            const RunOptions& options, const std::stop_token& stop) {
  auto before = options.onCopied ? LocalVersion::of(step.source) : std::nullopt;
  if (options.uploadsReplaceCarefully && !isLocal(destination)) {
    tracker.record(index, 0);
    ServerReplace::upload(step.source, step.destination, destination, progress, stop);
  } else {
    int64_t offset = 0;
    if (begun && *begun >= 1 && destination.resumesUploads()) {
      if (sourceUnchanged(step, source, stop)) {
        auto remote = listing(step.destination, destination, stop);
        offset =
            uploadOffset(remote ? std::optional(remote->size) : std::nullopt, *begun, destination.uploadsAppendOnly());
      }
      // A lookup cut short by cancellation must not reset what was recorded.
      throwIfCancelled(stop);
    }
    tracker.record(index, offset);
    uploadResumingOrWhole(step, index, destination, tracker, offset, progress, stop);
  }
  if (!before) return;
  // The hash tells what was sent only when the file stayed one version from
  // before the upload until after it was read again.
  std::string digest;
  try {
    digest = sha256Of(step.source, step.source, stop);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    return;
  }
  if (LocalVersion::of(step.source) == before) options.onCopied(index, digest, static_cast<int64_t>(before->size));
}

// False when a download was left uncopied on the options' word.
bool transfer(const TransferStep& step, int64_t index, FileSystemClient& source, FileSystemClient& destination,
              TransferTracker& tracker, std::optional<int64_t> begun, const RunOptions& options,
              const std::stop_token& stop) {
  ProgressObserver progress = [&tracker, index](int64_t bytes) { tracker.record(index, bytes); };
  if (isLocal(destination)) requirePlainLocalPath(step.destination);
  if (options.mayCopy) {
    // Asked right before this step, each alone: a file changed while the
    // run went through other files is seen as it is now.
    auto sourceNow = source.item(step.source, stop);
    auto destinationNow = destination.item(step.destination, stop);
    if (!options.mayCopy(index, step, sourceNow, destinationNow)) return false;
  }

  if (isLocal(source)) {
    upload(step, index, source, destination, tracker, begun, progress, options, stop);
    return true;
  }
  if (isLocal(destination)) return download(step, index, source, begun, progress, options, stop);

  // Between two servers: through a private scratch copy, without resume.
  BatchOperations::execute(step, source, destination, progress, stop);
  return true;
}

// The folders in each parent folder a run has looked into or made, so that a
// run creating many folders lists each parent once, not once per folder.
class FolderIndex {
 public:
  explicit FolderIndex(FileSystemClient& on) : on_(on) {}

  bool contains(const std::string& path, const std::stop_token& stop) {
    auto parent = RemotePath::parent(path);
    auto known = folders_.find(parent);
    if (known == folders_.end()) {
      std::set<std::string> names;
      for (const auto& entry : on_.list(parent, stop))
        if (entry.isDirectory) names.insert(entry.name);
      known = folders_.emplace(parent, std::move(names)).first;
    }
    return known->second.count(RemotePath::name(path)) != 0;
  }

  // A folder the run has just made is known to be empty.
  void made(const std::string& path) {
    folders_[RemotePath::parent(path)].insert(RemotePath::name(path));
    folders_.try_emplace(RemotePath::parent(RemotePath::join(path, "child")));  // keyed as its children ask
  }

 private:
  FileSystemClient& on_;
  std::map<std::string, std::set<std::string>> folders_;
};

void createFolder(const TransferStep& step, FileSystemClient& on, FolderIndex& index, const std::stop_token& stop) {
  if (isLocal(on)) requirePlainLocalPath(step.destination);
  if (index.contains(step.destination, stop)) return;
  on.createDirectory(step.destination, stop);
  index.made(step.destination);
}

void work(const Endpoint& endpoint, Queue& queue, TransferTracker& tracker, const std::vector<TransferStep>& steps,
          const RunOptions& options, const std::stop_token& stop) {
  while (auto index = queue.next()) {
    throwIfCancelled(stop);
    auto begun = tracker.begin(*index);
    try {
      transfer(steps[static_cast<size_t>(*index)], *index, *endpoint.source, *endpoint.destination, tracker, begun,
               options, stop);
    } catch (...) {
      tracker.finish(*index);
      throw;
    }
    tracker.markComplete(*index);
    tracker.finish(*index);
  }
}

}  // namespace

void run(TransferTracker& tracker, const std::vector<Endpoint>& endpoints, std::stop_token stop,
         const RunOptions& options) {
  if (endpoints.empty()) return;
  for (const auto& endpoint : endpoints)
    if (!endpoint.source || !endpoint.destination) throw std::invalid_argument("A transfer endpoint lacks a client.");

  auto state = tracker.snapshot();
  FolderIndex folders(*endpoints.front().destination);
  std::vector<int64_t> files;
  for (size_t i = 0; i < state.steps.size(); ++i) {
    auto index = static_cast<int64_t>(i);
    if (state.completed.count(index)) continue;
    if (!state.steps[i].isDirectory) {
      files.push_back(index);
      continue;
    }
    throwIfCancelled(stop);
    createFolder(state.steps[i], *endpoints.front().destination, folders, stop);
    tracker.markComplete(index);
  }

  Queue queue(files);
  std::mutex failureLock;
  std::exception_ptr firstFailure;
  {
    std::vector<std::jthread> workers;
    workers.reserve(endpoints.size());
    for (const auto& endpoint : endpoints) {
      workers.emplace_back([&, endpoint] {
        try {
          work(endpoint, queue, tracker, state.steps, options, stop);
        } catch (...) {
          std::lock_guard guard(failureLock);
          if (!firstFailure) firstFailure = std::current_exception();
        }
      });
    }
  }  // every worker is joined here
  if (firstFailure) std::rethrow_exception(firstFailure);
}

std::filesystem::path partURL(const TransferStep& step) {
  return partFileIn(folderOf(step.destination), step.source + "\n" + step.destination);
}

int64_t uploadOffset(std::optional<int64_t> remote, int64_t sent, bool appendOnly) {
  if (!remote || sent <= 0) return 0;
  if (appendOnly) return sent >= *remote ? *remote : 0;
  return std::min(sent, *remote);
}

void discardPartials(const TransferCheckpoint& checkpoint) noexcept {
  for (const auto& [index, bytes] : checkpoint.partial) {
    if (index < 0 || static_cast<size_t>(index) >= checkpoint.steps.size()) continue;
    const auto& step = checkpoint.steps[static_cast<size_t>(index)];
    if (step.isDirectory) continue;
    try {
      auto part = partURL(step);
      // A part another run is writing right now is that run's to finish.
      if (auto lock = PartLock::tryTake(part)) ::unlink(part.c_str());
    } catch (...) {
    }
  }
}

std::optional<FileItem> listing(const std::string& path, FileSystemClient& on, std::stop_token stop) noexcept {
  try {
    auto name = RemotePath::name(path);
    std::string parent = isLocal(on) ? folderOf(path).string() : RemotePath::parent(path);
    for (auto& entry : on.list(parent, stop))
      if (entry.name == name && !entry.isDirectory) return std::move(entry);
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace velto::TransferEngine
