#include "clients/webdav/WebDAVClient.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "WebDAVErrors.h"
#include "WebDAVExchange.h"
#include "WebDAVSession.h"
#include "clients/curl/CurlCommon.h"
#include "clients/webdav/WebDAVParser.h"
#include "model/RemotePath.h"

namespace velto {

namespace {

constexpr char propfindBody[] =
    "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/>"
    "<D:getlastmodified/><D:creationdate/></D:prop></D:propfind>";

constexpr long idleTimeoutSeconds = 60;     // the longest wait between two pieces of data
constexpr long requestLifeSeconds = 86400;  // the longest life of one request
// Enough of a MOVE's 207 body to find its failed statuses; a longer one is read as far as it goes.
constexpr size_t moveBodyLimit = 1 << 20;

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

size_t onHeader(char* data, size_t size, size_t count, void* arg) {
  auto& ex = *static_cast<WebDAVSession::Exchange*>(arg);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new answer (after a 100 or a 401 challenge) starts afresh.
    ex.rangeStart = -1;
    ex.status = 0;
    size_t at = line.find(' ');
    for (size_t i = at == std::string_view::npos ? line.size() : at + 1;
         i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && ex.status < 1000; ++i)
      ex.status = ex.status * 10 + (line[i] - '0');
    return line.size();
  }
  constexpr std::string_view name = "content-range:";
  if (line.size() > name.size()) {
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
    if (same) {
      auto value = line.substr(name.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      if (value.substr(0, 6) == "bytes ") {
        value.remove_prefix(6);
        int64_t start = 0;
        size_t i = 0;
        for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])) && start < (int64_t{1} << 58);
             ++i)
          start = start * 10 + (value[i] - '0');
        if (i > 0 && i < value.size() && value[i] == '-') ex.rangeStart = start;
      }
    }
  }
  return line.size();
}

bool isAbandoned(const WebDAVSession::Exchange& ex) {
  return (ex.stop && ex.stop->stop_requested()) || (ex.disconnected && ex.disconnected->load());
}

size_t onBody(char* data, size_t size, size_t count, void* arg) {
  auto& ex = *static_cast<WebDAVSession::Exchange*>(arg);
  size_t length = size * count;
  // Data keeps coming on a fast link; stop at the next piece, not at the next
  // progress tick.
  if (isAbandoned(ex)) return CURL_WRITEFUNC_ERROR;
  if (ex.status < 200 || ex.status > 299 || !ex.sink) return length;
  try {
    ex.sink(data, length);
  } catch (...) {
    ex.failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int onProgress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& ex = *static_cast<WebDAVSession::Exchange*>(arg);
  if (isAbandoned(ex)) return 1;
  if (ex.uploadProgress && uploaded != ex.lastUploadReport && uploaded > 0) {
    ex.lastUploadReport = uploaded;
    try {
      report(*ex.uploadProgress, uploaded);
    } catch (...) {
      ex.failure = std::current_exception();
      return 1;
    }
  }
  return 0;
}

size_t onRead(char* buffer, size_t size, size_t count, void* arg) {
  auto& ex = *static_cast<WebDAVSession::Exchange*>(arg);
  if (isAbandoned(ex)) return CURL_READFUNC_ABORT;
  for (;;) {
    ssize_t n = ::read(ex.uploadFd, buffer, size * count);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    ex.failure = std::make_exception_ptr(FileError(errno, {}));
    return CURL_READFUNC_ABORT;
  }
}

int onSeek(void* arg, curl_off_t offset, int origin) {
  auto& ex = *static_cast<WebDAVSession::Exchange*>(arg);
  return ::lseek(ex.uploadFd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

bool isUsableHost(std::string_view host) {
  if (host.empty()) return false;
  for (char ch : host) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F || std::strchr("/?#@[]\\%\"<>^`{|}", c)) return false;
  }
  return true;
}

bool isIPv6Literal(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return false;
  for (char c : host)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return true;
}

}  // namespace

WebDAVSession::WebDAVSession(ConnectionProfile profile, std::string password)
    : profile_(std::move(profile)), password_(std::move(password)) {}

WebDAVSession::~WebDAVSession() = default;

WebDAVClient::WebDAVClient(ConnectionProfile profile, std::string password)
    : session_(std::make_unique<WebDAVSession>(std::move(profile), std::move(password))) {
  CurlCommon::initialiseOnce();
}

WebDAVClient::~WebDAVClient() = default;

const ConnectionProfile& WebDAVClient::profile() const { return session_->profile(); }

std::string WebDAVClient::url(const std::string& path, bool isCollection) const {
  return session_->url(path, isCollection);
}

std::string WebDAVSession::url(const std::string& path, bool isCollection) const {
  static const char* invalid = "That server address isn't valid.";
  const std::string& host = profile_.host;
  if (!isValidPort(profile_.port)) throw VeltoError::invalidConfiguration(invalid);
  std::string authority;
  if (isIPv6Literal(host))
    authority = "[" + host + "]";
  else if (isUsableHost(host))
    authority = host;
  else
    throw VeltoError::invalidConfiguration(invalid);
  std::string normalized = RemotePath::normalize(path);
  if (isCollection && normalized.back() != '/') normalized += '/';
  std::string text = std::string(profile_.protocolType == ProtocolType::webdavs ? "https" : "http") + "://" +
                     authority + ":" + std::to_string(profile_.port) +
                     CurlCommon::percentEncode(normalized, "-._~!$&'()*+,;=:@/");
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    throw VeltoError::invalidConfiguration(invalid);
  return text;
}

std::unique_ptr<WebDAVSession::Handle> WebDAVSession::takeHandle() {
  {
    std::lock_guard lock(poolLock_);
    if (!idle_.empty()) {
      auto handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  auto handle = std::make_unique<Handle>();
  handle->easy.reset(curl_easy_init());
  if (!handle->easy) throw TransportError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
  if (profile_.hasPinnedCertificate()) handle->certificate.pin = profile_.trustedCertificate;
  return handle;
}

void WebDAVSession::returnHandle(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(poolLock_);
  // After disconnect() the handle, and the connection it keeps, just go.
  if (!disconnected_) idle_.push_back(std::move(handle));
}

void WebDAVClient::disconnect() noexcept { session_->disconnect(); }

void WebDAVSession::disconnect() noexcept {
  disconnected_ = true;
  std::vector<std::unique_ptr<Handle>> dropped;
  {
    std::lock_guard lock(poolLock_);
    dropped.swap(idle_);
  }
}

void WebDAVSession::perform(Exchange& ex, const std::stop_token& stop) {
  if (disconnected_) throw CancellationError();
  throwIfCancelled(stop);
  auto handle = takeHandle();
  CURL* h = handle->easy.get();
  curl_easy_reset(h);
  handle->errorBuffer[0] = '\0';
  handle->certificate.reset();
  ex.stop = &stop;
  ex.disconnected = &disconnected_;

  CurlCommon::Slist headers;
  for (const auto& header : ex.headers) CurlCommon::append(headers, header);

  curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 even where TLS could negotiate HTTP/2: libcurl 7.88 turns some HTTP/2 error answers
  // into a stream error that hides their status (a missing folder would not be "not found").
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle->errorBuffer);
  // Redirects are not followed: they would carry the request, and perhaps the
  // credentials, somewhere the user did not choose.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPAUTH, basicKnown_ ? CURLAUTH_BASIC : (CURLAUTH_BASIC | CURLAUTH_DIGEST));
  curl_easy_setopt(h, CURLOPT_USERNAME, profile_.username.c_str());
  curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, idleTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idleTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, requestLifeSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
  CurlCommon::setUpTls(h, handle->certificate);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  if (ex.uploadFd >= 0) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.uploadSize));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &ex);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, onSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
  } else if (ex.hasBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, ex.body.data());
  }
  if (std::strcmp(ex.method, "GET") != 0 && std::strcmp(ex.method, "PUT") != 0)
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.status = status;
  long offered = 0;
  curl_easy_getinfo(h, CURLINFO_HTTPAUTH_AVAIL, &offered);
  if (rc == CURLE_OK && offered == static_cast<long>(CURLAUTH_BASIC) && status != 401) basicKnown_ = true;
  std::string detail = handle->errorBuffer[0] ? handle->errorBuffer : curl_easy_strerror(rc);
  std::string fingerprint = handle->certificate.presented;
  // The handle must not point at this exchange or its header list any more.
  curl_easy_reset(h);
  returnHandle(std::move(handle));

  if (rc == CURLE_OK) return;
  if (ex.failure) std::rethrow_exception(ex.failure);
  // A stream that failed after a complete error status: the status says what went wrong.
  if ((rc == CURLE_HTTP2_STREAM || rc == CURLE_HTTP2) && status >= 400) return;
  if (stop.stop_requested() || disconnected_) throw CancellationError();
  WebDAVErrors::throwTransportFailure(rc, detail, profile_.host, fingerprint);
}

std::vector<FileItem> WebDAVSession::propfind(const std::string& path, const char* depth, const std::stop_token& stop,
                                              bool asFolder) {
  Exchange ex;
  ex.method = "PROPFIND";
  ex.url = url(path, asFolder);
  ex.headers = {std::string("Depth: ") + depth, "Content-Type: application/xml"};
  ex.body = std::string_view(propfindBody, sizeof(propfindBody) - 1);
  ex.hasBody = true;
  WebDAVParser parser;
  ex.sink = [&parser](const char* data, size_t size) { parser.feed(data, size); };
  perform(ex, stop);
  WebDAVErrors::checkStatus(ex.status, path);
  return parser.finish();
}

void WebDAVSession::simpleRequest(const char* method, const std::string& requestUrl, const std::string& pathForStatus,
                                  const std::vector<std::string>& headers, const std::stop_token& stop) {
  Exchange ex;
  ex.method = method;
  ex.url = requestUrl;
  ex.headers = headers;
  perform(ex, stop);
  WebDAVErrors::checkStatus(ex.status, pathForStatus);
}

std::string WebDAVClient::connect(std::stop_token stop) {
  std::string start = RemotePath::normalize(profile().path);
  session_->propfind(start, "0", stop);
  return start;
}

std::vector<FileItem> WebDAVClient::list(const std::string& path, std::stop_token stop) {
  std::string folder = RemotePath::normalize(path);
  auto items = session_->propfind(folder, "1", stop);
  std::vector<FileItem> children;
  children.reserve(items.size());
  for (auto& item : items) {
    // Only the folder's direct children: not the folder itself, nothing an
    // href names elsewhere, no name that could reach outside the folder.
    if (item.path == folder || RemotePath::parent(item.path) != folder || !isAcceptableListingName(item.name)) continue;
    children.push_back(std::move(item));
  }
  return children;
}

void WebDAVClient::createDirectory(const std::string& path, std::stop_token stop) {
  // The collection form: some servers (nginx) refuse MKCOL of a path without the final "/".
  session_->simpleRequest("MKCOL", url(path, true), path, {}, stop);
}

void WebDAVClient::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) {
  session_->simpleRequest("DELETE", url(path, isDirectory), path, {}, stop);
}

void WebDAVClient::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  // A folder moves in the collection form ("/" at the end of both URLs): some servers (nginx)
  // refuse a folder's MOVE without it. The caller does not say what the item is, so look.
  bool isFolder = false;
  std::string source = RemotePath::normalize(from);
  if (source != "/") {
    try {
      auto siblings = list(RemotePath::parent(source), stop);
      std::string name = RemotePath::name(source);
      isFolder = std::any_of(siblings.begin(), siblings.end(),
                             [&name](const FileItem& item) { return item.name == name && item.isDirectory; });
    } catch (const VeltoError& error) {
      // A missing parent is left for the MOVE to report.
      if (error.kind() != VeltoError::Kind::notFound) throw;
    }
  }
  if (isFolder) {
    // In the collection form an existing file as the target is no "412" but a 404 or 409 that
    // would blame the source: say what is in the way.
    std::string target = RemotePath::normalize(to);
    try {
      auto there = list(RemotePath::parent(target), stop);
      std::string name = RemotePath::name(target);
      if (std::any_of(there.begin(), there.end(), [&name](const FileItem& item) { return item.name == name; }))
        throw VeltoError::server(itemExistsMessage(to));
    } catch (const VeltoError& error) {
      if (error.kind() != VeltoError::Kind::notFound) throw;
    }
  }
  move(from, to, isFolder, false, stop);
}

std::optional<FileItem> WebDAVClient::item(const std::string& path, std::stop_token stop) {
  std::string item = RemotePath::normalize(path);
  std::vector<FileItem> items;
  try {
    items = session_->propfind(item, "0", stop, false);
  } catch (const VeltoError& error) {
    if (error.kind() == VeltoError::Kind::notFound) return std::nullopt;
    if (error.kind() != VeltoError::Kind::server) throw;
    // A folder asked for without its "/" may be answered with a redirect:
    // its parent's listing tells.
    return FileSystemClient::item(path, stop);
  }
  for (auto& found : items)
    if (found.path == item && isAcceptableListingName(found.name)) return std::move(found);
  // An answer about some other resource: the folder's listing tells.
  return FileSystemClient::item(path, stop);
}

std::optional<ItemFacts> WebDAVClient::facts(const std::string& path, std::stop_token stop) {
  auto found = item(path, stop);
  if (!found) return std::nullopt;
  ItemFacts facts;
  facts.kind = found->isSymlink     ? ItemFacts::Kind::link
               : found->isDirectory ? ItemFacts::Kind::directory
                                    : ItemFacts::Kind::file;
  facts.size = found->size;
  if (found->permissions) facts.mode = permissionBits(*found->permissions);
  return facts;
}

bool WebDAVClient::replace(const std::string& from, const std::string& to, std::stop_token stop) {
  move(from, to, false, true, stop);
  return true;
}

WebDAVClient::MoveAnswer WebDAVClient::readMoveAnswer(long status, std::string_view body) {
  using Kind = MoveAnswer::Kind;
  if (status == 201 || status == 204) return {Kind::done, status};
  if (status != 0 && (status < 200 || status > 299)) return {Kind::failed, status};
  // A 207 lists the items the MOVE could not move, each with its own status.
  if (status == 207)
    for (long inner : WebDAVParser::statusesIn(body))
      if (inner < 200 || inner > 299) return {Kind::failed, inner};
  return {Kind::unclear, status};
}

void WebDAVClient::move(const std::string& from, const std::string& to, bool isFolder, bool overwrite,
                        std::stop_token stop) {
  WebDAVSession::Exchange ex;
  ex.method = "MOVE";
  ex.url = url(from, isFolder);
  ex.headers = {"Destination: " + url(to, isFolder), overwrite ? "Overwrite: T" : "Overwrite: F"};
  std::string body;
  ex.sink = [&body](const char* data, size_t size) {
    body.append(data, std::min(size, moveBodyLimit - std::min(moveBodyLimit, body.size())));
  };
  session_->perform(ex, stop);
  auto answer = readMoveAnswer(ex.status, body);
  if (answer.kind == MoveAnswer::Kind::done) return;
  if (answer.kind == MoveAnswer::Kind::failed) return WebDAVErrors::checkStatus(answer.status, from);
  // An answer that says neither: the move happened only if the source is gone and the target is there.
  // Looked up in its folder's listing: a file's URL in the collection form is no file on some servers.
  auto stands = [&](const std::string& path) {
    std::string item = RemotePath::normalize(path);
    try {
      auto siblings = list(RemotePath::parent(item), stop);
      std::string name = RemotePath::name(item);
      return std::any_of(siblings.begin(), siblings.end(), [&name](const FileItem& i) { return i.name == name; });
    } catch (const VeltoError& error) {
      if (error.kind() == VeltoError::Kind::notFound) return false;
      throw;
    }
  };
  if (!stands(from) && stands(to)) return;
  throw VeltoError::server(ex.status ? "The server replied with HTTP " + std::to_string(ex.status) +
                                           " without moving “" + from + "”."
                                     : "The server gave no status and didn't move “" + from + "”.");
}

}  // namespace velto
