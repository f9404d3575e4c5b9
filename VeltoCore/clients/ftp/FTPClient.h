#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

typedef void CURL;
typedef void CURLM;

namespace velto {

struct CertificateCheck;

// The client for FTP and FTPS servers, on libcurl's easy interface. Every
// request of one client runs on that client's own worker thread with one
// reused easy handle, so one client uses one control connection at a time.
class FTPClient final : public FileSystemClient {
 public:
  // The port on which an FTPS server speaks TLS from the first byte.
  static constexpr int64_t implicitTLSPort = 990;

  FTPClient(ConnectionProfile profile, std::string password);
  // `implicitPort` stands in for 990 as the port that means implicit TLS.
  FTPClient(ConnectionProfile profile, std::string password, int64_t implicitPort);
  ~FTPClient() override;
  FTPClient(const FTPClient&) = delete;
  FTPClient& operator=(const FTPClient&) = delete;

  bool supportsConcurrentOperations() const override { return false; }
  bool resumesDownloads() const override { return true; }
  bool resumesUploads() const override { return true; }
  bool uploadsAppendOnly() const override { return true; }

  std::string connect(std::stop_token stop = {}) override;
  void disconnect() noexcept override;
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override;
  void createDirectory(const std::string& path, std::stop_token stop = {}) override;
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override;
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop = {}) override;

  const ConnectionProfile& profile() const { return profile_; }
  // Scheme, host and port, e.g. "ftp://[::1]:21".
  std::string baseURL() const;
  // The URL of a remote path, started from the server's root ("/%2F").
  std::string url(const std::string& path, bool isDirectory) const;

  // One reply of one successful request: every server reply line, as text.
  struct Result {
    std::string headers;
  };
  struct TransferContext;

 private:
  using Configure = std::function<void(CURL*)>;
  Result perform(const std::string& url, const std::vector<std::string>& quote,
                 const std::shared_ptr<TransferContext>& context, const Configure& configure,
                 const std::stop_token& stop);
  Result runRequest(const std::string& url, const std::vector<std::string>& quote, TransferContext& context,
                    const Configure& configure);
  // One run of the request on the handle; the library's result code.
  int attempt(const std::string& url, const std::vector<std::string>& quote, TransferContext& context,
              const Configure& configure);
  // The result of a request, or its failure as an exception naming the context's item.
  Result finish(int code, TransferContext& context);
  std::string fetchListing(const std::string& folder, const std::string& command, const std::stop_token& stop);
  // Failures of the commands name `item`.
  void sendCommands(const std::vector<std::string>& commands, const std::string& item, const std::stop_token& stop);
  bool usesImplicitTLS() const;

  // Runs one job on the worker thread and waits for it.
  void submit(std::function<void()> job);
  void workerLoop();
  // Closes the connections and releases the handles (worker thread only).
  void releaseHandle();

  ConnectionProfile profile_;
  std::string password_;
  int64_t implicitPort_;
  std::atomic<bool> mlsdUnsupported_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;

  // Touched only on the worker thread.
  std::unique_ptr<CURL, void (*)(CURL*)> handle_;
  // Runs the transfers of handle_ and keeps its connections between requests.
  std::unique_ptr<CURLM, int (*)(CURLM*)> multi_;
  std::unique_ptr<CertificateCheck> certificate_;
  // Whether the handle keeps a control connection from an earlier request that is in step.
  bool connectionKept_ = false;
};

}  // namespace velto
