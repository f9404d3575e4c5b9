#include "TcpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <regex>
#include <stdexcept>
#include <string_view>

namespace velto::test {
namespace {

sockaddr_in address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// Listens on loopback `port`, or on a free port when it is 0 (`port` then
// tells which).
int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets the bind succeed while earlier connections of the same port still linger in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = address("127.0.0.1", port);
  socklen_t length = sizeof a;
  // A port chosen earlier may be held for a moment by another program's
  // outgoing connection on a busy machine: wait for it to come free.
  bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
  // Only a port asked for by number is retried, for about 10 seconds (200 tries of 50 ms).
  for (int tries = 0; fd >= 0 && !bound && port != 0 && errno == EADDRINUSE && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
  }
  if (!bound || ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("relay: cannot listen");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// One counter for the process, so that the values of different relays can be compared; atomic
// because each relay raises it from its own thread.
std::atomic<int>& quitCounter() {
  static std::atomic<int> counter{0};
  return counter;
}

}  // namespace

TcpRelay::TcpRelay(int targetPort, Options options) : targetPort_(targetPort), options_(options) {
  if (options_.ownAddress) {
    std::random_device random;
    source_ = "127.77." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
  }
  port_ = options_.port;
  listener_ = listenOnLoopback(port_);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    ::close(listener_);
    throw std::runtime_error("relay: no eventfd");
  }
  // Started last, since serve() uses the listener and the eventfd from its first round.
  thread_ = std::thread([this] { serve(); });
}

TcpRelay::~TcpRelay() {
  // Set through run() so that a thread asleep in poll() wakes and sees it. After the join this
  // thread alone touches the pairs.
  run([this] { stopping_ = true; });
  thread_.join();
  for (auto& pair : pairs_) {
    for (int fd : {pair.client, pair.server})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    closePair(pair);
  }
  for (auto& data : dataListeners_)
    if (data.fd >= 0) ::close(data.fd);
  if (listener_ >= 0) ::close(listener_);
  ::close(wake_);
}

void TcpRelay::limitRate(int64_t bytesPerSecond, Pace pace) {
  run([this, bytesPerSecond, pace] {
    rate_ = bytesPerSecond;
    pace_ = pace;
  });
}

// A negative budget means no cut is due, and 0 cuts at the server's next bytes without passing any
// of them.
void TcpRelay::cutAfterServerBytes(int64_t bytes) {
  run([this, bytes] { budget_ = bytes; });
}

void TcpRelay::cutNow() {
  run([this] { cutAll(); });
}

void TcpRelay::stopForwarding() {
  run([this] {
    for (auto& pair : pairs_) pair.stalled = true;
  });
}

void TcpRelay::refuse(bool refusing) {
  run([this, refusing] {
    refusing_ = refusing;
    if (refusing) cutAll();
  });
}

void TcpRelay::closeListener() {
  run([this] {
    ::close(listener_);
    listener_ = -1;
    cutAll();
  });
}

// Actions run in order while serve() holds mutex_, so an action must not call run() itself: it
// would wait for its own thread. With three actions queued so far the ticket is 4, and the caller
// waits until ran_ reaches 4.
void TcpRelay::run(std::function<void()> action) {
  std::unique_lock lock(mutex_);
  actions_.push_back(std::move(action));
  const uint64_t ticket = ++queued_;
  const uint64_t one = 1;
  // The eventfd stays readable until it is read, so a wake-up written just before the thread
  // enters poll() is not lost.
  [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
  done_.wait(lock, [&] { return ran_ >= ticket; });
}

int TcpRelay::connectToServer(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Port 0 leaves the choice of the source port to the kernel.
  sockaddr_in from = address(source_, 0);
  sockaddr_in to = address("127.0.0.1", port);
  if ((options_.ownAddress && ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void TcpRelay::addPair(int client, int server, bool control) {
  Pair pair;
  pair.client = client;
  pair.server = server;
  pair.control = control;
  // This may move the pairs in memory, so a Pair reference must not be kept across a call.
  pairs_.push_back(std::move(pair));
  ++connections_;
}

void TcpRelay::accept() {
  int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  // Counted from the relay's start, not from limitSessions(): with a limit of 2 the third
  // connection is closed even if the first two have ended.
  if (++attempts_ > limit_.load() || refusing_) {
    ::close(client);
    return;
  }
  int server = connectToServer(targetPort_);
  if (server < 0) {
    ::close(client);
    return;
  }
  addPair(client, server, true);
}

// A passive data connection: each listener takes one.
void TcpRelay::acceptData(DataListener& listener) {
  int client = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener.fd);
  listener.fd = -1;
  if (client < 0) return;
  int server = connectToServer(listener.serverPort);
  if (server < 0) {
    ::close(client);
    return;
  }
  addPair(client, server, false);
}

// Can be called again on a closed pair. The entry itself stays until serve() erases it, so indexes
// into pairs_ hold for the rest of a round.
void TcpRelay::closePair(Pair& pair) {
  if (pair.client >= 0) ::close(pair.client);
  if (pair.server >= 0) ::close(pair.server);
  pair.client = pair.server = -1;
  pair.done = true;
}

void TcpRelay::cutAll() {
  for (auto& pair : pairs_) closePair(pair);
}

// Writes what `lane` holds to `fd` as far as it takes it now, or, with
// `wait`, all of it; false when `fd` is gone.
bool TcpRelay::push(int fd, Lane& lane, bool wait) {
  while (!lane.pending.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that would end
    // the test program.
    ssize_t n = ::send(fd, lane.pending.data(), lane.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      lane.pending.erase(0, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The rest stays in the lane, and serve() then watches this descriptor for POLLOUT.
      if (!wait) return true;
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, 10'000) <= 0) return false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// The server's replies, line by line, with passive ports replaced.
std::string TcpRelay::rewriteReplies(Pair& pair, const char* data, size_t size) {
  static const std::regex passive(R"(^229 (.*)\(\|\|\|(\d+)\|\)(.*)$)");
  std::string out;
  pair.replyLine.append(data, size);
  size_t end;
  // A line without its newline yet stays in replyLine, so a reply split over two reads is still
  // matched whole.
  while ((end = pair.replyLine.find('\n')) != std::string::npos) {
    std::string line = pair.replyLine.substr(0, end + 1);
    pair.replyLine.erase(0, end + 1);
    std::smatch match;
    std::string bare = line.substr(0, line.find_last_not_of("\r\n") + 1);
    if (std::regex_match(bare, match, passive)) {
      int port = 0;
      // The listener is open before the client learns its port. For "229 Ok (|||40123|)" it
      // remembers 40123 as the server's port, and the client gets the relay's port in its place.
      dataListeners_.push_back({listenOnLoopback(port), std::stoi(match[2].str())});
      line = "229 " + match[1].str() + "(|||" + std::to_string(port) + "|)" + match[3].str() + "\r\n";
    }
    out += line;
  }
  return out;
}

bool TcpRelay::pull(Pair& pair, bool fromServer) {
  Lane& lane = fromServer ? pair.down : pair.up;
  char buffer[65536];
  size_t wanted = sizeof buffer;
  // Reads about 10 ms worth of the rate at a time, within 1 KiB and 64 KiB, so that a slow rate
  // gives a steady trickle rather than one large burst.
  if (rate_ > 0) wanted = std::clamp<size_t>(static_cast<size_t>(rate_ / 100), 1024, sizeof buffer);
  ssize_t n = ::recv(fromServer ? pair.server : pair.client, buffer, wanted, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n < 0) return false;
  // serve() reads a lane only when it holds nothing unwritten, so no bytes are left behind by this
  // shutdown.
  if (n == 0) {
    // The end of one direction is passed on; the other may still carry the
    // answer (an upload's final reply). The pair is done once both ended.
    lane.ended = true;
    ::shutdown(fromServer ? pair.client : pair.server, SHUT_WR);
    return !(pair.up.ended && pair.down.ended);
  }
  size_t count = static_cast<size_t>(n);
  bool cut = false;
  if (fromServer && budget_ >= 0) {
    // With a budget of 100 and 4096 bytes read, the first 100 are passed on and the rest are
    // dropped with the connections.
    if (static_cast<int64_t>(count) >= budget_) {
      count = static_cast<size_t>(budget_);
      cut = true;
    }
    budget_ -= static_cast<int64_t>(count);
  }
  if (fromServer) serverBytes_ += static_cast<int64_t>(count);
  const bool ftpControl = options_.ftp && pair.control;
  // Replies leave the pace untouched, so under a shared rate they don't delay the data connections
  // either.
  if (ftpControl && fromServer) {
    lane.pending += rewriteReplies(pair, buffer, count);
  } else {
    std::string_view sent(buffer, count);
    if (ftpControl && quitOrder_ == 0 && (sent.starts_with("QUIT") || sent.find("\nQUIT") != std::string_view::npos))
      quitOrder_ = ++quitCounter();
    lane.pending.append(sent);
    // At 50,000 bytes per second a read takes at most 1024 bytes, and the next one waits 20,480
    // microseconds.
    if (rate_ > 0)
      readyAt(lane) = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(count) * 1'000'000 / rate_);
  }
  // The bytes before a cut are delivered before it.
  bool alive = push(fromServer ? pair.client : pair.server, lane, cut);
  if (cut) {
    // Switched off before the cut, so that later connections pass everything.
    budget_ = -1;
    cutAll();
  }
  return alive;
}

void TcpRelay::serve() {
  while (!stopping_) {
    {
      std::lock_guard lock(mutex_);
      while (!actions_.empty()) {
        actions_.front()();
        actions_.pop_front();
        ++ran_;
      }
      done_.notify_all();
    }
    if (stopping_) break;
    // Erased only here, where no index or reference into either list is in use.
    std::erase_if(pairs_, [](const Pair& pair) { return pair.done; });
    std::erase_if(dataListeners_, [](const DataListener& data) { return data.fd < 0; });

    // A lane reads only once what it read before is written and its pace
    // allows; an FTP connection's replies keep no pace.
    const auto now = Clock::now();
    auto nextRead = Clock::time_point::max();
    auto mayRead = [&](Pair& pair, bool fromServer) {
      Lane& lane = fromServer ? pair.down : pair.up;
      if (lane.ended || !lane.pending.empty()) return false;
      if (rate_ == 0 || (fromServer && options_.ftp && pair.control) || readyAt(lane) <= now) return true;
      nextRead = std::min(nextRead, readyAt(lane));
      return false;
    };
    // The order is fixed: wake-up, listener, data listeners, then client and server of each pair.
    // The handling below finds its entries by these positions.
    std::vector<pollfd> watched{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& data : dataListeners_) watched.push_back({data.fd, POLLIN, 0});
    const size_t firstPair = watched.size();
    // A stalled pair is watched as nothing (poll skips negative descriptors).
    for (auto& pair : pairs_) {
      short client = (mayRead(pair, false) ? POLLIN : 0) | (pair.down.pending.empty() ? 0 : POLLOUT);
      short server = (mayRead(pair, true) ? POLLIN : 0) | (pair.up.pending.empty() ? 0 : POLLOUT);
      // A side with nothing to do is left out too: poll() reports a hang-up even when not asked,
      // and would return at once in every round.
      watched.push_back({pair.stalled || !client ? -1 : pair.client, client, 0});
      watched.push_back({pair.stalled || !server ? -1 : pair.server, server, 0});
    }
    // Without a paced lane poll() waits for as long as it takes. A wait is rounded up to whole
    // milliseconds, since rounding 0.4 ms down to 0 would make the loop spin.
    int timeout = -1;
    if (nextRead != Clock::time_point::max())
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(nextRead - now).count());
    if (::poll(watched.data(), watched.size(), timeout) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] auto read = ::read(wake_, &count, sizeof count);
    }

    // Pairs and listeners added below are watched from the next round on.
    const size_t dataCount = firstPair - 2;
    const size_t pairCount = pairs_.size();
    for (size_t i = 0; i < pairCount; ++i) {
      const pollfd& client = watched[firstPair + 2 * i];
      const pollfd& server = watched[firstPair + 2 * i + 1];
      const short gone = POLLHUP | POLLERR;
      bool alive = true;
      // Waiting bytes are written before new ones are read. Each step asks for done again, because
      // a pull() that uses up the budget closes all pairs.
      if (!pairs_[i].done && (server.revents & (POLLOUT | gone)) && !pairs_[i].up.pending.empty())
        alive = push(pairs_[i].server, pairs_[i].up);
      if (alive && !pairs_[i].done && (client.revents & (POLLOUT | gone)) && !pairs_[i].down.pending.empty())
        alive = push(pairs_[i].client, pairs_[i].down);
      // The test of events keeps the pace: a hang-up can be reported for a lane that may not read
      // yet.
      if (alive && !pairs_[i].done && (server.events & POLLIN) && (server.revents & (POLLIN | gone)))
        alive = pull(pairs_[i], true);
      if (alive && !pairs_[i].done && (client.events & POLLIN) && (client.revents & (POLLIN | gone)))
        alive = pull(pairs_[i], false);
      if (!alive) closePair(pairs_[i]);
    }
    for (size_t i = 0; i < dataCount; ++i)
      if (watched[2 + i].revents & POLLIN) acceptData(dataListeners_[i]);
    if (listener_ >= 0 && (watched[1].revents & POLLIN)) accept();
  }
}

}  // namespace velto::test
