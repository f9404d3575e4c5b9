#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "model/Errors.h"
#include "model/FileItem.h"

namespace velto {

// What replacing a file must know of the item at a path, as the server
// shows it, before a byte of the new content is sent. The item itself: a
// link is not followed. Every field a protocol can't tell stays empty.
struct ItemFacts {
  enum class Kind { file, directory, link, other };
  Kind kind = Kind::file;
  int64_t size = 0;
  std::optional<uint32_t> mode;      // permission bits (07777)
  std::optional<std::string> owner;  // as the server shows it: a number or a name
  std::optional<std::string> group;
  std::optional<int64_t> links;  // the count of hard links
};

// Receives the absolute number of bytes of the file in place so far (an
// offset included). Called on whatever thread the client works on.
using ProgressObserver = std::function<void(int64_t)>;

// The one interface every file operation goes through. Every operation is a
// blocking call made off the main thread; it throws VeltoError, FileError,
// TransportError or CancellationError, and stops when its stop token fires.
class FileSystemClient {
 public:
  virtual ~FileSystemClient() = default;

  // 1. Several operations may run on this one client at the same time.
  virtual bool supportsConcurrentOperations() const = 0;
  // 2. Opens the connection and returns the start directory.
  virtual std::string connect(std::stop_token stop = {}) = 0;
  // 3. Closes the connection; never fails. The client stays safe to call.
  virtual void disconnect() noexcept = 0;
  // 4. The entries of one folder, not recursive, in no promised order.
  virtual std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) = 0;
  // 5. Creates one folder; the parent must exist.
  virtual void createDirectory(const std::string& path, std::stop_token stop = {}) = 0;
  // 6. Removes one item ("delete" is a C++ keyword).
  virtual void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) = 0;
  // 7. Renames or moves one item on this client.
  virtual void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) = 0;
  // 8. Copies the whole file into the local file, creating or replacing it.
  virtual void download(const std::string& path, const std::filesystem::path& destination,
                        const ProgressObserver& progress, std::stop_token stop = {}) = 0;
  // 9. Copies the whole local file to the path, creating or replacing it.
  virtual void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
                      std::stop_token stop = {}) = 0;
  // 10.-12. Capabilities.
  virtual bool resumesDownloads() const { return false; }
  virtual bool resumesUploads() const { return false; }
  virtual bool uploadsAppendOnly() const { return false; }
  // 13. Continues a download: the local file holds the first `offset` bytes.
  virtual void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                        const ProgressObserver& progress, std::stop_token stop = {}) {
    download(path, destination, progress, stop);
  }
  // 14. Continues an upload: the remote file holds the first `offset` bytes.
  virtual void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
                      const ProgressObserver& progress, std::stop_token stop = {}) {
    upload(source, path, progress, stop);
  }
  // 15. An upload already replaces an existing file in one step from a part
  // file of its own, keeping the replaced file's permission bits and links
  // (the local disk, a mounted share): callers need no part file of theirs.
  virtual bool uploadsReplaceWhole() const { return false; }
  // 16a. Whether replace() renames over an existing file here: known before
  // anything is sent (the connection may be opened to learn it).
  virtual bool renamesOverFiles(std::stop_token /*stop*/ = {}) { return false; }
  // 16. Renames the file `from` over the file `to` in one step, whether `to`
  // exists or not, with the protocol's own overwriting rename. False when
  // the server offers none (nothing was sent); throws as rename does.
  virtual bool replace(const std::string& /*from*/, const std::string& /*to*/, std::stop_token /*stop*/ = {}) {
    return false;
  }
  // 17. Sets the permission bits (07777) of a file. False when the protocol
  // has no way to; throws when the server refuses.
  virtual bool setPermissions(const std::string& /*path*/, uint32_t /*mode*/, std::stop_token /*stop*/ = {}) {
    return false;
  }
  // 18. The path of the item at the end of the chain of links that starts at
  // `path`; nothing when the protocol can't tell.
  virtual std::optional<std::string> linkTarget(const std::string& /*path*/, std::stop_token /*stop*/ = {}) {
    return std::nullopt;
  }
  // 19a. The item at `path` as its folder's listing gives it, asked for on
  // its own where the protocol has a query for one item; nothing when there
  // is none. Clients without such a query read the parent's listing.
  virtual std::optional<FileItem> item(const std::string& path, std::stop_token stop = {});
  // 19. The facts of the item at `path` (a link not followed); nothing when
  // there is none. Clients without a query of their own read the parent's
  // listing, which tells no owner, group or link count.
  virtual std::optional<ItemFacts> facts(const std::string& path, std::stop_token stop = {});
  // 19b. Sets a file's modification date (seconds since 1970). False when the
  // protocol has no way to; throws when the server refuses.
  virtual bool setModified(const std::string& /*path*/, int64_t /*unixSeconds*/, std::stop_token /*stop*/ = {}) {
    return false;
  }
  // 20. Gives a file the owner and group that facts() showed for another
  // one. False when the protocol has no way to; throws when the server
  // refuses.
  virtual bool setOwnership(const std::string& /*path*/, const ItemFacts& /*like*/, std::stop_token /*stop*/ = {}) {
    return false;
  }
};

// Reports a progress value when an observer is set.
inline void report(const ProgressObserver& progress, int64_t bytes) {
  if (progress) progress(bytes);
}

// The refusal of a rename onto a path that already holds an item, for the
// clients whose servers would silently replace it.
inline std::string itemExistsMessage(const std::string& path) { return "“" + path + "” already exists."; }

// Decision shared by every server client: listing names that could reach
// outside the listed folder are dropped.
inline bool isAcceptableListingName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace velto
