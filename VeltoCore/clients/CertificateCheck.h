#pragma once
// Certificate pinning for the TLS clients (FTPS, WebDAV over HTTPS).
#include <openssl/types.h>

#include <optional>
#include <string>

namespace velto {

// The certificate policy of one TLS connection. It must outlive every TLS
// context it is installed on (connections are kept open across requests).
struct CertificateCheck {
  // The pinned fingerprint as the profile holds it; without one the normal
  // chain check applies.
  std::optional<std::string> pin;
  // The SHA-256 fingerprint ("AB:CD:...") of the certificate last presented.
  std::string presented;
  // A presented certificate did not match the pin.
  bool rejected = false;

  // Forgets what an earlier request saw.
  void reset() {
    presented.clear();
    rejected = false;
  }
  // Makes `context` run this check on every chain the server presents, before
  // any request byte is sent: it records the fingerprint, then accepts exactly
  // the pinned certificate or, without a pin, what the normal verification
  // accepts. Called from libcurl's TLS-context callback.
  void install(SSL_CTX* context);
};

// The certificate's SHA-256 fingerprint, upper-case hex pairs joined by ":";
// empty without a certificate.
std::string certificateFingerprint(X509* certificate);

}  // namespace velto
