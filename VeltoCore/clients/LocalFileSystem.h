#pragma once
#include <optional>

#include "clients/FileSystemClient.h"

namespace velto {

// The client over the machine's own disk. Paths are absolute disk paths, used
// as they are. The engines recognise the local side by this class alone.
class LocalFileSystem final : public FileSystemClient {
 public:
  explicit LocalFileSystem(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  bool supportsConcurrentOperations() const override { return true; }
  bool uploadsReplaceWhole() const override { return true; }
  std::string connect(std::stop_token stop = {}) override { return root_; }
  void disconnect() noexcept override {}
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override;
  std::optional<FileItem> item(const std::string& path, std::stop_token /*stop*/ = {}) override { return itemAt(path); }
  void createDirectory(const std::string& path, std::stop_token stop = {}) override;
  // Moves the item, a folder with its contents, to the user's Trash.
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override;
  // Never replaces an existing item.
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  bool resumesDownloads() const override { return true; }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  using FileSystemClient::upload;

  // The whole-file copy in 1 MiB chunks through a hidden partial file beside
  // the destination, which is replaced only when the copy is whole, where
  // such a part keeps all the destination is (LocalReplace::preparePart);
  // elsewhere the destination is written in place, and a failure says it was
  // left incomplete. A destination that is a symbolic link stays one: its
  // target is replaced (writeTarget). A destination that is a part file
  // itself (isPartFile) is written in place.
  static void copyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                       const ProgressObserver& progress, const std::stop_token& stop);
  // The whole-file copy through a part file beside the destination, renamed
  // over it once whole, always: for a mounted share (GVfs) whose files show
  // no real owner, mode or links and whose writes in place are committed
  // only after close() returned, so that a part and a rename keep as much
  // as anything can there.
  static void copyFileThroughPart(const std::filesystem::path& from, const std::filesystem::path& to,
                                  const ProgressObserver& progress, const std::stop_token& stop);
  // Appends the source from `offset` on to the existing destination, which
  // must hold the first `offset` bytes.
  static void appendFile(const std::filesystem::path& from, const std::filesystem::path& to, int64_t offset,
                         const ProgressObserver& progress, const std::stop_token& stop);
  // Writes `from`, read from `fromOffset` on, into `to` at `offset`: `to` must
  // hold at least `offset` bytes and ends up holding exactly those followed by
  // the rest of `from`.
  static void writeAt(const std::filesystem::path& from, int64_t fromOffset, const std::filesystem::path& to,
                      int64_t offset, const ProgressObserver& progress, const std::stop_token& stop);
  // The list algorithm on a disk folder; shared with the SMB client. A link
  // to a file is listed with the size and dates of the file it leads to.
  static std::vector<FileItem> listFolder(const std::string& path);
  // The one item at `path` exactly as its folder's listing gives it; nothing
  // when there is nothing at the path. Other failures throw FileError.
  static std::optional<FileItem> itemAt(const std::string& path);

 private:
  std::string root_;
};

}  // namespace velto
