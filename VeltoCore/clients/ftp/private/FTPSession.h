#pragma once
// The insides of one FTPClient: its profile and password, and the worker
// thread that runs every request on one reused easy handle.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "model/ConnectionProfile.h"

typedef void CURL;
typedef void CURLM;

namespace velto {

struct CertificateCheck;

class FTPSession {
 public:
  FTPSession(ConnectionProfile profile, std::string password, int64_t implicitPort);
  ~FTPSession();
  FTPSession(const FTPSession&) = delete;
  FTPSession& operator=(const FTPSession&) = delete;

  // One reply of one successful request: every server reply line, as text.
  struct Result {
    std::string headers;
  };
  struct TransferContext;

  // Scheme, host and port, e.g. "ftp://[::1]:21".
  std::string baseURL() const;
  // The URL of a remote path, started from the server's root ("/%2F").
  std::string url(const std::string& path, bool isDirectory) const;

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
  // Closes the connections, if the worker ever ran; the worker stays for the next request.
  void disconnect() noexcept;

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
