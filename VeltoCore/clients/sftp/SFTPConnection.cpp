#include "SFTPConnection.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netdb.h>
#include <netinet/in.h>
// The kernel's header: glibc's tcp_info lacks the received byte count.
#include <linux/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <stop_token>

#include "clients/UniqueFd.h"
#include "clients/sftp/SFTPErrors.h"
#include "model/Errors.h"
#include "model/ProtocolType.h"

namespace velto {

using namespace sftp;
using Clock = std::chrono::steady_clock;

namespace {

struct SessionFree {
  void operator()(ssh_session s) const { ssh_free(s); }
};
struct ChannelFree {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
struct CharFree {
  void operator()(char* p) const { ssh_string_free_char(p); }
};
struct AddrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// The TCP connection, made here rather than by libssh so that a refused port
// and the connect limit are told apart and the wait can be cancelled.
UniqueFd connectTcp(const SFTPConnection::Settings& settings, const std::stop_token& stop) {
  auto deadline = Clock::now() + settings.connectTimeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(settings.port);
  if (!isValidPort(settings.port) || getaddrinfo(settings.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    throw SSHError::nothingAnswered(settings.host, settings.port);
  std::unique_ptr<addrinfo, AddrFree> list(found);
  for (addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
    UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) continue;
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      for (;;) {
        throwIfCancelled(stop);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw SSHError::connectTimedOut(settings.connectTimeout);
        pollfd p{fd.get(), POLLOUT, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100)));
        if (n > 0) break;
        if (n < 0 && errno != EINTR) break;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
    }
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    // Requests are small packets sent back to back; Nagle would hold them.
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  throw SSHError::nothingAnswered(settings.host, settings.port);
}

// A failure of libssh during the handshake or login, by what it reports.
SSHError handshakeFailure(ssh_session session, std::chrono::milliseconds limit) {
  std::string message = ssh_get_error(session);
  if (message.find("Timeout") != std::string::npos || message.find("timeout") != std::string::npos)
    return SSHError::connectTimedOut(limit);
  if (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR) || message.find("disconnected") != std::string::npos ||
      message.find("closed") != std::string::npos)
    return SSHError(SSHError::Kind::handshakeClosed, message);
  return SSHError(SSHError::Kind::other, message);
}

// The offered key as one line of OpenSSH key text; the algorithm is the name
// the key blob itself starts with.
std::string keyText(ssh_key key) {
  char* raw = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &raw) != SSH_OK || !raw)
    throw SSHError(SSHError::Kind::other, "The server's host key can't be read.");
  std::unique_ptr<char, CharFree> base64(raw);
  std::string encoded(base64.get());
  std::string name;
  std::string blob(encoded.size(), '\0');
  int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                      reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (length >= 4) {
    uint32_t nameLength = readBigEndian32(blob.data());
    if (nameLength > 0 && nameLength <= static_cast<uint32_t>(length) - 4) name = blob.substr(4, nameLength);
  }
  if (name.empty()) {
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    name = type ? type : "unknown";
  }
  return name + " " + encoded;
}

// Bytes of any kind the server sent on this TCP connection so far (SSH
// keepalive answers included, which libssh consumes unseen); nullopt where
// the kernel doesn't count them.
std::optional<uint64_t> bytesReceived(socket_t fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (fd == SSH_INVALID_SOCKET || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
    return std::nullopt;
  return info.tcpi_bytes_received;
}

int drainWakeups(socket_t fd, int, void*) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) > 0) {
  }
  return 0;
}

[[noreturn]] void throwStatus(const SFTPConnection::Reply& reply) {
  PacketReader r(reply.body);
  uint32_t code = r.u32();
  std::string message = r.atEnd() ? std::string() : r.string();
  throw SFTPStatusError(code, std::move(message));
}

[[noreturn]] void throwUnexpected() {
  throw SSHError(SSHError::Kind::protocol, "The server sent an unexpected SFTP reply.");
}

std::string handleOf(const SFTPConnection::Reply& reply) {
  if (reply.type == FXP_STATUS) throwStatus(reply);
  if (reply.type != FXP_HANDLE) throwUnexpected();
  return PacketReader(reply.body).string();
}

}  // namespace

struct SFTPConnection::Handles {
  // Ours until ssh_connect has it. From then on libssh closes it when the
  // peer hangs up, but never on disconnect or free: teardown closes it only
  // while libssh still holds it.
  UniqueFd socket;
  std::unique_ptr<ssh_session_struct, SessionFree> session;
  std::unique_ptr<ssh_channel_struct, ChannelFree> channel;
  ssh_event event = nullptr;
  int wakeFd = -1;

  ~Handles() {
    socket_t held = session ? ssh_get_fd(session.get()) : SSH_INVALID_SOCKET;
    if (event) {
      ssh_event_remove_fd(event, wakeFd);
      if (session) ssh_event_remove_session(event, session.get());
      ssh_event_free(event);
    }
    channel.reset();
    if (session) ssh_disconnect(session.get());
    session.reset();
    if (held != SSH_INVALID_SOCKET && held != socket.get()) ::close(held);
  }
};

// ---------------------------------------------------------------------------------------------- replies

SFTPConnection::Reply SFTPConnection::Pending::wait(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait(lock, stop, [this] { return done_; })) throw CancellationError();
  if (error_) std::rethrow_exception(error_);
  return std::move(reply_);
}

std::optional<SFTPConnection::Reply> SFTPConnection::Pending::waitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!ready_.wait_for(lock, limit, [this] { return done_; })) return std::nullopt;
  if (error_) std::rethrow_exception(error_);
  return std::move(reply_);
}

void SFTPConnection::Pending::complete(Reply reply) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    reply_ = std::move(reply);
    done_ = true;
  }
  ready_.notify_all();
}

void SFTPConnection::Pending::fail(std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    error_ = std::move(error);
    done_ = true;
  }
  ready_.notify_all();
}

// ---------------------------------------------------------------------------------------------- opening

std::shared_ptr<SFTPConnection> SFTPConnection::open(const Settings& settings, HostKeyCheck& check,
                                                     const std::stop_token& stop) {
  UniqueFd socket = connectTcp(settings, stop);
  throwIfCancelled(stop);

  auto handles = std::make_unique<Handles>();
  handles->session.reset(ssh_new());
  ssh_session session = handles->session.get();
  if (!session) throw SSHError(SSHError::Kind::other, "The SSH session can't be created.");
  // Every step of libssh's handshake blocks up to the connect limit: a cancel
  // shuts the socket down, which ends whichever wait is under way at once.
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  onStop.emplace(stop, [fd = socket.get()] { ::shutdown(fd, SHUT_RDWR); });
  std::string inbox;
  bool posixRename = false;
  try {
    unsigned int port = static_cast<unsigned int>(settings.port);
    long seconds = static_cast<long>(settings.connectTimeout.count() / 1000);
    long micros = static_cast<long>(settings.connectTimeout.count() % 1000) * 1000;
    int verbosity = SSH_LOG_NOLOG;
    bool no = false;
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session, SSH_OPTIONS_HOST, settings.host.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, settings.username.c_str());
    // The host key is checked against the profile alone, never against files.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    // Bounds every blocking step of the handshake and the login.
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &micros);
    // libssh keeps only the low 16 bits of a socket it is handed.
    if (socket.get() > 0xFFFF) throw SSHError(SSHError::Kind::other, "Too many files are open.");
    socket_t fd = socket.get();
    handles->socket = std::move(socket);
    ssh_options_set(session, SSH_OPTIONS_FD, &fd);

    int connected = ssh_connect(session);
    handles->socket.release();
    if (connected != SSH_OK) throw handshakeFailure(session, settings.connectTimeout);

    ssh_key rawKey = nullptr;
    if (ssh_get_server_publickey(session, &rawKey) != SSH_OK || !rawKey)
      throw SSHError(SSHError::Kind::other, "The server sent no host key.");
    std::unique_ptr<ssh_key_struct, KeyFree> key(rawKey);
    if (!check.validate(keyText(key.get())))
      throw SSHError(SSHError::Kind::hostKeyRejected, "The server's host key was refused.");
    throwIfCancelled(stop);

    // The password goes out only now, to a server whose key matched.
    int auth = ssh_userauth_password(session, nullptr, settings.password.c_str());
    if (auth == SSH_AUTH_DENIED) {
      if (ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PASSWORD)
        throw SSHError(SSHError::Kind::authenticationRejected, "The server refused the password.");
      throw SSHError(SSHError::Kind::passwordNotOffered, "The server doesn't accept password logins.");
    }
    if (auth == SSH_AUTH_PARTIAL)
      throw SSHError(SSHError::Kind::other, "The server asks for more than a password to log in.");
    if (auth != SSH_AUTH_SUCCESS) throw handshakeFailure(session, settings.connectTimeout);

    handles->channel.reset(ssh_channel_new(session));
    ssh_channel channel = handles->channel.get();
    if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_subsystem(channel, "sftp") != SSH_OK)
      throw SSHError(SSHError::Kind::channelFailed,
                     std::string("The SFTP channel can't be opened: ") + ssh_get_error(session));

    // Version exchange, still blocking: we speak version 3.
    std::string init = PacketWriter(FXP_INIT).u32(3).finish();
    if (ssh_channel_write(channel, init.data(), static_cast<uint32_t>(init.size())) != static_cast<int>(init.size()))
      throw SSHError(SSHError::Kind::channelFailed, "The SFTP channel can't be opened.");
    auto deadline = Clock::now() + settings.connectTimeout;
    for (;;) {
      if (inbox.size() >= 4 && inbox.size() >= 4 + size_t{readBigEndian32(inbox.data())}) break;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) throw SSHError(SSHError::Kind::channelFailed, "The server didn't start SFTP.");
      char buffer[4096];
      int n =
          ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, static_cast<int>(std::min<int64_t>(left, 1000)));
      if (n < 0 || (n == 0 && ssh_channel_is_eof(channel)))
        throw SSHError(SSHError::Kind::channelFailed, "The server closed the SFTP channel.");
      inbox.append(buffer, static_cast<size_t>(n));
    }
    uint32_t length = readBigEndian32(inbox.data());
    if (length < 5 || static_cast<uint8_t>(inbox[4]) != FXP_VERSION || readBigEndian32(inbox.data() + 5) < 3)
      throw SSHError(SSHError::Kind::channelFailed, "The server doesn't speak SFTP version 3.");
    // The extensions follow the version as pairs of name and data. A list
    // that can't be read is ignored whole: no extension is assumed, and the
    // connection goes on with what version 3 itself offers.
    try {
      PacketReader extensions(std::string_view(inbox).substr(9, length - 5));
      while (!extensions.atEnd()) {
        std::string name = extensions.string();
        extensions.string();
        if (name == "posix-rename@openssh.com") posixRename = true;
      }
    } catch (const SSHError& error) {
      if (error.kind() != SSHError::Kind::protocol) throw;
      posixRename = false;
    }
    inbox.erase(0, 4 + length);
  } catch (...) {
    onStop.reset();
    throwIfCancelled(stop);
    throw;
  }
  onStop.reset();
  throwIfCancelled(stop);

  ssh_set_blocking(session, 0);
  UniqueFd wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  handles->wakeFd = wakeFd.get();
  handles->event = ssh_event_new();
  if (!wakeFd || !handles->event || ssh_event_add_session(handles->event, session) != SSH_OK ||
      ssh_event_add_fd(handles->event, wakeFd.get(), POLLIN, drainWakeups, nullptr) != SSH_OK)
    throw SSHError(SSHError::Kind::other, "The connection's event loop can't be set up.");

  std::shared_ptr<SFTPConnection> connection(new SFTPConnection(std::move(handles), std::move(wakeFd), settings));
  connection->posixRename_ = posixRename;
  connection->inbox_.assign(inbox.begin(), inbox.end());
  connection->inboxEnd_ = inbox.size();
  connection->thread_ = std::thread([c = connection.get()] { c->run(); });
  return connection;
}

SFTPConnection::SFTPConnection(std::unique_ptr<Handles> handles, UniqueFd wakeFd, const Settings& settings)
    : wakeFd_(std::move(wakeFd)),
      handles_(std::move(handles)),
      requestTimeout_(settings.requestTimeout),
      keepaliveInterval_(settings.keepaliveInterval) {}

SFTPConnection::~SFTPConnection() { close(); }

void SFTPConnection::close() noexcept {
  {
    std::lock_guard lock(closeMutex_);
    if (closed_) return;
    closed_ = true;
  }
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  dead_ = true;
  handles_.reset();
}

// ---------------------------------------------------------------------------------------------- I/O thread

void SFTPConnection::wake() {
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wakeFd_.get(), &one, sizeof one);
}

std::vector<SFTPConnection::PendingPtr> SFTPConnection::send(std::vector<std::string> packets) {
  std::vector<PendingPtr> slots;
  slots.reserve(packets.size());
  std::exception_ptr failure;
  {
    std::lock_guard lock(queueMutex_);
    failure = failure_;
    if (!failure && stopping_)
      failure = std::make_exception_ptr(SSHError(SSHError::Kind::connectionLost, "The connection was closed."));
    for (auto& packet : packets) {
      auto slot = std::make_shared<Pending>();
      if (failure) {
        slot->fail(failure);
      } else {
        writeBigEndian32(packet.data() + PacketWriter::idOffset, nextId_++);
        queue_.push_back({std::move(packet), slot});
      }
      slots.push_back(std::move(slot));
    }
  }
  if (!failure) wake();
  return slots;
}

void SFTPConnection::awaitBatch(const std::vector<PendingPtr>& batch, const std::stop_token& stop) {
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    auto& pending = **it;
    std::unique_lock lock(pending.mutex_);
    if (!pending.ready_.wait(lock, stop, [&] { return pending.done_; })) throw CancellationError();
  }
}

SFTPConnection::PendingPtr SFTPConnection::send(std::string packet) {
  std::vector<std::string> one;
  one.push_back(std::move(packet));
  return send(std::move(one)).front();
}

void SFTPConnection::sendAndForget(std::string packet) {
  {
    std::lock_guard lock(queueMutex_);
    if (failure_ || stopping_) return;
    writeBigEndian32(packet.data() + PacketWriter::idOffset, nextId_++);
    queue_.push_back({std::move(packet), nullptr});
  }
  wake();
}

void SFTPConnection::run() {
  ssh_session session = handles_->session.get();
  ssh_channel channel = handles_->channel.get();
  // Packets go out as they were queued, without being copied together; `sent`
  // counts the bytes of the front one already written.
  std::deque<std::string> outbox;
  size_t sent = 0;
  int failedPolls = 0;
  lastProgress_ = lastHeard_ = lastSent_ = Clock::now();
  bytesHeard_ = bytesReceived(ssh_get_fd(session));
  std::vector<Submission> taken;
  try {
    for (;;) {
      {
        std::lock_guard lock(queueMutex_);
        if (stopping_) break;
        taken.swap(queue_);
      }
      // The server's silence counts from the moment requests wait for it.
      if (waiting_.empty() && !taken.empty()) lastProgress_ = Clock::now();
      for (auto& s : taken) {
        waiting_[readBigEndian32(s.packet.data() + PacketWriter::idOffset)] = std::move(s.pending);
        // Small requests (reads, closes) travel together in one SSH packet;
        // big ones (writes) go out as they are, uncopied.
        if (!outbox.empty() && s.packet.size() <= 1024 && outbox.back().size() < 16384)
          outbox.back().append(s.packet);
        else
          outbox.push_back(std::move(s.packet));
      }
      taken.clear();
      // Write as much as the server's window takes; the rest waits for its
      // window adjustment, so this thread never blocks on a write and keeps
      // reading replies meanwhile.
      while (!outbox.empty()) {
        uint32_t window = ssh_channel_window_size(channel);
        if (window == 0) break;
        const std::string& front = outbox.front();
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(front.size() - sent, window));
        int n = ssh_channel_write(channel, front.data() + sent, chunk);
        if (n == SSH_ERROR)
          throw SSHError(SSHError::Kind::connectionLost,
                         std::string("The connection was lost: ") + ssh_get_error(session));
        if (n == 0) break;
        sent += static_cast<size_t>(n);
        lastSent_ = Clock::now();
        if (sent == front.size()) {
          outbox.pop_front();
          sent = 0;
        }
      }

      // Replies that arrived are handed out before a closed connection
      // fails the requests still waiting.
      dispatchInput();
      // A socket that libssh closed when the peer hung up leaves the channel
      // looking open and the poll failing at once: only the session tells.
      if (ssh_get_fd(session) == SSH_INVALID_SOCKET || (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) ||
          ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
        throw SSHError(SSHError::Kind::connectionLost,
                       std::string("The connection was lost: ") + ssh_get_error(session));

      {
        std::lock_guard lock(queueMutex_);
        if (stopping_ || !queue_.empty()) continue;
      }
      auto wait = watch();
      // A poll that keeps failing at once would spin this thread.
      failedPolls =
          ssh_event_dopoll(handles_->event, static_cast<int>(wait.count())) == SSH_ERROR ? failedPolls + 1 : 0;
      if (failedPolls > 1000) throw SSHError(SSHError::Kind::connectionLost, "The connection's socket failed.");
    }
  } catch (...) {
    fail(std::current_exception());
    // A dead connection is never used again: let the server know now
    // rather than when the client lets go of it.
    handles_.reset();
    return;
  }
  fail(std::make_exception_ptr(SSHError(SSHError::Kind::connectionLost, "The connection was closed.")));
}

std::chrono::milliseconds SFTPConnection::watch() {
  using std::chrono::milliseconds;
  auto now = Clock::now();
  auto until = [&](Clock::time_point deadline) {
    // Rounded up, so that the poll never wakes just short of the deadline.
    return std::chrono::ceil<milliseconds>(deadline - now);
  };
  milliseconds wait{500};
  if (!waiting_.empty()) {
    // Only replies count here: a server whose SSH layer still answers
    // keepalives while its SFTP side is stuck has timed out all the same.
    probeSent_.reset();
    auto left = until(lastProgress_ + requestTimeout_);
    if (left <= milliseconds::zero()) throw SSHError::timedOut(requestTimeout_);
    return std::min(wait, left);
  }

  auto heard = bytesReceived(ssh_get_fd(handles_->session.get()));
  if (!heard) return wait;  // nothing to tell an answer by: no keepalives
  if (heard != bytesHeard_) {
    bytesHeard_ = heard;
    lastHeard_ = now;
    probeSent_.reset();
  }
  if (probeSent_) {
    auto left = until(*probeSent_ + requestTimeout_);
    if (left <= milliseconds::zero()) throw SSHError::timedOut(requestTimeout_);
    return std::min(wait, left);
  }
  auto quietSince = std::max({lastHeard_, lastSent_, lastProgress_});
  auto due = until(quietSince + keepaliveInterval_);
  if (due > milliseconds::zero()) return std::min(wait, due);
  // The server answers a keepalive with a refusal; any answer will do. libssh
  // keeps that answer until its next call, which is then spent clearing it:
  // the second call sends the probe.
  ssh_session session = handles_->session.get();
  ssh_send_keepalive(session);
  ssh_send_keepalive(session);
  probeSent_ = lastSent_ = now;
  return std::min(wait, requestTimeout_);
}

void SFTPConnection::dispatchInput() {
  ssh_channel channel = handles_->channel.get();
  // Room for at least this much is made before each read.
  constexpr size_t readSize = 64 * 1024;
  // Hands out every whole reply in the inbox; an unfinished one moves to the
  // front.
  auto dispatch = [&] {
    while (inboxEnd_ - inboxStart_ >= 4) {
      const char* packet = inbox_.data() + inboxStart_;
      uint32_t length = readBigEndian32(packet);
      if (length < 5 || length > maxPacketLength)
        throw SSHError(SSHError::Kind::protocol, "The server sent a malformed SFTP reply.");
      if (inboxEnd_ - inboxStart_ - 4 < length) break;
      uint32_t id = readBigEndian32(packet + 5);
      auto found = waiting_.find(id);
      // A reply to no request: which reply belongs to which request can no
      // longer be told, so nothing more on this connection can be trusted.
      if (found == waiting_.end())
        throw SSHError(SSHError::Kind::protocol, "The server's SFTP replies are out of step.");
      if (found->second) {
        Reply reply;
        reply.type = static_cast<uint8_t>(packet[4]);
        reply.body.assign(packet + 9, length - 5);
        found->second->complete(std::move(reply));
      }
      waiting_.erase(found);
      inboxStart_ += 4 + length;
    }
    if (inboxStart_ > 0) {
      std::memmove(inbox_.data(), inbox_.data() + inboxStart_, inboxEnd_ - inboxStart_);
      inboxEnd_ -= inboxStart_;
      inboxStart_ = 0;
    }
  };
  dispatch();
  for (;;) {
    int n;
    if (readSinceWindow_ >= receiveWindow / 2) {
      // libssh keeps the server's window at about 1.2 MB, less than four
      // workers' batches in flight: a read asking for the whole window makes
      // it grant that much again. It may return up to that much.
      if (inbox_.size() - inboxEnd_ < receiveWindow) inbox_.resize(inboxEnd_ + receiveWindow);
      n = ssh_channel_read_timeout(channel, inbox_.data() + inboxEnd_, receiveWindow, 0, 0);
      readSinceWindow_ = 0;
    } else {
      // Grows only while one reply is larger than the buffer.
      if (inbox_.size() - inboxEnd_ < readSize) inbox_.resize(inboxEnd_ + readSize);
      n = ssh_channel_read_nonblocking(channel, inbox_.data() + inboxEnd_,
                                       static_cast<uint32_t>(inbox_.size() - inboxEnd_), 0);
    }
    if (n == SSH_AGAIN) break;
    if (n <= 0) {
      if (n < 0 || ssh_channel_is_closed(channel))
        throw SSHError(SSHError::Kind::connectionLost, "The server closed the connection.");
      break;
    }
    inboxEnd_ += static_cast<size_t>(n);
    readSinceWindow_ += static_cast<size_t>(n);
    lastProgress_ = Clock::now();
    dispatch();
  }
  // A buffer grown for one large reply doesn't stay that large.
  if (inbox_.size() > receiveWindow + readSize && inboxEnd_ < readSize) {
    inbox_.resize(receiveWindow);
    inbox_.shrink_to_fit();
  }
}

void SFTPConnection::fail(std::exception_ptr error) {
  std::vector<Submission> queued;
  {
    std::lock_guard lock(queueMutex_);
    if (!failure_) failure_ = error;
    dead_ = true;
    queued.swap(queue_);
  }
  for (auto& [id, pending] : waiting_)
    if (pending) pending->fail(error);
  waiting_.clear();
  for (auto& s : queued)
    if (s.pending) s.pending->fail(error);
}

// ---------------------------------------------------------------------------------------------- requests

std::string SFTPConnection::readPacket(const std::string& handle, uint64_t offset, uint32_t length) {
  return PacketWriter(FXP_READ).string(handle).u64(offset).u32(length).finish();
}

std::string SFTPConnection::writePacket(const std::string& handle, uint64_t offset, std::string_view data) {
  return PacketWriter(FXP_WRITE, handle.size() + data.size() + 16).string(handle).u64(offset).string(data).finish();
}

std::string SFTPConnection::closePacket(const std::string& handle) {
  return PacketWriter(FXP_CLOSE).string(handle).finish();
}

std::string SFTPConnection::dataOf(const Reply& reply) { return std::string(dataView(reply)); }

std::string_view SFTPConnection::dataView(const Reply& reply) {
  if (reply.type == FXP_DATA) return PacketReader(reply.body).view();
  if (reply.type != FXP_STATUS) throwUnexpected();
  if (PacketReader(reply.body).u32() == FX_EOF) return {};
  throwStatus(reply);
}

void SFTPConnection::expectOk(const Reply& reply) {
  if (reply.type != FXP_STATUS) throwUnexpected();
  if (PacketReader(reply.body).u32() != FX_OK) throwStatus(reply);
}

std::string SFTPConnection::realpath(const std::string& path, const std::stop_token& stop) {
  auto reply = send(PacketWriter(FXP_REALPATH).string(path).finish())->wait(stop);
  if (reply.type == FXP_STATUS) throwStatus(reply);
  if (reply.type != FXP_NAME) throwUnexpected();
  PacketReader r(reply.body);
  if (r.u32() < 1) throwUnexpected();
  return r.string();
}

std::string SFTPConnection::openFile(const std::string& path, uint32_t flags, const std::stop_token& stop) {
  return handleOf(send(PacketWriter(FXP_OPEN).string(path).u32(flags).emptyAttributes().finish())->wait(stop));
}

std::string SFTPConnection::openDirectory(const std::string& path, const std::stop_token& stop) {
  return handleOf(send(PacketWriter(FXP_OPENDIR).string(path).finish())->wait(stop));
}

std::optional<std::vector<NameEntry>> SFTPConnection::readDirectory(const std::string& handle,
                                                                    const std::stop_token& stop) {
  auto reply = send(PacketWriter(FXP_READDIR).string(handle).finish())->wait(stop);
  if (reply.type == FXP_STATUS) {
    if (PacketReader(reply.body).u32() == FX_EOF) return std::nullopt;
    throwStatus(reply);
  }
  if (reply.type != FXP_NAME) throwUnexpected();
  PacketReader r(reply.body);
  uint32_t count = r.u32();
  std::vector<NameEntry> entries;
  entries.reserve(std::min<uint32_t>(count, 1024));
  for (uint32_t i = 0; i < count; ++i) {
    NameEntry entry;
    entry.filename = r.string();
    entry.longName = r.string();
    entry.attributes = r.attributes();
    entries.push_back(std::move(entry));
  }
  return entries;
}

Attributes SFTPConnection::stat(const std::string& path, const std::stop_token& stop) {
  auto reply = send(PacketWriter(FXP_STAT).string(path).finish())->wait(stop);
  if (reply.type == FXP_STATUS) throwStatus(reply);
  if (reply.type != FXP_ATTRS) throwUnexpected();
  return PacketReader(reply.body).attributes();
}

Attributes SFTPConnection::linkStat(const std::string& path, const std::stop_token& stop) {
  auto reply = send(PacketWriter(FXP_LSTAT).string(path).finish())->wait(stop);
  if (reply.type == FXP_STATUS) throwStatus(reply);
  if (reply.type != FXP_ATTRS) throwUnexpected();
  return PacketReader(reply.body).attributes();
}

void SFTPConnection::makeDirectory(const std::string& path, const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_MKDIR).string(path).emptyAttributes().finish())->wait(stop));
}

void SFTPConnection::removeDirectory(const std::string& path, const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_RMDIR).string(path).finish())->wait(stop));
}

void SFTPConnection::removeFile(const std::string& path, const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_REMOVE).string(path).finish())->wait(stop));
}

void SFTPConnection::rename(const std::string& from, const std::string& to, const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_RENAME).string(from).string(to).finish())->wait(stop));
}

void SFTPConnection::posixRename(const std::string& from, const std::string& to, const std::stop_token& stop) {
  expectOk(
      send(PacketWriter(FXP_EXTENDED).string("posix-rename@openssh.com").string(from).string(to).finish())->wait(stop));
}

void SFTPConnection::setPermissions(const std::string& path, uint32_t mode, const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_SETSTAT).string(path).u32(ATTR_PERMISSIONS).u32(mode).finish())->wait(stop));
}

void SFTPConnection::setOwnership(const std::string& path, uint32_t uid, uint32_t gid, const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_SETSTAT).string(path).u32(ATTR_UIDGID).u32(uid).u32(gid).finish())->wait(stop));
}

void SFTPConnection::setTimes(const std::string& path, uint32_t accessed, uint32_t modified,
                              const std::stop_token& stop) {
  expectOk(send(PacketWriter(FXP_SETSTAT).string(path).u32(ATTR_ACMODTIME).u32(accessed).u32(modified).finish())
               ->wait(stop));
}

SFTPConnection::PendingPtr SFTPConnection::closeHandle(const std::string& handle) { return send(closePacket(handle)); }

}  // namespace velto
