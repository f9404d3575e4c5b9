#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

namespace velto {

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
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  // Asks for the bytes from `offset` on; a 206 answer is appended, any other
  // 2xx answer (the whole file) replaces the local file.
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  using FileSystemClient::upload;

  const ConnectionProfile& profile() const { return profile_; }

  // The request URL of a remote path; throws invalidConfiguration when host,
  // port and path form no URL.
  std::string url(const std::string& path, bool isCollection) const;

  struct Handle;
  struct Exchange;

 private:
  std::unique_ptr<Handle> takeHandle();
  void returnHandle(std::unique_ptr<Handle> handle);
  // Runs one request to its end; throws the translated transport failure.
  void perform(Exchange& exchange, const std::stop_token& stop);
  std::vector<FileItem> propfind(const std::string& path, const char* depth, const std::stop_token& stop);
  void simpleRequest(const char* method, const std::string& url, const std::string& pathForStatus,
                     const std::vector<std::string>& headers, const std::stop_token& stop);
  // A GET whose 2xx body goes to `file` (created only once a 2xx answer
  // arrives); returns the status and the first offset of a Content-Range.
  struct GetResult {
    long status = 0;
    int64_t rangeStart = -1;
    bool fileCreated = false;
  };
  GetResult getToFile(const std::string& path, const std::filesystem::path& file, int fileMode, int64_t offset,
                      const ProgressObserver& progress, const std::stop_token& stop);

  ConnectionProfile profile_;
  std::string password_;
  std::atomic<bool> disconnected_{false};
  // Once the server asked for Basic, later requests offer it up front
  // instead of sending each request twice.
  std::atomic<bool> basicKnown_{false};
  std::mutex poolLock_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace velto
