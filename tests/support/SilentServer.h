#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

#include "clients/UniqueFd.h"

namespace velto::test {

// A loopback port that takes connections into its backlog and never answers:
// a server that hangs before its greeting. A client's connect waits there
// until the socket is closed.
class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd_.get(), 64) != 0)
      throw std::runtime_error("can't listen on loopback");
    port_ = ntohs(address.sin_port);
  }

  int port() const { return port_; }
  // Resets the waiting connections.
  void close() { fd_.reset(); }
  // Whether anything connected (takes one waiting connection, if any).
  bool wasContacted() const {
    UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(peer);
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace velto::test
