#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velto::test {

// A loopback TCP relay in front of a real server, for faults the server
// can't be made to show without stopping it: it copies bytes both ways and
// cuts connections after a number of bytes from the server, on demand, or
// goes away altogether. One thread serves every connection.
class TcpRelay {
 public:
  explicit TcpRelay(int targetPort) : targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TcpRelay() {
    run([this] { stopping_ = true; });
    thread_.join();
    for (auto& pair : pairs_) closePair(pair);
    if (listener_ >= 0) ::close(listener_);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  size_t connections() const { return connections_.load(); }
  int64_t serverBytes() const { return serverBytes_.load(); }

  // Once the server has sent `bytes` more (over all connections), every open
  // connection is cut; later connections pass everything.
  void cutAfterServerBytes(int64_t bytes) {
    run([this, bytes] { budget_ = bytes; });
  }
  // Carries at most about `bytesPerSecond` in all (both ways, over every
  // connection), so that a transfer takes long enough to be interrupted; 0
  // lifts the limit.
  void limitRate(int64_t bytesPerSecond) {
    run([this, bytesPerSecond] { rate_ = bytesPerSecond; });
  }
  // Cuts every open connection now; later ones are relayed.
  void cutNow() {
    run([this] { cutAll(); });
  }
  // The open connections go half-open: they stay open but carry nothing more
  // either way (a suspended machine, a changed network); later connections
  // are relayed.
  void stopForwarding() {
    run([this] {
      for (auto& pair : pairs_) pair.stalled = true;
    });
  }
  // While refusing, the server is down but its address answers: open
  // connections are cut and new ones closed at once; refuse(false) brings it
  // back.
  void refuse(bool refusing) {
    run([this, refusing] {
      refusing_ = refusing;
      if (refusing) cutAll();
    });
  }
  // The server is gone: nothing listens on the port any more and every open
  // connection is cut.
  void closeListener() {
    run([this] {
      ::close(listener_);
      listener_ = -1;
      cutAll();
    });
  }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool stalled = false;
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  // Runs `action` on the relay's thread and waits until it has run.
  void run(std::function<void()> action) {
    std::unique_lock lock(mutex_);
    action_ = std::move(action);
    done_.wait(lock, [this] { return !action_; });
  }

  static void closePair(Pair& pair) {
    if (pair.client >= 0) ::close(pair.client);
    if (pair.server >= 0) ::close(pair.server);
    pair.client = pair.server = -1;
  }
  void cutAll() {
    for (auto& pair : pairs_) closePair(pair);
    pairs_.clear();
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

  void accept() {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    if (refusing_) {
      ::close(client);
      return;
    }
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback(targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    // A peer that stops reading must not hold the relay's one thread for long.
    timeval limit{10, 0};
    for (int fd : {client, server}) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    pairs_.push_back({client, server});
    ++connections_;
  }

  // Moves what one side has to the other; false when the pair is done.
  bool relay(Pair& pair, bool fromServer) {
    char buffer[65536];
    size_t wanted = sizeof buffer;
    if (rate_ > 0) wanted = std::clamp<size_t>(static_cast<size_t>(rate_ / 100), 1024, sizeof buffer);
    ssize_t n = ::recv(fromServer ? pair.server : pair.client, buffer, wanted, 0);
    if (n <= 0) return false;
    size_t count = static_cast<size_t>(n);
    bool cut = false;
    if (fromServer && budget_ >= 0) {
      if (static_cast<int64_t>(count) >= budget_) {
        count = static_cast<size_t>(budget_);
        cut = true;
      }
      budget_ -= static_cast<int64_t>(count);
    }
    if (fromServer) serverBytes_ += static_cast<int64_t>(count);
    if (!sendAll(fromServer ? pair.client : pair.server, buffer, count)) return false;
    if (rate_ > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(count) * 1'000'000 / rate_));
    if (cut) {
      budget_ = -1;
      cutAll();
    }
    return true;
  }

  void serve() {
    while (!stopping_) {
      {
        std::lock_guard lock(mutex_);
        if (action_) {
          action_();
          action_ = nullptr;
          done_.notify_all();
          continue;
        }
      }
      std::vector<pollfd> watched;
      if (listener_ >= 0) watched.push_back({listener_, POLLIN, 0});
      // A stalled pair is watched as nothing (poll skips negative descriptors).
      for (const auto& pair : pairs_) {
        watched.push_back({pair.stalled ? -1 : pair.client, POLLIN, 0});
        watched.push_back({pair.stalled ? -1 : pair.server, POLLIN, 0});
      }
      if (::poll(watched.data(), watched.size(), 10) <= 0) continue;
      size_t at = 0;
      if (listener_ >= 0 && (watched[at++].revents & POLLIN)) accept();
      // Index by position: a cut clears pairs_, which ends this round.
      size_t pairsAtPoll = (watched.size() - at) / 2;
      for (size_t i = 0; i < pairsAtPoll && i < pairs_.size(); ++i) {
        auto clientEvents = watched[at + 2 * i].revents;
        auto serverEvents = watched[at + 2 * i + 1].revents;
        size_t before = pairs_.size();
        bool alive = true;
        if (serverEvents & (POLLIN | POLLHUP | POLLERR)) alive = relay(pairs_[i], true);
        if (pairs_.size() != before) break;
        if (alive && (clientEvents & (POLLIN | POLLHUP | POLLERR))) alive = relay(pairs_[i], false);
        if (pairs_.size() != before) break;
        if (!alive) {
          closePair(pairs_[i]);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
          break;  // positions moved; the next round polls afresh
        }
      }
    }
  }

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  // Touched only on the relay's thread (actions run there too).
  bool refusing_ = false;
  std::vector<Pair> pairs_;
  int64_t budget_ = -1;
  int64_t rate_ = 0;
  bool stopping_ = false;
  std::atomic<size_t> connections_{0};
  std::atomic<int64_t> serverBytes_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::function<void()> action_;
  std::thread thread_;
};

}  // namespace velto::test
