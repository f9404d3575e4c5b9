#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "model/Date.h"
#include "model/Json.h"
#include "model/ProtocolType.h"
#include "model/Uuid.h"

namespace velto {

// One saved connection. The password is never part of it.
struct ConnectionProfile {
  Uuid id;
  std::string name;
  ProtocolType protocolType = ProtocolType::ftp;
  std::string host;
  int64_t port = 21;
  std::string username;
  bool anonymous = false;
  std::string path;
  std::string localFolder;
  std::optional<Date> lastConnected;
  // Kept for file compatibility; trust is only honoured with a pinned certificate.
  bool trustsInvalidCertificate = false;
  std::optional<std::string> trustedHostKey;
  // SHA-256 fingerprint of the TLS certificate the user accepted for this server
  // (colon-separated upper-case hex, as VeltoError::fingerprint carries it).
  std::optional<std::string> trustedCertificate;

  ConnectionProfile() = default;
  ConnectionProfile(std::string name, ProtocolType protocolType, std::string host, std::optional<int64_t> port,
                    std::string username, bool anonymous, std::string path, std::string localFolder);

  const std::string& displayName() const { return name.empty() ? host : name; }
  // A profile trusts a certificate only when it also holds the certificate's pin.
  bool hasPinnedCertificate() const { return trustsInvalidCertificate && trustedCertificate.has_value(); }

  bool operator==(const ConnectionProfile&) const = default;

  Json toJson() const;
  static ConnectionProfile fromJson(const Json& json);  // throws DecodingError
};

}  // namespace velto
