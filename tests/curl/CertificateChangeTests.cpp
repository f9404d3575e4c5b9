#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "clients/CertificateCheck.h"
#include "clients/UniqueFd.h"
#include "clients/ftp/FTPClient.h"
#include "clients/webdav/WebDAVClient.h"

// Both curl-based clients share one TLS set-up: these tests stand a server
// whose certificate changed since it was pinned (a second certificate made
// here) in front of each, and check that the pin alone decides.
namespace velto::test {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Session = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

// A fresh self-signed certificate for 127.0.0.1.
struct ChangedCertificate {
  Key key{EVP_EC_gen("P-256")};
  Certificate certificate{X509_new()};

  ChangedCertificate() {
    if (!key || !certificate) throw std::runtime_error("no key or certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("cannot sign");
  }
  std::string fingerprint() const { return certificateFingerprint(certificate.get()); }
};

// One TLS connection on a loopback port, answered with the given certificate.
// It notes whether the handshake completed (the client accepted the
// certificate: no request byte can come before) and closes.
class TlsListener {
 public:
  explicit TlsListener(const ChangedCertificate& changed) : context_(SSL_CTX_new(TLS_server_method())) {
    if (!context_ || SSL_CTX_use_certificate(context_.get(), changed.certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), changed.key.get()) != 1)
      throw std::runtime_error("no TLS context");
    socket_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 1) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this] { serve(); });
  }
  ~TlsListener() {
    ::shutdown(socket_.get(), SHUT_RDWR);
    thread_ = {};
  }

  int port() const { return port_; }
  // Valid once the client has gone (the thread has ended).
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  bool handshakeCompleted() const { return handshake_; }

 private:
  void serve() {
    UniqueFd connection(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;
    Session session(SSL_new(context_.get()));
    SSL_set_fd(session.get(), connection.get());
    if (SSL_accept(session.get()) != 1) return;
    handshake_ = true;
    SSL_shutdown(session.get());
  }

  Context context_;
  UniqueFd socket_;
  int port_ = 0;
  std::atomic<bool> handshake_ = false;
  std::jthread thread_;
};

struct Client {
  const char* label;
  // The real test server's own certificate, which the profile pins.
  const char* pinnedPemVariable;
  std::function<void(int port, std::optional<std::string> pin)> connect;
};

ConnectionProfile pinnedProfile(ProtocolType type, int port, std::optional<std::string> pin) {
  ConnectionProfile profile("changed", type, "127.0.0.1", port, "probe", false, "/", "");
  profile.trustsInvalidCertificate = true;
  profile.trustedCertificate = std::move(pin);
  return profile;
}

const Client clients[] = {
    {"FTPS", "VELTO_FTP_CERT",
     [](int port, std::optional<std::string> pin) {
       // The implicit-TLS seam: TLS from the first byte on this port.
       FTPClient(pinnedProfile(ProtocolType::ftps, port, std::move(pin)), "secret", port).connect();
     }},
    {"WebDAV over HTTPS", "VELTO_DAV_CERT",
     [](int port, std::optional<std::string> pin) {
       WebDAVClient(pinnedProfile(ProtocolType::webdavs, port, std::move(pin)), "secret").connect();
     }},
};

TEST(CertificateChange, AServerWhoseCertificateChangedIsRefusedBeforeAnyRequestByte) {
  ChangedCertificate changed;
  for (const auto& client : clients) {
    SCOPED_TRACE(client.label);
    std::string pinned = pemFingerprint(requireEnv(client.pinnedPemVariable));
    ASSERT_NE(pinned, changed.fingerprint());
    TlsListener server(changed);
    auto error = veltoErrorOf([&] { client.connect(server.port(), pinned); });
    server.wait();
    EXPECT_EQ(error.kind(), VeltoError::Kind::untrustedCertificate) << error.description();
    EXPECT_EQ(error.host(), "127.0.0.1");
    EXPECT_EQ(error.fingerprint(), changed.fingerprint());
    EXPECT_FALSE(server.handshakeCompleted()) << "the client went on to send its request";
  }
}

TEST(CertificateChange, APinOfTheNewCertificateIsEnoughWhereTheChainCheckWouldRefuseIt) {
  ChangedCertificate changed;
  for (const auto& client : clients) {
    SCOPED_TRACE(client.label);
    TlsListener server(changed);
    // The listener closes right after the handshake, so the request fails later on.
    auto error = veltoErrorOf([&] { client.connect(server.port(), changed.fingerprint()); });
    server.wait();
    EXPECT_TRUE(server.handshakeCompleted());
    EXPECT_NE(error.kind(), VeltoError::Kind::untrustedCertificate) << error.description();
  }
}

}  // namespace
}  // namespace velto::test
