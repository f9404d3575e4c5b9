#include "ScriptedFTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <utility>

namespace velto::test {

namespace {

int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to `ms` for the descriptor to become readable.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
}

void sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

ScriptedFTPServer::ScriptedFTPServer() {
  listener_ = listenOnLoopback(port_);
  thread_ = std::thread(&ScriptedFTPServer::serve, this);
}

ScriptedFTPServer::~ScriptedFTPServer() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void ScriptedFTPServer::reply(const std::string& verb, const std::string& line) {
  std::lock_guard guard(mutex_);
  replies_[verb] = line;
}

void ScriptedFTPServer::listing(const std::string& command, const std::string& text) {
  std::lock_guard guard(mutex_);
  listings_[command] = text;
}

void ScriptedFTPServer::closeWhenIdle(std::chrono::milliseconds idle, const std::string& line) {
  std::lock_guard guard(mutex_);
  idleLimit_ = idle;
  idleLine_ = line;
}

void ScriptedFTPServer::dropFirstDataConnection(const std::string& line) {
  std::lock_guard guard(mutex_);
  dropLine_ = line;
}

std::vector<std::string> ScriptedFTPServer::commands() const {
  std::lock_guard guard(mutex_);
  return commands_;
}

std::string ScriptedFTPServer::replyFor(const std::string& verb, const std::string& fallback) const {
  std::lock_guard guard(mutex_);
  auto it = replies_.find(verb);
  return it == replies_.end() ? fallback : it->second;
}

void ScriptedFTPServer::serve() {
  while (!stopping_) {
    if (!readable(listener_, 50)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    session(fd);
    ::close(fd);
  }
}

void ScriptedFTPServer::session(int fd) {
  sendAll(fd, replyFor("GREETING", "220 scripted server ready") + "\r\n");
  int dataListener = -1;
  std::string buffer;
  auto lastCommand = std::chrono::steady_clock::now();
  while (!stopping_) {
    size_t end = buffer.find("\r\n");
    if (end == std::string::npos) {
      if (!readable(fd, 50)) {
        std::lock_guard guard(mutex_);
        if (idleLimit_.count() > 0 && std::chrono::steady_clock::now() - lastCommand > idleLimit_) {
          sendAll(fd, idleLine_ + "\r\n");
          ++idleCloses_;
          break;
        }
        continue;
      }
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }
    std::string command = buffer.substr(0, end);
    buffer.erase(0, end + 2);
    lastCommand = std::chrono::steady_clock::now();
    {
      std::lock_guard guard(mutex_);
      commands_.push_back(command);
    }
    std::string verb = command.substr(0, command.find(' '));
    for (auto& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    std::string text;
    bool isListing = false;
    {
      std::lock_guard guard(mutex_);
      auto it = listings_.find(command);
      if (it != listings_.end() && !replies_.count(command)) {
        isListing = true;
        text = it->second;
      }
    }
    if (verb == "EPSV" || verb == "PASV") {
      if (dataListener >= 0) ::close(dataListener);
      int dataPort = 0;
      dataListener = listenOnLoopback(dataPort);
      sendAll(fd, verb == "EPSV" ? "229 Entering Extended Passive Mode (|||" + std::to_string(dataPort) + "|)\r\n"
                                 : "227 Entering Passive Mode (127,0,0,1," + std::to_string(dataPort / 256) + "," +
                                       std::to_string(dataPort % 256) + ")\r\n");
      std::string drop;
      {
        std::lock_guard guard(mutex_);
        drop = std::exchange(dropLine_, "");
      }
      if (!drop.empty()) {
        if (readable(dataListener, 5000)) {
          int data = ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC);
          if (data >= 0) ::close(data);
        }
        ::close(dataListener);
        dataListener = -1;
        sendAll(fd, drop + "\r\n");
      }
    } else if (isListing && dataListener >= 0) {
      sendAll(fd, "150 Here it comes\r\n");
      if (readable(dataListener, 5000)) {
        int data = ::accept4(dataListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (data >= 0) {
          sendAll(data, text);
          ::close(data);
        }
      }
      ::close(dataListener);
      dataListener = -1;
      sendAll(fd, "226 Done\r\n");
    } else if (verb == "QUIT") {
      sendAll(fd, "221 Bye\r\n");
      break;
    } else {
      // The reply of the whole command line wins over that of its verb.
      std::string line = replyFor(command, "");
      if (line.empty()) {
        static const std::map<std::string, std::string> defaults = {
            {"USER", "331 Password please"},
            {"PASS", "230 Logged in"},
            {"PWD", "257 \"/\" is the current folder"},
            {"CWD", "250 OK"},
            {"TYPE", "200 OK"},
            {"AUTH", "500 No TLS here"},
            {"SIZE", "550 No size"},
            {"MKD", "257 Created"},
            {"RMD", "250 Removed"},
            {"DELE", "250 Deleted"},
            {"RNFR", "350 Go on"},
            {"RNTO", "250 Renamed"},
        };
        auto it = defaults.find(verb);
        line = replyFor(verb, it == defaults.end() ? "500 Unknown command" : it->second);
      }
      sendAll(fd, line + "\r\n");
    }
  }
  if (dataListener >= 0) ::close(dataListener);
}

}  // namespace velto::test
