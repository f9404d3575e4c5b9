#pragma once
// How the FTP client's failures become error kinds, in one place.
#include <curl/curl.h>

#include <string>

namespace velto::FTPErrors {

// What is known of a request that failed without being cancelled.
struct Failure {
  CURLcode code = CURLE_OK;
  // The server's last reply code (0: none).
  long response = 0;
  // The server's reply lines to the request, decoded.
  std::string replies;
  // The path the failure names.
  std::string item;
  std::string host;
  // The presented certificate's fingerprint, and whether the pin refused it.
  std::string presentedFingerprint;
  bool certificateRejected = false;
};

// A refused or unknown certificate is untrustedCertificate; a refused login
// authenticationFailed; a missing item notFound (also a refusal with 550,
// which servers send for missing files), another refused access
// permissionDenied; a server that can't be reached or a connection lost
// mid-request connectionFailed; anything else server, with the last reply
// line and its code.
[[noreturn]] void throwFailure(const Failure& failure);

}  // namespace velto::FTPErrors
