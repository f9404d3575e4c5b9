#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::test {

// A loopback relay in front of a real FTP server that reaches the server from
// an address of its own (127.77.x.y), so the server's log marks exactly this
// relay's sessions even while other test programs use the same server. The
// passive data connections go through it as well (the server accepts data
// only from the control connection's address): each "229" reply's port is
// replaced by a listener of the relay's.
class MarkedFtpRelay {
 public:
  // Listens on `port`, or on a free port when it is 0.
  explicit MarkedFtpRelay(int targetPort, int port = 0) : targetPort_(targetPort) {
    std::random_device random;
    source_ = "127.77." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
    listener_ = listenOnLoopback(port);
    port_ = port;
    startThread([this] { acceptControl(); });
  }

  ~MarkedFtpRelay() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
      }
      if (threads.empty()) break;
      for (auto& thread : threads) thread.join();
    }
    for (int fd : sockets_) ::close(fd);
  }

  MarkedFtpRelay(const MarkedFtpRelay&) = delete;
  MarkedFtpRelay& operator=(const MarkedFtpRelay&) = delete;

  int port() const { return port_; }
  // A login limit: control connections after the first `count` are closed
  // at once, as a server refuses a user over the limit.
  void limitSessions(int count) { limit_ = count; }
  // Each connection carries at most about `bytesPerSecond` each way, so that
  // a transfer takes long enough to be interrupted; 0 lifts the limit.
  void limitRate(int64_t bytesPerSecond) { rate_ = bytesPerSecond; }
  // Control connections asked for, refused ones included.
  int attempts() const { return attempts_.load(); }
  // How the server's log names this relay's sessions: "(alice@127.77.1.2)",
  // and "(?@127.77.1.2)" until the login.
  std::string logMark() const { return "@" + source_ + ")"; }
  // When this relay's client sent QUIT, counted across all relays of the
  // process (1 for the first QUIT any relay saw); 0 before it did.
  int quitOrder() const { return quitOrder_.load(); }

 private:
  static sockaddr_in address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
  }

  int keep(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(fd);
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
    return fd;
  }

  int listenOnLoopback(int& port) {
    int fd = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = address("127.0.0.1", port);
    socklen_t length = sizeof a;
    // A port chosen earlier may be held for a moment by another program's
    // outgoing connection on a busy machine: wait for it to come free.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    for (int tries = 0; !bound && port != 0 && errno == EADDRINUSE && tries < 200; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
    }
    if (!bound || ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      throw std::runtime_error("relay: cannot listen");
    port = ntohs(a.sin_port);
    return fd;
  }

  // A connection to the server's port, from the relay's own address.
  int connectToServer(int port) {
    int fd = keep(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from = address(source_, 0);
    sockaddr_in to = address("127.0.0.1", port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return -1;
    return fd;
  }

  void startThread(std::function<void()> body) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    threads_.emplace_back(std::move(body));
  }

  void acceptControl() {
    for (;;) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      keep(client);
      if (++attempts_ > limit_.load()) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      int server = connectToServer(targetPort_);
      if (server < 0) {
        ::shutdown(client, SHUT_RDWR);
        continue;
      }
      startThread([this, client, server] { copy(client, server, true); });
      startThread([this, client, server] { copyReplies(server, client); });
    }
  }

  static bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  static std::atomic<int>& quitCounter() {
    static std::atomic<int> counter{0};
    return counter;
  }

  void copy(int from, int to, bool control = false) {
    char buffer[65536];
    for (;;) {
      const int64_t rate = rate_.load();
      size_t wanted =
          rate > 0 ? std::clamp<size_t>(static_cast<size_t>(rate / 100), 1024, sizeof buffer) : sizeof buffer;
      ssize_t n = ::recv(from, buffer, wanted, 0);
      if (n <= 0) break;
      if (control && quitOrder_ == 0) {
        std::string_view sent(buffer, static_cast<size_t>(n));
        if (sent.starts_with("QUIT") || sent.find("\nQUIT") != std::string_view::npos) quitOrder_ = ++quitCounter();
      }
      if (!sendAll(to, buffer, static_cast<size_t>(n))) break;
      if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1'000'000 / rate));
    }
    ::shutdown(to, SHUT_WR);
  }

  // The server's replies, line by line, with passive ports replaced.
  void copyReplies(int from, int to) {
    static const std::regex passive(R"(^229 (.*)\(\|\|\|(\d+)\|\)(.*)$)");
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        std::smatch match;
        std::string bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
        if (std::regex_match(bare, match, passive)) line = relayData(match, std::stoi(match[2].str()));
        if (!sendAll(to, line.data(), line.size())) return;
      }
    }
    ::shutdown(to, SHUT_WR);
  }

  std::string relayData(const std::smatch& reply, int serverPort) {
    int port = 0;
    int listener = listenOnLoopback(port);
    startThread([this, listener, serverPort] {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      keep(client);
      int server = connectToServer(serverPort);
      if (server < 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
      }
      startThread([this, client, server] { copy(client, server); });
      copy(server, client);
    });
    return "229 " + reply[1].str() + "(|||" + std::to_string(port) + "|)" + reply[3].str() + "\r\n";
  }

  int targetPort_;
  std::atomic<int> limit_{1 << 30};
  std::atomic<int> attempts_{0};
  std::atomic<int> quitOrder_{0};
  std::atomic<int64_t> rate_{0};
  std::string source_;
  int listener_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
};

}  // namespace velto::test
