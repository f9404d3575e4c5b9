#include "clients/ftp/FTPClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <future>

#include "FTPErrors.h"
#include "FTPSession.h"
#include "FTPText.h"
#include "clients/CertificateCheck.h"
#include "clients/curl/CurlCommon.h"
#include "clients/ftp/FTPListingParser.h"
#include "model/ProtocolType.h"
#include "model/RemotePath.h"
#include "shim/CurlShim.h"

namespace velto {

namespace {

// Sent as the password of anonymous logins, where servers expect an address-like text.
constexpr const char* anonymousPassword = "velto@ftp";

constexpr long connectTimeout = 20;
constexpr long serverResponseTimeout = 30;
constexpr long lowSpeedLimit = 1;
constexpr long lowSpeedTime = 60;
// The library's default receive buffer (16 KiB) made large downloads about
// half as fast as with the curl tool's 100 KiB; 512 KiB needs a fifth of the
// receive calls and wake-ups again and made a large download over loopback
// about a tenth faster still (larger sizes gained nothing more).
constexpr long downloadBufferSize = 512 * 1024;

// Where downloaded bytes go and uploaded bytes come from.
class DataEndpoint {
 public:
  virtual ~DataEndpoint() = default;
  virtual size_t write(const char* bytes, size_t count) = 0;
  virtual size_t read(char* buffer, size_t capacity) = 0;
};

class ByteCollector final : public DataEndpoint {
 public:
  size_t write(const char* bytes, size_t count) override {
    data.append(bytes, count);
    return count;
  }
  size_t read(char*, size_t) override { return 0; }
  std::string data;
};

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// fopen's "wb" without its truncation.
FILE* openForWriting(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

// A stream the operation opened and closes; the sink never closes it. A
// failing local file is a FileError with its path (a full disk, say), not
// whatever the server said last; a read error is not the end of the file.
class FileSink final : public DataEndpoint {
 public:
  // emptyOnFirstWrite: the file's old bytes go only once the server sends
  // the new ones, so a refused download leaves the user's file as it was.
  FileSink(FILE* file, std::filesystem::path path, bool emptyOnFirstWrite = false)
      : file_(file), path_(std::move(path)), emptyPending_(emptyOnFirstWrite) {}
  // A sink for a file that doesn't exist yet: it is made only once the
  // server sends bytes (or the download ends well), so that a refused
  // download leaves no file behind. The sink owns it until takeFile().
  explicit FileSink(std::filesystem::path path) : file_(nullptr), path_(std::move(path)), emptyPending_(true) {}
  size_t write(const char* bytes, size_t count) override {
    emptyIfPending();
    errno = 0;
    size_t written = fwrite(bytes, 1, count, file_);
    if (written < count) throw FileError(errno ? errno : EIO, path_);
    return written;
  }
  size_t read(char* buffer, size_t capacity) override {
    errno = 0;
    size_t got = fread(buffer, 1, capacity, file_);
    if (got == 0 && ferror(file_)) throw FileError(errno ? errno : EIO, path_);
    return got;
  }
  void emptyIfPending() {
    if (!emptyPending_) return;
    if (!file_) {
      created_.reset(openForWriting(path_));
      if (!created_) throw FileError(errno, path_);
      file_ = created_.get();
    }
    // A file that is empty already (a fresh partial file, always) is left
    // alone: ext4 takes any truncation to zero for a file being rewritten in
    // place and writes the whole file out when it is closed, which made
    // closing a 256 MiB download take a quarter of a second and every small
    // download wait for its own disk write.
    struct stat attributes {};
    if (::fstat(fileno(file_), &attributes) != 0) throw FileError(errno, path_);
    if ((!S_ISREG(attributes.st_mode) || attributes.st_size != 0) && ::ftruncate(fileno(file_), 0) != 0)
      throw FileError(errno, path_);
    emptyPending_ = false;
  }
  // The file the sink made, for the caller to close.
  FILE* takeFile() { return created_.release(); }

 private:
  FILE* file_;
  std::filesystem::path path_;
  bool emptyPending_;
  UniqueFile created_;
};

bool hasRefusalCode(const std::string& message) {
  for (const char* code : {"[500]", "[502]", "[504]", "[501]", "[202]"}) {
    std::string_view suffix(code);
    if (message.size() >= suffix.size() && message.compare(message.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  }
  return false;
}

// Names reach the server inside command lines: a line break would end the
// command early and a NUL would cut the path short, so both are refused
// before anything is sent.
void checkPath(const std::string& path) {
  if (FTPText::containsLineBreak(path)) throw VeltoError::invalidConfiguration("File names can't contain line breaks.");
  if (path.find('\0') != std::string::npos)
    throw VeltoError::invalidConfiguration("File names can't contain NUL characters.");
}

// Runs one transfer to its end, like curl_easy_perform. libcurl 7.88's own
// wait loop sometimes sleeps in poll() although its state machine could go
// on: up to 1 s before it connects a passive data connection, and 200 ms
// (its connect timer) during the TLS handshake of one. With many small files
// that dominated the run time. Here the wait is capped: 1 ms after activity,
// doubling while nothing happens, up to 50 ms.
CURLcode runTransfer(CURLM* multi, CURL* handle) {
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  int running = 1;
  int wait = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (!running) break;
    long timeout = -1;
    curl_multi_timeout(multi, &timeout);
    if (timeout < 0 || timeout > wait) timeout = wait;
    int events = 0;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(timeout), &events);
    wait = events > 0 ? 1 : std::min(wait * 2, 50);
  }
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued))
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
  curl_multi_remove_handle(multi, handle);
  return result;
}

}  // namespace

// The state of one request, shared by the caller, the worker and the callbacks.
struct FTPSession::TransferContext {
  std::unique_ptr<DataEndpoint> sink;
  std::unique_ptr<DataEndpoint> source;
  std::function<void(int64_t)> progress;
  std::string headers;
  // The path a failure names.
  std::string item;
  std::mutex lock;
  bool cancelled = false;
  // Bytes the sink took, and the largest count passed to `progress`.
  int64_t received = 0;
  int64_t reported = -1;
  // Whether the source gave any bytes to send.
  bool sourceRead = false;
  // A failure inside a callback, rethrown once the library has returned.
  std::exception_ptr callbackError;
};

namespace {

using Context = FTPSession::TransferContext;
using TransferContext = FTPSession::TransferContext;

size_t onHeader(char* line, size_t size, size_t count, void* user) {
  auto* context = static_cast<Context*>(user);
  try {
    context->headers.append(line, size * count);
  } catch (...) {
    context->callbackError = std::current_exception();
    return 0;
  }
  return size * count;
}

bool isCancelled(Context& context) {
  std::lock_guard guard(context.lock);
  return context.cancelled;
}

// Passes a byte count to the caller's progress closure, never a smaller one
// than before; false when the closure failed.
bool reportProgress(Context& context, int64_t bytes) {
  if (!context.progress || bytes < context.reported) return true;
  context.reported = bytes;
  try {
    context.progress(bytes);
  } catch (...) {
    context.callbackError = std::current_exception();
    return false;
  }
  return true;
}

// The library calls the progress callback only between bursts of reads, and
// on a fast link one burst can be the whole file (100 reads). The receive
// callback therefore reports progress and stops a cancelled transfer at the
// next chunk.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* context = static_cast<Context*>(user);
  if (isCancelled(*context)) return 0;
  if (!context->sink) return size * count;
  size_t written = 0;
  try {
    written = context->sink->write(data, size * count);
  } catch (...) {
    context->callbackError = std::current_exception();
    return 0;
  }
  context->received += static_cast<int64_t>(written);
  return reportProgress(*context, context->received) ? written : 0;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* context = static_cast<Context*>(user);
  if (isCancelled(*context)) return CURL_READFUNC_ABORT;
  if (!context->source) return 0;
  try {
    size_t got = context->source->read(buffer, size * count);
    if (got > 0) context->sourceRead = true;
    return got;
  } catch (...) {
    context->callbackError = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* context = static_cast<Context*>(user);
  if (!reportProgress(*context, std::max(downloaded, uploaded))) return 1;
  return isCancelled(*context) ? 1 : 0;
}

}  // namespace

FTPClient::FTPClient(ConnectionProfile profile, std::string password)
    : FTPClient(std::move(profile), std::move(password), implicitTLSPort) {}

FTPClient::FTPClient(ConnectionProfile profile, std::string password, int64_t implicitPort)
    : session_(std::make_unique<FTPSession>(std::move(profile), std::move(password), implicitPort)) {}

FTPClient::~FTPClient() = default;

const ConnectionProfile& FTPClient::profile() const { return session_->profile_; }

std::string FTPClient::baseURL() const { return session_->baseURL(); }

std::string FTPClient::url(const std::string& path, bool isDirectory) const { return session_->url(path, isDirectory); }

FTPSession::FTPSession(ConnectionProfile profile, std::string password, int64_t implicitPort)
    : profile_(std::move(profile)),
      password_(std::move(password)),
      implicitPort_(implicitPort),
      handle_(nullptr, curl_easy_cleanup),
      multi_(nullptr, [](CURLM* multi) { return static_cast<int>(curl_multi_cleanup(multi)); }),
      certificate_(std::make_unique<CertificateCheck>()) {
  if (profile_.hasPinnedCertificate()) certificate_->pin = profile_.trustedCertificate;
  CurlCommon::initialiseOnce();
}

FTPSession::~FTPSession() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// ---------------------------------------------------------------------------------------------- worker

void FTPSession::submit(std::function<void()> job) {
  std::packaged_task<void()> task(std::move(job));
  auto done = task.get_future();
  {
    std::lock_guard guard(mutex_);
    if (!worker_.joinable()) worker_ = std::thread(&FTPSession::workerLoop, this);
    jobs_.push_back([&task] { task(); });
  }
  wake_.notify_one();
  done.get();
}

void FTPSession::workerLoop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(mutex_);
      wake_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  releaseHandle();
}

void FTPSession::releaseHandle() {
  connectionKept_ = false;
  handle_.reset();
  multi_.reset();
}

// ---------------------------------------------------------------------------------------------- requests

bool FTPSession::usesImplicitTLS() const {
  return profile_.protocolType == ProtocolType::ftps && profile_.port == implicitPort_;
}

std::string FTPSession::baseURL() const {
  std::string host = profile_.host.find(':') != std::string::npos ? "[" + profile_.host + "]" : profile_.host;
  return std::string(usesImplicitTLS() ? "ftps" : "ftp") + "://" + host + ":" + std::to_string(profile_.port);
}

std::string FTPSession::url(const std::string& path, bool isDirectory) const {
  std::string joined;
  for (const auto& piece : RemotePath::components(path)) {
    if (!joined.empty()) joined += '/';
    joined += CurlCommon::percentEncode(piece, "@!$&'()*+,-.:=_~");
  }
  if (!joined.empty() && isDirectory) joined += '/';
  return baseURL() + "/%2F" + joined;
}

FTPSession::Result FTPSession::perform(const std::string& url, const std::vector<std::string>& quote,
                                       const std::shared_ptr<TransferContext>& context, const Configure& configure,
                                       const std::stop_token& stop) {
  if (!isValidPort(profile_.port)) throw VeltoError::invalidConfiguration("The port must be between 1 and 65535.");
  std::stop_callback onStop(stop, [context] {
    std::lock_guard guard(context->lock);
    context->cancelled = true;
  });
  Result result;
  submit([&] { result = runRequest(url, quote, *context, configure); });
  return result;
}

namespace {

bool diedBeforeAnswering(FTPSession::TransferContext& context) {
  {
    std::lock_guard guard(context.lock);
    if (context.cancelled) return false;
  }
  if (context.callbackError || context.received > 0 || context.sourceRead) return false;
  auto lines = FTPText::splitLines(FTPText::decodeUTF8(context.headers));
  return lines.empty() || lines.front().rfind("421", 0) == 0;
}

// Failures after which the control connection is known to be in step: the library read the
// server's reply to the very command that failed. After any other failure (a transfer cut
// short, a time-out, a reply that did not fit) a reply may still be on its way, and the next
// command would be answered with it; that connection is closed instead.
bool leavesRepliesInStep(CURLcode code) {
  switch (code) {
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
      return true;
    default:
      return false;
  }
}

}  // namespace

FTPSession::Result FTPSession::runRequest(const std::string& url, const std::vector<std::string>& quote,
                                          TransferContext& context, const Configure& configure) {
  {
    // A request that has not started yet is not started at all.
    std::lock_guard guard(context.lock);
    if (context.cancelled) throw CancellationError();
  }
  bool reusing = connectionKept_;
  auto code = static_cast<CURLcode>(attempt(url, quote, context, configure));
  // Servers close idle control connections (often with "421" first). A request that failed on
  // such a reused connection before the server answered any of its commands, with nothing
  // transferred, did nothing on the server: it runs once more on a fresh connection.
  if (code != CURLE_OK && reusing && handle_ && vt_new_connections(handle_.get()) == 0 &&
      diedBeforeAnswering(context)) {
    releaseHandle();
    context.headers.clear();
    code = static_cast<CURLcode>(attempt(url, quote, context, configure));
  }
  return finish(code, context);
}

int FTPSession::attempt(const std::string& url, const std::vector<std::string>& quote, TransferContext& context,
                        const Configure& configure) {
  if (!handle_) {
    releaseHandle();
    handle_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!handle_ || !multi_) {
      releaseHandle();
      throw VeltoError::connectionFailed("Couldn't start networking.");
    }
  }
  CURL* handle = handle_.get();
  curl_easy_reset(handle);
  certificate_->reset();

  vt_setopt_string(handle, CURLOPT_URL, url.c_str());
  if (profile_.anonymous) {
    vt_setopt_string(handle, CURLOPT_USERNAME, "anonymous");
    vt_setopt_string(handle, CURLOPT_PASSWORD, anonymousPassword);
  } else {
    vt_setopt_string(handle, CURLOPT_USERNAME, profile_.username.c_str());
    vt_setopt_string(handle, CURLOPT_PASSWORD, password_.c_str());
  }
  vt_setopt_long(handle, CURLOPT_NOSIGNAL, 1);
  vt_setopt_long(handle, CURLOPT_CONNECTTIMEOUT, connectTimeout);
  vt_setopt_long(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, serverResponseTimeout);
  vt_setopt_long(handle, CURLOPT_LOW_SPEED_LIMIT, lowSpeedLimit);
  vt_setopt_long(handle, CURLOPT_LOW_SPEED_TIME, lowSpeedTime);
  vt_setopt_long(handle, CURLOPT_TCP_KEEPALIVE, 1);
  vt_setopt_long(handle, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD);
  if (profile_.protocolType == ProtocolType::ftps) {
    vt_setopt_long(handle, CURLOPT_USE_SSL, CURLUSESSL_ALL);
    vt_setopt_long(handle, CURLOPT_FTPSSLAUTH, CURLFTPAUTH_TLS);
    vt_setopt_long(handle, CURLOPT_SSLVERSION,
                   static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    CurlCommon::setUpTls(handle, *certificate_);
  }
  CurlCommon::Slist commands;
  if (!quote.empty()) {
    for (const auto& command : quote) CurlCommon::append(commands, command);
    vt_setopt_slist(handle, CURLOPT_QUOTE, commands.get());
    vt_setopt_long(handle, CURLOPT_NOBODY, 1);
  }
  vt_set_header(handle, onHeader, &context);
  vt_set_write(handle, onWrite, &context);
  vt_set_read(handle, onRead, &context);
  vt_set_progress(handle, onProgress, &context);
  if (configure) configure(handle);

  connectionKept_ = false;
  CURLcode code = runTransfer(multi_.get(), handle);
  if (code == CURLE_OK || leavesRepliesInStep(code)) {
    connectionKept_ = true;
  }
  return code;
}

FTPSession::Result FTPSession::finish(int result, TransferContext& context) {
  auto code = static_cast<CURLcode>(result);
  std::string replies = FTPText::decodeUTF8(context.headers);
  if (code == CURLE_OK) return Result{std::move(replies)};

  long response = handle_ ? vt_response_code(handle_.get()) : 0;
  if (!connectionKept_) releaseHandle();
  bool cancelled;
  {
    std::lock_guard guard(context.lock);
    cancelled = context.cancelled;
  }
  if (cancelled) throw CancellationError();
  if (context.callbackError) std::rethrow_exception(context.callbackError);
  if (code == CURLE_ABORTED_BY_CALLBACK) throw CancellationError();
  FTPErrors::throwFailure({code, response, std::move(replies), context.item, profile_.host, certificate_->presented,
                           certificate_->rejected});
}

std::string FTPSession::fetchListing(const std::string& folder, const std::string& command,
                                     const std::stop_token& stop) {
  auto context = std::make_shared<TransferContext>();
  context->item = folder;
  auto collector = std::make_unique<ByteCollector>();
  auto* bytes = collector.get();
  context->sink = std::move(collector);
  perform(
      url(folder, true), {}, context,
      [&command](CURL* handle) { vt_setopt_string(handle, CURLOPT_CUSTOMREQUEST, command.c_str()); }, stop);
  return FTPText::decodeUTF8(bytes->data);
}

void FTPSession::sendCommands(const std::vector<std::string>& commands, const std::string& item,
                              const std::stop_token& stop) {
  auto context = std::make_shared<TransferContext>();
  context->item = item;
  perform(baseURL() + "/", commands, context, nullptr, stop);
}

void FTPSession::disconnect() noexcept {
  {
    std::lock_guard guard(mutex_);
    if (!worker_.joinable()) return;
  }
  try {
    submit([this] { releaseHandle(); });
  } catch (...) {
    // Nothing to report: the handle is gone or was never there.
  }
}

// ---------------------------------------------------------------------------------------------- operations

std::string FTPClient::connect(std::stop_token stop) {
  auto context = std::make_shared<TransferContext>();
  context->item = "/";
  auto result = session_->perform(baseURL() + "/", {}, context, nullptr, stop);
  if (!session_->profile_.path.empty()) return RemotePath::normalize(session_->profile_.path);
  for (const auto& line : FTPText::splitLines(result.headers)) {
    if (line.rfind("257", 0) != 0) continue;
    size_t open = line.find('"');
    size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close != std::string::npos) return line.substr(open + 1, close - open - 1);
  }
  return "/";
}

void FTPClient::disconnect() noexcept { session_->disconnect(); }

std::vector<FileItem> FTPClient::list(const std::string& path, std::stop_token stop) {
  checkPath(path);
  std::string folder = RemotePath::normalize(path);
  std::vector<FileItem> items;
  bool listed = false;
  if (!session_->mlsdUnsupported_.load()) {
    try {
      items = FTPListingParser::parseMLSD(session_->fetchListing(folder, "MLSD", stop), folder);
      listed = true;
    } catch (const VeltoError& error) {
      if (error.kind() != VeltoError::Kind::server || !hasRefusalCode(error.text())) throw;
      session_->mlsdUnsupported_.store(true);
    }
  }
  if (!listed)
    items = FTPListingParser::parseLIST(session_->fetchListing(folder, "LIST -a", stop), folder, Date::now());
  std::erase_if(items, [](const FileItem& item) { return !isAcceptableListingName(item.name); });
  describeLinkTargets(items, stop);
  return items;
}

// A listing gives a link's own size (the length of its text) and date: a
// link that leads to a file is sized and dated by that file, as everything
// read or written through it sees it, and one that leads to a folder is a
// folder; it stays marked as a link. One request asks about every link of
// the folder; where the server can't tell (a link that leads nowhere), the
// link has no size and keeps its own date.
void FTPClient::describeLinkTargets(std::vector<FileItem>& items, const std::stop_token& stop) {
  std::vector<FileItem*> links;
  std::vector<std::string> paths;
  for (auto& item : items) {
    if (!item.isSymlink) continue;
    links.push_back(&item);
    paths.push_back(item.path);
  }
  if (links.empty()) return;
  for (FileItem* link : links) link->size = 0;
  std::string replies;
  try {
    auto context = std::make_shared<TransferContext>();
    context->item = RemotePath::parent(links.front()->path);
    // The row sets the binary type: files go in binary anyway, and a listing
    // reads alike in either type.
    replies =
        session_->perform(baseURL() + "/", FTPListingParser::linkTargetCommands(paths), context, nullptr, stop).headers;
  } catch (const VeltoError&) {
    return;  // the listing stands; what the links lead to stays unknown
  }
  auto targets = FTPListingParser::parseLinkTargets(replies, links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    if (!targets[i]) continue;
    links[i]->isDirectory = targets[i]->isDirectory;
    links[i]->size = targets[i]->size;
    if (targets[i]->modified) links[i]->modified = targets[i]->modified;
  }
}

void FTPClient::createDirectory(const std::string& path, std::stop_token stop) {
  checkPath(path);
  std::string folder = RemotePath::normalize(path);
  session_->sendCommands({"MKD " + folder}, folder, stop);
}

void FTPClient::deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) {
  checkPath(path);
  std::string item = RemotePath::normalize(path);
  session_->sendCommands({std::string(isDirectory ? "RMD" : "DELE") + " " + item}, item, stop);
}

void FTPClient::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  checkPath(from);
  checkPath(to);
  std::string target = RemotePath::normalize(to);
  // Most servers replace an existing target on RNTO: look first, so that a rename never destroys
  // another item. A missing parent folder is left for the server to refuse.
  std::vector<FileItem> siblings;
  try {
    siblings = list(RemotePath::parent(target), stop);
  } catch (const VeltoError& error) {
    if (error.kind() != VeltoError::Kind::notFound) throw;
  }
  std::string name = RemotePath::name(target);
  if (std::any_of(siblings.begin(), siblings.end(), [&name](const FileItem& item) { return item.name == name; }))
    throw VeltoError::server(itemExistsMessage(to));
  std::string source = RemotePath::normalize(from);
  session_->sendCommands({"RNFR " + source, "RNTO " + target}, source, stop);
}

bool FTPClient::replace(const std::string& from, const std::string& to, std::stop_token stop) {
  checkPath(from);
  checkPath(to);
  std::string source = RemotePath::normalize(from);
  session_->sendCommands({"RNFR " + source, "RNTO " + RemotePath::normalize(to)}, source, stop);
  return true;
}

bool FTPClient::setPermissions(const std::string& path, uint32_t mode, std::stop_token stop) {
  checkPath(path);
  std::string item = RemotePath::normalize(path);
  char bits[8];
  std::snprintf(bits, sizeof bits, "%o", mode & 07777);
  session_->sendCommands({"SITE CHMOD " + std::string(bits) + " " + item}, item, stop);
  return true;
}

std::optional<std::string> FTPClient::linkTarget(const std::string& path, std::stop_token stop) {
  checkPath(path);
  std::string current = RemotePath::normalize(path);
  constexpr int maxLinks = 8;
  for (int followed = 0; followed <= maxLinks; ++followed) {
    std::string folder = RemotePath::parent(current);
    std::string name = RemotePath::name(current);
    std::string text;
    try {
      text = session_->fetchListing(folder, "LIST -a", stop);
    } catch (const VeltoError&) {
      return std::nullopt;
    }
    auto targets = FTPListingParser::linkTargetsInLIST(text, Date::now());
    auto link = targets.find(name);
    if (link == targets.end()) {
      // The end of the chain: a file its folder lists.
      for (const auto& item : FTPListingParser::parseLIST(text, folder, Date::now()))
        if (item.name == name) return item.isDirectory || item.isSymlink ? std::nullopt : std::optional(current);
      return std::nullopt;
    }
    const std::string& to = link->second;
    auto steps = RemotePath::components(to);
    if (std::find(steps.begin(), steps.end(), "..") != steps.end() || to.find('\0') != std::string::npos)
      return std::nullopt;
    current = RemotePath::normalize(to.starts_with('/') ? to : RemotePath::join(folder, to));
  }
  return std::nullopt;
}

bool FTPClient::setModified(const std::string& path, int64_t unixSeconds, std::stop_token stop) {
  checkPath(path);
  time_t seconds = static_cast<time_t>(unixSeconds);
  std::tm utc{};
  if (!gmtime_r(&seconds, &utc)) return false;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
  std::string item = RemotePath::normalize(path);
  session_->sendCommands({"MFMT " + std::string(stamp) + " " + item}, item, stop);
  return true;
}

std::optional<FileItem> FTPClient::item(const std::string& path, std::stop_token stop) {
  checkPath(path);
  std::string item = RemotePath::normalize(path);
  if (!session_->mlsdUnsupported_.load()) {
    try {
      auto context = std::make_shared<TransferContext>();
      context->item = item;
      auto result = session_->perform(baseURL() + "/", {"MLST " + item}, context, nullptr, stop);
      // A link is listed by what it leads to (list()), which MLST doesn't tell.
      if (auto found = FTPListingParser::parseMLST(result.headers, item);
          found && !found->isSymlink && isAcceptableListingName(found->name))
        return found;
    } catch (const VeltoError& error) {
      // A missing item, or a server without MLST: the folder's listing tells.
      if (error.kind() == VeltoError::Kind::connectionFailed) throw;
    }
  }
  return FileSystemClient::item(path, stop);
}

std::optional<ItemFacts> FTPClient::facts(const std::string& path, std::stop_token stop) {
  checkPath(path);
  std::string item = RemotePath::normalize(path);
  auto all =
      FTPListingParser::factsInLIST(session_->fetchListing(RemotePath::parent(item), "LIST -a", stop), Date::now());
  auto found = all.find(RemotePath::name(item));
  // A line this parser can't read (a DOS listing) tells nothing: the folder's
  // own listing says whether the item is there.
  if (found == all.end()) return FileSystemClient::facts(path, stop);
  return found->second;
}

void FTPClient::download(const std::string& path, const std::filesystem::path& destination,
                         const ProgressObserver& progress, std::stop_token stop) {
  download(path, destination, 0, progress, stop);
}

void FTPClient::download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                         const ProgressObserver& progress, std::stop_token stop) {
  checkPath(path);
  // An existing file is opened without truncating: it is emptied only when
  // the server's bytes arrive. A missing one is made only then, so a refused
  // download leaves nothing behind; whether it can be made is checked first.
  UniqueFile file;
  if (offset > 0) {
    file.reset(fopen(destination.c_str(), "ab"));
    if (!file) throw VeltoError::permissionDenied(destination.string());
  } else if (int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    file.reset(::fdopen(fd, "wb"));
    if (!file) {
      ::close(fd);
      throw VeltoError::permissionDenied(destination.string());
    }
  } else {
    auto folder = destination.parent_path().empty() ? std::filesystem::path(".") : destination.parent_path();
    if (errno != ENOENT || ::access(folder.c_str(), W_OK | X_OK) != 0)
      throw VeltoError::permissionDenied(destination.string());
  }
  auto context = std::make_shared<TransferContext>();
  context->item = RemotePath::normalize(path);
  auto sink =
      file ? std::make_unique<FileSink>(file.get(), destination, offset <= 0) : std::make_unique<FileSink>(destination);
  FileSink& fileSink = *sink;
  context->sink = std::move(sink);
  context->progress = [&progress, offset](int64_t count) { report(progress, std::max<int64_t>(offset, 0) + count); };
  try {
    session_->perform(
        url(path, false), {}, context,
        [offset](CURL* handle) {
          if (offset > 0) vt_setopt_int64(handle, CURLOPT_RESUME_FROM_LARGE, offset);
          vt_setopt_long(handle, CURLOPT_BUFFERSIZE, downloadBufferSize);
        },
        stop);
  } catch (const VeltoError& error) {
    // Servers answer 550 both for a missing file and for one they may not
    // read (vsftpd with the same text): a file the folder lists was refused.
    if (error.kind() != VeltoError::Kind::notFound || !listedAsFile(path, stop)) throw;
    throw VeltoError::permissionDenied(error.text());
  }
  fileSink.emptyIfPending();  // the server's file was empty
  if (!file) file.reset(fileSink.takeFile());
  // Buffered bytes reach the disk only here; a failing close must not pass as a finished download.
  if (fclose(file.release()) != 0) throwErrno(destination);
}

bool FTPClient::listedAsFile(const std::string& path, std::stop_token stop) {
  std::string name = RemotePath::name(RemotePath::normalize(path));
  try {
    auto items = list(RemotePath::parent(RemotePath::normalize(path)), stop);
    return std::any_of(items.begin(), items.end(),
                       [&name](const FileItem& item) { return item.name == name && !item.isDirectory; });
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    // The look was only to tell the two failures apart: the first one stands.
    return false;
  }
}

void FTPClient::upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
                       std::stop_token stop) {
  upload(source, path, 0, progress, stop);
}

void FTPClient::upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
                       const ProgressObserver& progress, std::stop_token stop) {
  checkPath(path);
  struct stat attributes {};
  if (::stat(source.c_str(), &attributes) != 0) throwErrno(source);
  // A folder opens and then fails to read: refuse it before the server makes an empty file.
  if (S_ISDIR(attributes.st_mode)) throw FileError(EISDIR, source);
  int64_t size = attributes.st_size;
  UniqueFile file(fopen(source.c_str(), "rb"));
  if (!file) throw VeltoError::permissionDenied(source.string());
  if (offset > 0 && fseeko(file.get(), offset, SEEK_SET) != 0) throwErrno(source);
  auto context = std::make_shared<TransferContext>();
  context->item = RemotePath::normalize(path);
  context->source = std::make_unique<FileSink>(file.get(), source);
  context->progress = [&progress, offset](int64_t count) { report(progress, std::max<int64_t>(offset, 0) + count); };
  session_->perform(
      url(path, false), {}, context,
      [size, offset](CURL* handle) {
        vt_setopt_long(handle, CURLOPT_UPLOAD, 1);
        vt_setopt_int64(handle, CURLOPT_INFILESIZE_LARGE, size - std::max<int64_t>(offset, 0));
        if (offset > 0) vt_setopt_long(handle, CURLOPT_APPEND, 1);
      },
      stop);
}

}  // namespace velto
