/*
 * Builds the errors of the SFTP layer and translates them into the VeltoError values that callers
 * of the client see. The SSHError factories store the host, port or limit beside the text, and
 * mapError uses the kind and those fields to choose the translation. An SFTPStatusError is
 * translated by its status code instead.
 */
#include "clients/sftp/SFTPErrors.h"

#include "clients/sftp/SFTPFileClient.h"
#include "clients/sftp/SFTPWire.h"

namespace velto {

SSHError::SSHError(Kind kind, const std::string& message)
    : TransportError(static_cast<int>(kind), message), kind_(kind) {}

// Host and port are kept as fields as well as in the text, because mapError builds its own message
// from them: host "files" and port 22 give "Nothing answered at files:22."
SSHError SSHError::nothingAnswered(const std::string& host, int64_t port) {
  SSHError error(Kind::nothingAnswered, "Nothing answered at " + host + ":" + std::to_string(port) + ".");
  error.host_ = host;
  error.port_ = port;
  return error;
}

SSHError SSHError::connectTimedOut(std::chrono::milliseconds limit) {
  SSHError error(Kind::connectTimedOut, "The connection timed out.");
  error.timeout_ = limit;
  return error;
}

// Has the same text as connectTimedOut, so only kind() tells a silent server from a connect limit
// that passed.
SSHError SSHError::timedOut(std::chrono::milliseconds limit) {
  SSHError error(Kind::timedOut, "The connection timed out.");
  error.timeout_ = limit;
  return error;
}

// The base class is initialized before the members, so it reads message before message_ moves it
// away. With code 4 and no text, what() is "The server reported failure 4." while message() stays
// empty.
SFTPStatusError::SFTPStatusError(uint32_t code, std::string message)
    : std::runtime_error(message.empty() ? "The server reported failure " + std::to_string(code) + "." : message),
      code_(code),
      message_(std::move(message)) {}

// Rethrows the stored exception so that the handlers can choose by its dynamic type. Errors
// without a translation come back as the same pointer, which lets callers rethrow the result in
// every case. The subject appears only in the not-found and permission errors.
std::exception_ptr SFTPFileClient::mapError(std::exception_ptr error, const std::string& subject) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return error;
  } catch (const VeltoError&) {
    return error;
  } catch (const SFTPStatusError& status) {
    switch (status.code()) {
      case sftp::FX_NO_SUCH_FILE:
        return std::make_exception_ptr(VeltoError::notFound(subject));
      case sftp::FX_PERMISSION_DENIED:
        return std::make_exception_ptr(VeltoError::permissionDenied(subject));
      default:
        // what() falls back to the code where the server sent no text.
        return std::make_exception_ptr(VeltoError::server(status.what()));
    }
  } catch (const SSHError& ssh) {
    switch (ssh.kind()) {
      case SSHError::Kind::authenticationRejected:
        return std::make_exception_ptr(VeltoError::authenticationFailed());
      case SSHError::Kind::nothingAnswered:
        return std::make_exception_ptr(
            VeltoError::connectionFailed("Nothing answered at " + ssh.host() + ":" + std::to_string(ssh.port()) + "."));
      case SSHError::Kind::connectTimedOut:
      case SSHError::Kind::timedOut:
        return std::make_exception_ptr(VeltoError::connectionFailed("The connection timed out."));
      case SSHError::Kind::handshakeClosed:
        return std::make_exception_ptr(VeltoError::connectionFailed("The server closed the connection."));
      default:
        return error;
    }
  } catch (...) {
    return error;
  }
}

}  // namespace velto
