/*
 * Turns a failed curl transfer or an unsuccessful HTTP status into one of the program's
 * exceptions, so that callers handle cancellation, connection, certificate and server errors by
 * type and not by number.
 */
#include "WebDAVErrors.h"

#include "model/Errors.h"
#include "model/VeltoError.h"

namespace velto::WebDAVErrors {

// Every branch throws, so control never comes back to the caller; codes without a case of their
// own, even CURLE_OK, end up as a TransportError that carries the code.
void throwTransportFailure(CURLcode code, const std::string& detail, const std::string& host,
                           const std::string& presentedFingerprint) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
      throw CancellationError();
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ISSUER_ERROR:
      // Without a presented certificate there is nothing to verify or trust:
      // the peer speaks no TLS (or the handshake broke off).
      if (presentedFingerprint.empty()) throw VeltoError::connectionFailed(detail);
      throw VeltoError::untrustedCertificate(host, presentedFingerprint);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      throw VeltoError::connectionFailed(detail);
    default:
      throw TransportError(code, detail);
  }
}

void checkStatus(long status, const std::string& path) {
  // A status of 0 passes just like 200-299, so a caller that must tell it from success has to look
  // itself. Redirects do not pass: a 302 ends in the default case.
  if (status == 0 || (status >= 200 && status <= 299)) return;
  switch (status) {
    case 404:
      throw VeltoError::notFound(path);
    case 403:
      throw VeltoError::permissionDenied(path);
    case 401:
      throw VeltoError::authenticationFailed();
    default:
      throw VeltoError::server("The server replied with HTTP " + std::to_string(status) + ".");
  }
}

}  // namespace velto::WebDAVErrors
