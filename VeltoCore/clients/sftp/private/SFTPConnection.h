#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "clients/UniqueFd.h"
#include "clients/sftp/HostKeyCheck.h"
#include "clients/sftp/SFTPWire.h"

namespace velto {

// One authenticated SSH connection with one SFTP channel, shared by every
// operation of a client.
//
// libssh sessions are not thread-safe and its SFTP layer cannot keep several
// writes in flight, so this class speaks SFTP itself over the SSH channel:
// one I/O thread owns the session and the channel, sends the requests that
// callers queue (each with its own request id) as the channel's window
// allows, and hands every reply to the caller waiting for that id. Requests
// of any number of callers are thus in flight together.
class SFTPConnection {
 public:
  struct Settings {
    std::string host;
    int64_t port = 22;
    std::string username;
    std::string password;
    std::chrono::milliseconds connectTimeout{20000};
    // The longest silence of the server while requests wait for replies;
    // then the connection counts as dead and every waiting request fails.
    std::chrono::milliseconds requestTimeout{60000};
    // An idle connection sends an SSH keepalive after this much quiet and
    // counts as dead when nothing answers within the request time-out.
    std::chrono::milliseconds keepaliveInterval{15000};
  };

  // A reply as it arrived: its type and the body after the request id.
  struct Reply {
    uint8_t type = 0;
    std::string body;
  };

  // Where the I/O thread leaves the reply to one request.
  class Pending {
   public:
    // Waits for the reply; throws CancellationError when `stop` fires, or
    // the connection's failure when it died first.
    Reply wait(const std::stop_token& stop);
    // Waits at most `limit`; nullopt when the time passed.
    std::optional<Reply> waitFor(std::chrono::milliseconds limit);

   private:
    friend class SFTPConnection;
    void complete(Reply reply);
    void fail(std::exception_ptr error);
    std::mutex mutex_;
    std::condition_variable_any ready_;
    bool done_ = false;
    Reply reply_;
    std::exception_ptr error_;
  };
  using PendingPtr = std::shared_ptr<Pending>;

  // Opens the TCP connection (within the connect limit), runs the SSH
  // handshake, hands the offered host key to `check` and sends the password
  // only when it was accepted, then opens the SFTP channel and starts the
  // I/O thread. Throws SSHError (or CancellationError while connecting).
  static std::shared_ptr<SFTPConnection> open(const Settings& settings, HostKeyCheck& check,
                                              const std::stop_token& stop);

  ~SFTPConnection();
  SFTPConnection(const SFTPConnection&) = delete;
  SFTPConnection& operator=(const SFTPConnection&) = delete;

  // True while the channel and its connection are open.
  bool isActive() const { return !dead_.load(); }
  // Stops the I/O thread and closes the connection; requests still waiting
  // fail. Idempotent.
  void close() noexcept;

  // Queues finished packets (PacketWriter) in order, under one wake-up of
  // the I/O thread; returns one reply slot per packet.
  std::vector<PendingPtr> send(std::vector<std::string> packets);
  PendingPtr send(std::string packet);
  // Queues a packet whose reply nobody awaits.
  void sendAndForget(std::string packet);
  // Waits until every reply of a batch is in (or failed), starting with the
  // last: replies come in order, so the caller wakes once per batch instead
  // of once per reply. Failures are left to each slot's own wait.
  static void awaitBatch(const std::vector<PendingPtr>& batch, const std::stop_token& stop);

  // The requests this client makes, each waiting for its reply.
  std::string realpath(const std::string& path, const std::stop_token& stop);
  std::string openFile(const std::string& path, uint32_t flags, const std::stop_token& stop);
  std::string openDirectory(const std::string& path, const std::stop_token& stop);
  // The next records of an open folder; nullopt at its end.
  std::optional<std::vector<sftp::NameEntry>> readDirectory(const std::string& handle, const std::stop_token& stop);
  sftp::Attributes stat(const std::string& path, const std::stop_token& stop);
  // The attributes of the path itself: a link is not followed.
  sftp::Attributes linkStat(const std::string& path, const std::stop_token& stop);
  void makeDirectory(const std::string& path, const std::stop_token& stop);
  void removeDirectory(const std::string& path, const std::stop_token& stop);
  void removeFile(const std::string& path, const std::stop_token& stop);
  void rename(const std::string& from, const std::string& to, const std::stop_token& stop);
  // True when the server's version packet offers "posix-rename@openssh.com":
  // a rename that replaces an existing target in one step.
  bool offersPosixRename() const { return posixRename_; }
  void posixRename(const std::string& from, const std::string& to, const std::stop_token& stop);
  void setPermissions(const std::string& path, uint32_t mode, const std::stop_token& stop);
  void setOwnership(const std::string& path, uint32_t uid, uint32_t gid, const std::stop_token& stop);
  void setTimes(const std::string& path, uint32_t accessed, uint32_t modified, const std::stop_token& stop);
  PendingPtr closeHandle(const std::string& handle);
  void closeHandleInBackground(const std::string& handle) { sendAndForget(closePacket(handle)); }

  static std::string readPacket(const std::string& handle, uint64_t offset, uint32_t length);
  static std::string writePacket(const std::string& handle, uint64_t offset, std::string_view data);
  static std::string closePacket(const std::string& handle);
  // The data of a READ reply; empty at the end of the file.
  static std::string dataOf(const Reply& reply);
  // The same without a copy: a view into the reply's body.
  static std::string_view dataView(const Reply& reply);
  // Throws SFTPStatusError unless the reply is a status OK.
  static void expectOk(const Reply& reply);

 private:
  struct Handles;
  struct Submission {
    std::string packet;
    PendingPtr pending;
  };

  SFTPConnection(std::unique_ptr<Handles> handles, UniqueFd wakeFd, const Settings& settings);
  void run();
  void fail(std::exception_ptr error);
  void dispatchInput();
  // Sends keepalives on an idle connection and throws the time-out when the
  // server stayed silent too long; returns how long the I/O thread may wait.
  std::chrono::milliseconds watch();
  void wake();

  // Outlives the handles: callers may still wake a closed connection.
  UniqueFd wakeFd_;
  std::unique_ptr<Handles> handles_;
  std::atomic<bool> dead_{false};
  bool posixRename_ = false;
  std::atomic<uint32_t> nextId_{1};

  std::mutex queueMutex_;
  std::vector<Submission> queue_;
  bool stopping_ = false;
  std::exception_ptr failure_;

  const std::chrono::milliseconds requestTimeout_;
  const std::chrono::milliseconds keepaliveInterval_;

  // Owned by the I/O thread. Every request sent has its id here until its
  // reply came (with no slot when nobody awaits it): a reply to any other id
  // means the replies are out of step.
  std::unordered_map<uint32_t, PendingPtr> waiting_;
  // Bytes read from the channel and not yet dispatched: [inboxStart_, inboxEnd_)
  // of inbox_, which the channel's data is read into directly.
  std::vector<char> inbox_;
  size_t inboxStart_ = 0;
  size_t inboxEnd_ = 0;
  // The receive window the server is granted: four download batches.
  static constexpr size_t receiveWindow = 2u << 20;
  // Bytes read since the window was last granted in full; the first read grants it.
  size_t readSinceWindow_ = receiveWindow;
  std::chrono::steady_clock::time_point lastProgress_;  // last reply bytes, or when requests started waiting
  std::chrono::steady_clock::time_point lastHeard_;     // last bytes of any kind from the server
  std::chrono::steady_clock::time_point lastSent_;
  std::optional<uint64_t> bytesHeard_;                              // the socket's count at lastHeard_
  std::optional<std::chrono::steady_clock::time_point> probeSent_;  // an unanswered keepalive

  std::mutex closeMutex_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace velto
