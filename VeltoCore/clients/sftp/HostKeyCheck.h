#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "model/VeltoError.h"

namespace velto {

// Checks the host key one connection attempt is offered against the key the
// user accepted earlier. The key text is one line of OpenSSH public-key text:
// the algorithm name, one space, the base64 of the key blob.
class HostKeyCheck final {
 public:
  explicit HostKeyCheck(std::optional<std::string> trusted) : trusted_(std::move(trusted)) {}

  // Accepts the offered key when it equals the trusted text exactly;
  // otherwise stores unknownHostKey (nothing trusted yet) or hostKeyChanged
  // and refuses. Called during the handshake, before any credential is sent.
  bool validate(const std::string& offeredKey);

  // The rejection of the last validation, if any.
  std::optional<VeltoError> stored() const;

  const std::optional<std::string>& trusted() const { return trusted_; }

  // "SHA256:" + the unpadded base64 of the SHA-256 of the key blob, or
  // "unknown" when the text holds no decodable blob.
  static std::string fingerprint(const std::string& keyText);

 private:
  const std::optional<std::string> trusted_;
  mutable std::mutex lock_;
  std::optional<VeltoError> stored_;
};

}  // namespace velto
