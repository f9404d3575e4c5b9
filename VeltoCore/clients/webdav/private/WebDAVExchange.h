#pragma once
// Internal to the WebDAV client: one curl handle with its TLS state, and the
// description and outcome of one HTTP request.
#include <curl/curl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WebDAVSession.h"
#include "clients/CertificateCheck.h"
#include "clients/FileSystemClient.h"

namespace velto {

struct WebDAVSession::Handle {
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  std::unique_ptr<CURL, EasyDeleter> easy;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // The pin, and what the server last presented through this handle.
  CertificateCheck certificate;
};

struct WebDAVSession::Exchange {
  const char* method = "GET";
  std::string url;
  std::vector<std::string> headers;
  // A request body held in memory (PROPFIND) ...
  std::string_view body;
  bool hasBody = false;
  // ... or streamed from a file (PUT).
  int uploadFd = -1;
  int64_t uploadSize = 0;
  // Receives the body of a 2xx answer; the bodies of other answers are
  // dropped. May throw: the request is then aborted and the error rethrown.
  std::function<void(const char*, size_t)> sink;
  // Upload progress, as bytes sent.
  const ProgressObserver* uploadProgress = nullptr;

  // Outcome.
  long status = 0;
  int64_t rangeStart = -1;
  int64_t lastUploadReport = -1;
  std::exception_ptr failure;
  const std::stop_token* stop = nullptr;
  const std::atomic<bool>* disconnected = nullptr;
};

}  // namespace velto
