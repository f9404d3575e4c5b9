#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "model/Errors.h"

namespace velto {

// A failure of the SSH transport or of the SFTP channel, as it happened,
// before SFTPFileClient::mapError translates the kinds it knows. The kinds it
// does not translate reach callers as this type, so they can treat them as a
// lost connection.
class SSHError : public TransportError {
 public:
  enum class Kind {
    nothingAnswered,         // no address of the host accepted the TCP connection
    connectTimedOut,         // the connect limit passed
    handshakeClosed,         // the server closed the connection before the SSH handshake finished
    authenticationRejected,  // the server refused every authentication attempt
    passwordNotOffered,      // the server offers no password authentication
    hostKeyRejected,         // the host key check failed (its stored error is what callers see)
    channelFailed,           // the SFTP channel could not be opened
    protocol,                // a malformed or unexpected reply
    connectionLost,          // the connection or channel closed under a running request
    timedOut,                // the server stayed silent past the request time-out
    other,
  };

  SSHError(Kind kind, const std::string& message);
  static SSHError nothingAnswered(const std::string& host, int64_t port);
  static SSHError connectTimedOut(std::chrono::milliseconds limit);
  static SSHError timedOut(std::chrono::milliseconds limit);

  Kind kind() const { return kind_; }
  const std::string& host() const { return host_; }
  int64_t port() const { return port_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  Kind kind_;
  std::string host_;
  int64_t port_ = 0;
  std::chrono::milliseconds timeout_{0};
};

// A status reply of the server that reports a failure (any code but OK, and
// end of file where the request does not expect it).
class SFTPStatusError : public std::runtime_error {
 public:
  SFTPStatusError(uint32_t code, std::string message);
  uint32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  uint32_t code_;
  std::string message_;
};

}  // namespace velto
