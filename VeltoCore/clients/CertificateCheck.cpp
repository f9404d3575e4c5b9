#include "clients/CertificateCheck.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <string_view>

#include "model/Text.h"

namespace velto {

namespace {

// A fingerprint without its separators, upper case, so that a pin matches however it was written.
std::string bareHex(std::string_view fingerprint) {
  std::string out;
  for (char c : fingerprint)
    if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

int verifyCertificate(X509_STORE_CTX* store, void* arg) {
  auto* check = static_cast<CertificateCheck*>(arg);
  check->presented = certificateFingerprint(X509_STORE_CTX_get0_cert(store));
  if (!check->pin) return X509_verify_cert(store) > 0 ? 1 : 0;
  if (!check->presented.empty() && bareHex(check->presented) == bareHex(*check->pin)) return 1;
  check->rejected = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

void CertificateCheck::install(SSL_CTX* context) {
  // A pinned profile may have switched the library's own peer check off; the
  // pin check must still be able to fail the handshake.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context, verifyCertificate, this);
}

std::string certificateFingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  return hexText(digest, length, HexCase::upper, ':');
}

}  // namespace velto
