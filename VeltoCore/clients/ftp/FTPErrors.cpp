/*
 * Turns a failed libcurl request into a VeltoError and always leaves by throwing. A rejected
 * certificate is tested before the switch, so it wins over whatever code came with it; codes
 * without a case of their own become a server error worded by the last reply line.
 */
#include "FTPErrors.h"

#include "FTPText.h"
#include "model/VeltoError.h"

namespace velto::FTPErrors {

void throwFailure(const Failure& failure) {
  if (failure.certificateRejected || failure.code == CURLE_PEER_FAILED_VERIFICATION)
    throw VeltoError::untrustedCertificate(failure.host, failure.presentedFingerprint);
  switch (failure.code) {
    case CURLE_LOGIN_DENIED:
      throw VeltoError::authenticationFailed();
    case CURLE_REMOTE_FILE_NOT_FOUND:
      throw VeltoError::notFound(failure.item);
    case CURLE_REMOTE_ACCESS_DENIED:
      // FTP servers answer 550 for a path that isn't there, so only other replies count as missing
      // permission.
      if (failure.response == 550) throw VeltoError::notFound(failure.item);
      throw VeltoError::permissionDenied(failure.item);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    // A connection lost mid-request: the last reply (often "150 Opening ...")
    // says nothing about what went wrong.
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      throw VeltoError::connectionFailed(curl_easy_strerror(failure.code));
    case CURLE_USE_SSL_FAILED:
      throw VeltoError::connectionFailed("This server doesn't support FTP-SSL.");
    default:
      break;
  }
  auto lines = FTPText::splitLines(failure.replies);
  // A last line "552 Disk full" with response 552 gives "552 Disk full [552]".
  std::string message = lines.empty() ? curl_easy_strerror(failure.code) : lines.back();
  throw VeltoError::server(message + " [" + std::to_string(failure.response) + "]");
}

}  // namespace velto::FTPErrors
