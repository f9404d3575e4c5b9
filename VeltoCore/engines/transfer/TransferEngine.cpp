#include "engines/transfer/TransferEngine.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "clients/UniqueFd.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/LocalDestination.h"
#include "model/RemotePath.h"

namespace velto::TransferEngine {

namespace {

using BatchOperations::isLocal;
using transfer_detail::requirePlainLocalPath;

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

bool sourceUnchanged(const TransferStep& step, FileSystemClient& on, const std::stop_token& stop) {
  auto item = listing(step.source, on, stop);
  return item && item->size == step.size && item->modified == step.modified;
}

void createFolder(const TransferStep& step, FileSystemClient& on, const std::stop_token& stop) {
  if (isLocal(on)) requirePlainLocalPath(step.destination);
  if (!BatchOperations::exists(step.destination, true, on, stop)) on.createDirectory(step.destination, stop);
}

// Downloads into the step's partial file, continuing it only on a repeated
// attempt whose source is unchanged; the target is replaced only when the
// part is whole.
void download(const TransferStep& step, FileSystemClient& source, std::optional<int64_t> begun,
              const ProgressObserver& progress, const std::stop_token& stop) {
  std::filesystem::path target = step.destination;
  auto part = partURL(step);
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
  report(progress, offset);
  try {
    bool whole = step.size != 0 && offset >= step.size;
    if (!whole) source.download(step.source, part, offset, progress, stop);
    if (::rename(part.c_str(), target.c_str()) != 0) throwErrno(target);
  } catch (...) {
    if (!source.resumesDownloads()) ::unlink(part.c_str());
    throw;
  }
}

void transfer(const TransferStep& step, int64_t index, FileSystemClient& source, FileSystemClient& destination,
              TransferTracker& tracker, std::optional<int64_t> begun, const std::stop_token& stop) {
  ProgressObserver progress = [&tracker, index](int64_t bytes) { tracker.record(index, bytes); };
  if (isLocal(destination)) requirePlainLocalPath(step.destination);

  if (isLocal(source)) {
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
    if (offset > 0) {
      try {
        destination.upload(step.source, step.destination, offset, progress, stop);
        return;
      } catch (const VeltoError& error) {
        // Some servers refuse to write into a file at an offset (SFTP "Illegal seek", a refused
        // APPE): the file goes again whole, or every later attempt would fail the same way.
        if (error.kind() != VeltoError::Kind::server) throw;
        throwIfCancelled(stop);
      }
      tracker.record(index, 0);
    }
    destination.upload(step.source, step.destination, 0, progress, stop);
    return;
  }
  if (isLocal(destination)) return download(step, source, begun, progress, stop);

  // Between two servers: through a private scratch copy, without resume.
  auto scratch = BatchOperations::temporaryFile(RemotePath::name(step.source));
  try {
    // Made here so that the scratch copy is private from its first byte.
    { UniqueFd made(::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)); }
    source.download(step.source, scratch, ProgressObserver{}, stop);
    destination.upload(scratch, step.destination, progress, stop);
  } catch (...) {
    BatchOperations::removeTemporary(scratch);
    throw;
  }
  BatchOperations::removeTemporary(scratch);
}

void work(const Endpoint& endpoint, Queue& queue, TransferTracker& tracker, const std::vector<TransferStep>& steps,
          const std::stop_token& stop) {
  while (auto index = queue.next()) {
    throwIfCancelled(stop);
    auto begun = tracker.begin(*index);
    try {
      transfer(steps[static_cast<size_t>(*index)], *index, *endpoint.source, *endpoint.destination, tracker, begun,
               stop);
    } catch (...) {
      tracker.finish(*index);
      throw;
    }
    tracker.markComplete(*index);
    tracker.finish(*index);
  }
}

}  // namespace

void run(TransferTracker& tracker, const std::vector<Endpoint>& endpoints, std::stop_token stop) {
  if (endpoints.empty()) return;
  for (const auto& endpoint : endpoints)
    if (!endpoint.source || !endpoint.destination) throw std::invalid_argument("A transfer endpoint lacks a client.");

  auto state = tracker.snapshot();
  std::vector<int64_t> files;
  for (size_t i = 0; i < state.steps.size(); ++i) {
    auto index = static_cast<int64_t>(i);
    if (state.completed.count(index)) continue;
    if (!state.steps[i].isDirectory) {
      files.push_back(index);
      continue;
    }
    throwIfCancelled(stop);
    createFolder(state.steps[i], *endpoints.front().destination, stop);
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
          work(endpoint, queue, tracker, state.steps, stop);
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
  std::string text = step.source + "\n" + step.destination;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  char hex[25];
  for (int i = 0; i < 12; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return folderOf(step.destination) / ("." + std::string(hex, 24) + ".veltopart");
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
      ::unlink(partURL(step).c_str());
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
