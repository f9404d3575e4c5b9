#pragma once
// Internal to the WebDAV client: its server and credentials, the pool of curl
// handles that keeps connections alive between requests, and the requests.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

namespace velto {

class WebDAVSession {
 public:
  struct Handle;
  struct Exchange;

  WebDAVSession(ConnectionProfile profile, std::string password);
  ~WebDAVSession();
  WebDAVSession(const WebDAVSession&) = delete;
  WebDAVSession& operator=(const WebDAVSession&) = delete;

  const ConnectionProfile& profile() const { return profile_; }

  // The request URL of a remote path; throws invalidConfiguration when host,
  // port and path form no URL.
  std::string url(const std::string& path, bool isCollection) const;

  // Aborts running requests and drops the kept connections; later requests
  // fail with CancellationError.
  void disconnect() noexcept;
  // Runs one request to its end; throws the translated transport failure.
  void perform(Exchange& exchange, const std::stop_token& stop);
  // `asFolder` asks in the collection form (a "/" at the end), which a file
  // doesn't answer to on some servers.
  std::vector<FileItem> propfind(const std::string& path, const char* depth, const std::stop_token& stop,
                                 bool asFolder = true);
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

 private:
  std::unique_ptr<Handle> takeHandle();
  void returnHandle(std::unique_ptr<Handle> handle);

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
