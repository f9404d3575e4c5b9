#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {

// How a TcpRelay listens and reaches its server.
struct TcpRelayOptions {
  // Listens on this port, or on a free port when it is 0.
  int port = 0;
  // Connects to the server from 127.77.x.y instead of 127.0.0.1.
  bool ownAddress = false;
  // Treats the connections as FTP control connections: passive replies are
  // rewritten, and QUIT is noted for quitOrder().
  bool ftp = false;
};

// A loopback TCP relay in front of a real server, for faults the server
// can't be made to show without stopping it: it copies bytes both ways,
// throttles them, and cuts, stalls or refuses connections on demand. One
// thread serves every connection and never blocks on a peer, so a peer that
// stops reading holds back only its own connection.
//
// For FTP (`markedFtp()`) it also reaches the server from an address of its
// own (127.77.x.y), so that the server's log marks exactly this relay's
// sessions even while other test programs use the same server, and puts the
// passive data connections through itself (the server accepts data only from
// the control connection's address): each "229" reply's port is replaced by
// a listener of the relay's.
class TcpRelay {
 public:
  using Options = TcpRelayOptions;
  // An FTP relay with an address of its own (see above).
  static Options markedFtp(int port = 0) { return {.port = port, .ownAddress = true, .ftp = true}; }

  // How limitRate() shares the rate out.
  enum class Pace {
    wholeRelay,     // both ways over every connection together
    eachDirection,  // each connection's each direction on its own
  };

  explicit TcpRelay(int targetPort, Options options = {});
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Connections relayed so far (an FTP relay's data connections included).
  size_t connections() const { return connections_.load(); }
  int64_t serverBytes() const { return serverBytes_.load(); }
  // Connections asked for on port(), refused ones included.
  int attempts() const { return attempts_.load(); }
  // How the server's log names an own-address relay's sessions:
  // "(alice@127.77.1.2)", and "(?@127.77.1.2)" until the login.
  std::string logMark() const { return "@" + source_ + ")"; }
  // When this FTP relay's client sent QUIT, counted across all relays of the
  // process (1 for the first QUIT any relay saw); 0 before it did.
  int quitOrder() const { return quitOrder_.load(); }

  // Carries at most about `bytesPerSecond`, so that a transfer takes long
  // enough to be interrupted; 0 lifts the limit. FTP replies are never held.
  void limitRate(int64_t bytesPerSecond, Pace pace = Pace::wholeRelay);
  // A login limit: connections to port() after the first `count` are closed
  // at once, as a server refuses a user over the limit.
  void limitSessions(int count) { limit_ = count; }
  // Once the server has sent `bytes` more (over all connections), every open
  // connection is cut; later connections pass everything.
  void cutAfterServerBytes(int64_t bytes);
  // Cuts every open connection now; later ones are relayed.
  void cutNow();
  // The open connections go half-open: they stay open but carry nothing more
  // either way (a suspended machine, a changed network); later connections
  // are relayed.
  void stopForwarding();
  // While refusing, the server is down but its address answers: open
  // connections are cut and new ones closed at once; refuse(false) brings it
  // back.
  void refuse(bool refusing);
  // The server is gone: nothing listens on the port any more and every open
  // connection is cut.
  void closeListener();

 private:
  using Clock = std::chrono::steady_clock;

  // One direction of a connection: what was read from `from` and not yet
  // written to `to`.
  struct Lane {
    std::string pending;
    Clock::time_point readyAt{};
    bool ended = false;  // `from` sent its end, passed on to `to`
  };
  struct Pair {
    int client = -1;
    int server = -1;
    bool control = false;  // accepted on port(), not an FTP data connection
    bool stalled = false;
    bool done = false;
    Lane up;                // client to server
    Lane down;              // server to client
    std::string replyLine;  // an FTP reply's start, until its line ends
  };
  struct DataListener {
    int fd;
    int serverPort;
  };

  // Runs `action` on the relay's thread and waits until it has run.
  void run(std::function<void()> action);
  void serve();
  void accept();
  void acceptData(DataListener& listener);
  int connectToServer(int port);
  void addPair(int client, int server, bool control);
  void cutAll();
  void closePair(Pair& pair);
  // Reads what `pair` has for one direction; false when the pair is done.
  bool pull(Pair& pair, bool fromServer);
  bool push(int fd, Lane& lane, bool wait = false);
  std::string rewriteReplies(Pair& pair, const char* data, size_t size);
  Clock::time_point& readyAt(Lane& lane) { return pace_ == Pace::wholeRelay ? relayReadyAt_ : lane.readyAt; }

  const int targetPort_;
  const Options options_;
  std::string source_ = "127.0.0.1";
  int listener_ = -1;
  int port_ = 0;
  int wake_ = -1;  // an eventfd that brings the thread out of poll()
  std::atomic<size_t> connections_{0};
  std::atomic<int64_t> serverBytes_{0};
  std::atomic<int> attempts_{0};
  std::atomic<int> limit_{1 << 30};
  std::atomic<int> quitOrder_{0};

  // Touched only on the relay's thread (actions run there too).
  std::vector<Pair> pairs_;
  std::vector<DataListener> dataListeners_;
  bool refusing_ = false;
  int64_t budget_ = -1;
  int64_t rate_ = 0;
  Pace pace_ = Pace::wholeRelay;
  Clock::time_point relayReadyAt_{};
  bool stopping_ = false;

  std::mutex mutex_;
  std::condition_variable done_;
  std::deque<std::function<void()>> actions_;
  uint64_t queued_ = 0;
  uint64_t ran_ = 0;
  std::thread thread_;
};

}  // namespace velto::test
