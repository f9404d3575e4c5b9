#pragma once
#include <exception>
#include <string>

namespace velto {

// The one error type of the clients and engines. Callers tell values apart by
// kind(), never by their text; description() is what the user sees.
class VeltoError : public std::exception {
 public:
  enum class Kind {
    connectionFailed,
    untrustedCertificate,
    unknownHostKey,
    hostKeyChanged,
    notFound,
    permissionDenied,
    invalidConfiguration,
    server,
    authenticationFailed,
  };

  static VeltoError connectionFailed(std::string detail);
  // fingerprint: the presented certificate's SHA-256, so that trust can pin it.
  static VeltoError untrustedCertificate(std::string host, std::string fingerprint = {});
  static VeltoError unknownHostKey(std::string key, std::string fingerprint);
  static VeltoError hostKeyChanged(std::string key, std::string fingerprint);
  static VeltoError notFound(std::string item);
  static VeltoError permissionDenied(std::string item);
  static VeltoError invalidConfiguration(std::string message);
  static VeltoError server(std::string message);
  static VeltoError authenticationFailed();

  Kind kind() const { return kind_; }
  // The detail, item or message text of the cases that carry one.
  const std::string& text() const { return text_; }
  const std::string& host() const { return text_; }
  const std::string& key() const { return key_; }
  const std::string& fingerprint() const { return fingerprint_; }

  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const VeltoError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && key_ == other.key_ && fingerprint_ == other.fingerprint_;
  }

 private:
  VeltoError(Kind kind, std::string text, std::string key, std::string fingerprint);
  Kind kind_;
  std::string text_;
  std::string key_;
  std::string fingerprint_;
  std::string description_;
};

}  // namespace velto
