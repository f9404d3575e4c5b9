/*
 * Builds the application's error values, each with a finished user-facing sentence. The named
 * factories fill the fields their kind uses and leave the others empty, and the private
 * constructor then composes the description once. That lets what() return a pointer into the
 * stored text without building anything while an exception is handled.
 */
#include "model/VeltoError.h"

namespace velto {

namespace {
// The wording depends on the kind: some sentences wrap the text, so notFound("/a") reads "/a
// doesn't exist on the server.", while the host key ones show the fingerprint instead.
std::string describe(VeltoError::Kind kind, const std::string& text, const std::string& fingerprint) {
  using K = VeltoError::Kind;
  switch (kind) {
    case K::connectionFailed:
      return "Couldn't reach the server. " + text;
    case K::untrustedCertificate:
      return "The security certificate for " + text + " can't be verified.";
    case K::unknownHostKey:
      return "This server's identity hasn't been seen before (" + fingerprint + ").";
    case K::hostKeyChanged:
      return "This server's identity has CHANGED (" + fingerprint + "). It may be being impersonated.";
    case K::notFound:
      return text + " doesn't exist on the server.";
    case K::permissionDenied:
      return "You don't have permission to access " + text + ".";
    case K::invalidConfiguration:
      // Shown unchanged, as for server errors, so the caller has to pass a complete message.
      return text;
    case K::server:
      return text;
    case K::authenticationFailed:
      return "The server rejected the username or password.";
  }
  // Reached only if kind holds a value outside the enumeration.
  return text;
}
}  // namespace

VeltoError::VeltoError(Kind kind, std::string text, std::string key, std::string fingerprint)
    : kind_(kind), text_(std::move(text)), key_(std::move(key)), fingerprint_(std::move(fingerprint)) {
  // Uses the members, not the parameters, which have been moved from by now.
  description_ = describe(kind_, text_, fingerprint_);
}

VeltoError VeltoError::connectionFailed(std::string d) { return {Kind::connectionFailed, std::move(d), {}, {}}; }
VeltoError VeltoError::untrustedCertificate(std::string host, std::string fp) {
  // The host travels in the text field, which host() and text() both read. The fingerprint is kept
  // for callers but does not appear in the description.
  return {Kind::untrustedCertificate, std::move(host), {}, std::move(fp)};
}
VeltoError VeltoError::unknownHostKey(std::string key, std::string fp) {
  return {Kind::unknownHostKey, {}, std::move(key), std::move(fp)};
}
VeltoError VeltoError::hostKeyChanged(std::string key, std::string fp) {
  return {Kind::hostKeyChanged, {}, std::move(key), std::move(fp)};
}
VeltoError VeltoError::notFound(std::string item) { return {Kind::notFound, std::move(item), {}, {}}; }
VeltoError VeltoError::permissionDenied(std::string item) { return {Kind::permissionDenied, std::move(item), {}, {}}; }
VeltoError VeltoError::invalidConfiguration(std::string m) {
  return {Kind::invalidConfiguration, std::move(m), {}, {}};
}
VeltoError VeltoError::server(std::string m) { return {Kind::server, std::move(m), {}, {}}; }
VeltoError VeltoError::authenticationFailed() { return {Kind::authenticationFailed, {}, {}, {}}; }

}  // namespace velto
