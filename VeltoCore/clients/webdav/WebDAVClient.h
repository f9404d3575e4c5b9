#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

namespace velto {

class WebDAVSession;

// The client for WebDAV over HTTP (webdav) and HTTPS (webdavs), on libcurl.
// Each operation is one HTTP request made on the calling thread with its own
// curl handle, taken from a pool that keeps connections alive between
// requests, so any number of operations may run at once.
class WebDAVClient final : public FileSystemClient {
 public:
  WebDAVClient(ConnectionProfile profile, std::string password);
  ~WebDAVClient() override;
  WebDAVClient(const WebDAVClient&) = delete;
  WebDAVClient& operator=(const WebDAVClient&) = delete;

  bool supportsConcurrentOperations() const override { return true; }
  bool resumesDownloads() const override { return true; }
  bool resumesUploads() const override { return false; }
  bool uploadsAppendOnly() const override { return false; }

  std::string connect(std::stop_token stop = {}) override;
  // Aborts running requests (their callers get CancellationError) and drops
  // the kept connections; later calls fail with CancellationError.
  void disconnect() noexcept override;
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override;
  void createDirectory(const std::string& path, std::stop_token stop = {}) override;
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override;
  // Never replaces an existing item (the server answers 412).
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  // A file's MOVE with "Overwrite: T": the server puts it in the target's place.
  bool replace(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  // MOVE with "Overwrite: T".
  bool renamesOverFiles(std::stop_token /*stop*/ = {}) override { return true; }
  // PROPFIND with "Depth: 0" on the item itself: a server that leaves an
  // item out of its folder's listing (a link, say) still answers for it.
  std::optional<ItemFacts> facts(const std::string& path, std::stop_token stop = {}) override;
  std::optional<FileItem> item(const std::string& path, std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  // Asks for the bytes from `offset` on; a 206 answer is appended, any other
  // 2xx answer (the whole file) replaces the local file.
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  using FileSystemClient::upload;

  const ConnectionProfile& profile() const;

  // The request URL of a remote path; throws invalidConfiguration when host,
  // port and path form no URL.
  std::string url(const std::string& path, bool isCollection) const;

  // What the answer to a MOVE says: done (201, 204); failed with the status
  // to report (a status outside 200-299, or the first failed inner status of
  // a 207 Multi-Status); or unclear (any other 2xx, a 207 without a failed
  // inner status, no status at all), which only a look at both paths settles.
  struct MoveAnswer {
    enum class Kind { done, failed, unclear };
    Kind kind = Kind::unclear;
    long status = 0;
    bool operator==(const MoveAnswer&) const = default;
  };
  static MoveAnswer readMoveAnswer(long status, std::string_view body);

 private:
  // MOVE from `from` to `to` (collection URLs for a folder), judged by its
  // answer; an unclear answer counts as done only when `from` is gone and
  // `to` stands.
  void move(const std::string& from, const std::string& to, bool isFolder, bool overwrite, std::stop_token stop);

  std::unique_ptr<WebDAVSession> session_;
};

}  // namespace velto
