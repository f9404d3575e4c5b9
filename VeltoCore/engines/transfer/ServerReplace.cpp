#include "engines/transfer/ServerReplace.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clients/TemporaryFolder.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "model/VeltoError.h"

namespace velto::ServerReplace {

namespace {

// A stop token that fires after `limit`: tidying up after a failure or a
// cancel (whose own token refuses every call), and the final rename, which
// is awaited even after a cancel, get a bounded time of their own.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : timer_([this, limit](std::stop_token ended) {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          wake.wait_for(lock, ended, limit, [] { return false; });
          source_.request_stop();
        }) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::jthread timer_;
};

// Removing a part fits in the time a quit waits for running work; the final
// rename and the look that settles a lost answer may need a new connection.
constexpr std::chrono::seconds tidyLimit{2};
constexpr std::chrono::seconds renameLimit{15};

// A server's answer "no" (to a rename, a hidden file, a mode), as opposed
// to a connection that failed: the request can be made another way.
bool isRefusal(const VeltoError& error) {
  using Kind = VeltoError::Kind;
  return error.kind() == Kind::server || error.kind() == Kind::permissionDenied || error.kind() == Kind::notFound;
}

// The same error naming the user's file where it named the hidden part.
VeltoError naming(const VeltoError& error, const std::string& part, const std::string& target) {
  std::string text = error.text();
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + target.size()))
    text.replace(at, part.size(), target);
  if (text == error.text()) return error;
  switch (error.kind()) {
    case VeltoError::Kind::notFound:
      return VeltoError::notFound(text);
    case VeltoError::Kind::permissionDenied:
      return VeltoError::permissionDenied(text);
    case VeltoError::Kind::server:
      return VeltoError::server(text);
    case VeltoError::Kind::connectionFailed:
      return VeltoError::connectionFailed(text);
    default:
      return error;
  }
}

// Rethrows the failure in flight, a VeltoError naming `target` for `part`.
[[noreturn]] void rethrowNaming(const std::string& part, const std::string& target) {
  try {
    throw;
  } catch (const VeltoError& error) {
    throw naming(error, part, target);
  }
}

// Removes a part as far as the connection still allows, within a short
// bound also after a cancel. Never throws.
void removeQuietly(const std::string& path, FileSystemClient& on) noexcept {
  try {
    Deadline deadline(tidyLimit);
    on.deleteItem(path, false, deadline.token());
  } catch (...) {
  }
}

// The facts of a path within a bound of their own; nothing when they can't be had.
std::optional<ItemFacts> look(const std::string& path, FileSystemClient& on) noexcept {
  try {
    Deadline deadline(renameLimit);
    return on.facts(path, deadline.token());
  } catch (...) {
    return std::nullopt;
  }
}

int64_t localSize(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Uploads, keeping in `sent` the most bytes reported so far (on the client's thread).
void uploadCounting(const std::filesystem::path& source, const std::string& path, FileSystemClient& on,
                    const ProgressObserver& progress, const std::stop_token& stop, std::atomic<int64_t>& sent) {
  on.upload(
      source, path,
      [&](int64_t bytes) {
        if (bytes > sent) sent = bytes;
        report(progress, bytes);
      },
      stop);
}

// A file a write in place left short is dated 1970, where the server lets
// its date be set, so that no comparison takes it for a newer copy than the
// one it was cut from: the copy it was written from is offered again.
void markIncomplete(const std::string& path, FileSystemClient& on) noexcept {
  try {
    Deadline deadline(tidyLimit);
    on.setModified(path, 0, deadline.token());
  } catch (...) {
  }
}

// Writes the file itself, as a plain upload does. A refusal before any byte
// went (a read-only file, a server that forbids overwriting) is the
// server's own answer and leaves the file as it was; any other failure may
// have cut the file short, and says so.
void writeInPlace(const std::filesystem::path& source, const std::string& path, const std::optional<ItemFacts>& before,
                  FileSystemClient& on, const ProgressObserver& progress, const std::stop_token& stop) {
  std::atomic<int64_t> sent{0};
  try {
    uploadCounting(source, path, on, progress, stop, sent);
  } catch (...) {
    // Before any byte went, what the server holds tells whether the file
    // was touched (a read-only file's refusal leaves it as it was).
    std::optional<ItemFacts> now;
    bool untouched = false;
    if (sent == 0) {
      now = look(path, on);
      untouched = before ? now && now->size == before->size : !now;
    }
    try {
      throw;
    } catch (const VeltoError& error) {
      if (untouched && isRefusal(error) && !stop.stop_requested()) throw;
    } catch (...) {
    }
    if (sent > 0 || (now && !untouched)) markIncomplete(path, on);
    rethrowLeftIncomplete(RemotePath::name(path));
  }
}

// Gives the empty part the file's owner, group and mode where the server
// lets it, and tells whether it ends as the file is. Refusals count as "no".
bool matchPart(const std::string& part, const ItemFacts& file, FileSystemClient& on, const std::stop_token& stop) {
  auto refused = [](auto&& call) {
    try {
      return !call();
    } catch (const VeltoError& error) {
      if (!isRefusal(error)) throw;
      return true;
    }
  };
  auto made = on.facts(part, stop);
  if (!made) return false;
  auto now = made;
  if (now->owner != file.owner || now->group != file.group) {
    if (refused([&] { return on.setOwnership(part, file, stop); })) return false;
    now = on.facts(part, stop);
    if (!now) return false;
  }
  if (now->mode != file.mode) {
    if (refused([&] { return on.setPermissions(part, *file.mode, stop); })) return false;
    now = on.facts(part, stop);
    if (!now) return false;
  }
  return partMatches(*made, *now, file);
}

}  // namespace

Route routeFor(const std::optional<ItemFacts>& file, bool renamesOverFiles) {
  if (!file) return Route::partFile;
  if (file->kind != ItemFacts::Kind::file || !renamesOverFiles) return Route::inPlace;
  if (!file->mode || !file->owner || !file->group) return Route::inPlace;
  if (file->links && *file->links != 1) return Route::inPlace;
  return Route::partFile;
}

bool partMatches(const ItemFacts& made, const ItemFacts& now, const ItemFacts& file) {
  if (now.kind != ItemFacts::Kind::file || !file.mode || now.mode != file.mode) return false;
  if (!file.owner || !file.group || now.owner != file.owner || now.group != file.group) return false;
  // The connection's user owns the file: its mode says whether it may write it.
  if (made.owner == file.owner && (*file.mode & 0200) == 0) return false;
  return true;
}

void upload(const std::filesystem::path& source, const std::string& destination, FileSystemClient& on,
            const ProgressObserver& progress, std::stop_token stop) {
  if (on.uploadsReplaceWhole()) return on.upload(source, destination, progress, stop);

  std::string file = destination;  // the file at the end of its links
  auto facts = on.facts(destination, stop);
  if (facts && facts->kind == ItemFacts::Kind::link) {
    auto end = on.linkTarget(destination, stop);
    std::optional<ItemFacts> endFacts;
    if (end) endFacts = on.facts(*end, stop);
    if (!endFacts) return writeInPlace(source, destination, facts, on, progress, stop);
    file = *end;
    facts = endFacts;
  }
  auto inPlace = [&] {
    throwIfCancelled(stop);
    writeInPlace(source, file, facts, on, progress, stop);
  };
  if (routeFor(facts, !facts || on.renamesOverFiles(stop)) == Route::inPlace) return inPlace();

  const std::string part = partFileIn(RemotePath::parent(file)).string();
  if (facts) {
    // No byte of the new content may be readable by anyone who can't read
    // the file: the part is made empty and given the file's owner, group and
    // mode before the content goes in.
    bool matched = false;
    try {
      ScratchFile empty("empty");
      on.upload(empty.path(), part, nullptr, stop);
      matched = matchPart(part, *facts, on, stop);
    } catch (const VeltoError& error) {
      // A refusal (no hidden files, no modes here) means a write in place, below.
      if (!isRefusal(error) || stop.stop_requested()) {
        removeQuietly(part, on);
        rethrowNaming(part, destination);
      }
    } catch (...) {
      removeQuietly(part, on);
      throw;
    }
    if (!matched) {
      removeQuietly(part, on);
      return inPlace();
    }
  }

  std::atomic<int64_t> sent{0};
  try {
    uploadCounting(source, part, on, progress, stop, sent);
  } catch (const VeltoError& error) {
    // A new file's part refused before the server made it (no hidden files
    // here): the file itself may still be written. A part the server made
    // but couldn't fill (a full disk) tells that the file would be cut short.
    bool partMade = facts || sent > 0 || !isRefusal(error) || stop.stop_requested() || look(part, on);
    removeQuietly(part, on);
    if (partMade) rethrowNaming(part, destination);
    return inPlace();
  } catch (...) {
    removeQuietly(part, on);
    throw;
  }

  // Once sent, the rename's answer is awaited, a cancel or not: the job then
  // reports what happened to the file.
  try {
    Deadline deadline(renameLimit);
    if (facts) {
      if (!on.replace(part, file, deadline.token())) {
        removeQuietly(part, on);
        return inPlace();
      }
    } else {
      on.rename(part, file, deadline.token());
    }
    return;
  } catch (const VeltoError& error) {
    if (isRefusal(error)) {
      // A rename refused when used (a server that forbids overwriting, one
      // that renames nothing): the file is written as a plain upload would.
      removeQuietly(part, on);
      return inPlace();
    }
  } catch (...) {
    // A cut connection, or the rename's own time ran out: its answer is lost.
  }
  // The answer was lost: what the server holds tells whether the rename was made.
  auto partNow = look(part, on);
  auto fileNow = look(file, on);
  if (!partNow && fileNow && fileNow->kind == ItemFacts::Kind::file && fileNow->size == localSize(source)) return;
  removeQuietly(part, on);
  const std::string name = "“" + RemotePath::name(destination) + "”";
  throw VeltoError::connectionFailed(partNow ? "The connection was lost while " + name +
                                                   " was being replaced; it was left as it was."
                                             : "The connection was lost while " + name +
                                                   " was being replaced; whether it holds the new content "
                                                   "couldn’t be told.");
}

}  // namespace velto::ServerReplace
