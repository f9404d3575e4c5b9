#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "clients/TemporaryFolder.h"
#include "clients/webdav/WebDAVClient.h"

namespace velto::test {

inline ConnectionProfile davProfile(ProtocolType type, int port, const std::string& path = "/") {
  return ConnectionProfile("dav", type, "127.0.0.1", port, requireEnv("VELTO_DAV_USER"), false, path, "");
}

// Lines of the WebDAV server's access log that contain `needle`, waiting up
// to a few seconds for at least `count` of them: the server writes a line
// only after it has sent its answer.
inline std::vector<std::string> davLogLines(const std::string& needle, size_t count = 0) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<std::string> lines;
    std::ifstream in(requireEnv("VELTO_DAV_LOG"));
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Writes a file straight into the server's data folder, owned by the server.
inline void writeServerFile(const std::string& remotePath, const std::string& bytes) {
  auto path = std::filesystem::path(requireEnv("VELTO_DAV_ROOT")) / remotePath.substr(1);
  writeFile(path, bytes);
  if (passwd* pw = ::getpwnam("www-data")) (void)::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

// The files below a folder, recursively, by name.
inline std::vector<std::string> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory()) names.push_back(it->path().filename().string());
  return names;
}

// A small HTTP/1.1 server on 127.0.0.1 for the request shapes and answers
// that the real server can't be made to produce. Each request is handed to
// `respond`, which returns the whole answer text; requests are recorded.
class FakeHttpServer {
 public:
  struct Request {
    std::string line;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  using Responder = std::function<std::string(const Request&, size_t index)>;

  explicit FakeHttpServer(Responder respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("fake server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeHttpServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  size_t connections() const { return connections_; }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // One connection at a time, keep-alive, until the server is destroyed.
  void serve() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::string buffer;
      while (!stopping_ && readRequest(fd, buffer)) {
      }
      ::close(fd);
    }
  }
  bool fill(int fd, std::string& buffer) {
    for (;;) {
      if (stopping_) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r == 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }
  bool readRequest(int fd, std::string& buffer) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!fill(fd, buffer)) return false;
    Request request;
    std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    request.line = head.substr(0, lineEnd);
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
      size_t next = head.find("\r\n", at + 2);
      std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = line.find_first_not_of(' ', colon + 1);
        request.headers[name] = v == std::string::npos ? "" : line.substr(v);
      }
      at = next;
    }
    size_t length = request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    if (request.headers.count("expect") && length > 0) {
      std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(fd, cont.data(), cont.size(), MSG_NOSIGNAL);
    }
    while (buffer.size() < length)
      if (!fill(fd, buffer)) return false;
    request.body = buffer.substr(0, length);
    buffer.erase(0, length);
    size_t index;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      index = requests_.size() - 1;
    }
    std::string answer = respond_(request, index);
    bool sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
    // An empty answer, or one that says so, ends the connection.
    return sent && !answer.empty() && answer.find("\r\nConnection: close\r\n") == std::string::npos;
  }

  Responder respond_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

inline std::string httpAnswer(int status, const std::string& reason, const std::string& body,
                              const std::string& headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + headers + "\r\n" + body;
}

// A fresh folder on the real server for each test, a client for it, and a
// local folder. Scratch files go to a temporary folder that only this test
// program uses, so that what is left behind in it can be counted.
class WebDAVServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static ScratchDir runtime("runtime");
    ::chmod(runtime.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.str().c_str(), 1);
  }
  void SetUp() override {
    port_ = requirePort("VELTO_DAV_PORT");
    password_ = requireEnv("VELTO_DAV_PASSWORD");
    folder_ = "/" + uniqueName("webdav");
    client_ = makeClient(port_);
    client_->createDirectory(folder_);
  }
  void TearDown() override {
    try {
      client_->deleteItem(folder_, true);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "cleanup: " << e.what();
    }
  }
  std::unique_ptr<WebDAVClient> makeClient(int port, ProtocolType type = ProtocolType::webdav) {
    return std::make_unique<WebDAVClient>(davProfile(type, port), password_);
  }
  std::string remote(const std::string& name) const { return folder_ + "/" + name; }
  void put(const std::string& name, const std::string& bytes) {
    auto file = local_ / ("up-" + uniqueName("f"));
    writeFile(file, bytes);
    client_->upload(file, remote(name), nullptr);
    std::filesystem::remove(file);
  }
  std::string get(const std::string& name) {
    auto file = local_ / ("down-" + uniqueName("f"));
    client_->download(remote(name), file, nullptr);
    auto bytes = readFile(file);
    std::filesystem::remove(file);
    return bytes;
  }
  static std::vector<std::string> scratchFiles() { return filesBelow(privateTemporaryFolder()); }

  int port_ = 0;
  std::string password_;
  std::string folder_;
  std::unique_ptr<WebDAVClient> client_;
  ScratchDir local_{"webdav-local"};
};

}  // namespace velto::test
