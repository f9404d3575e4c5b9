#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace velto {

// The update feed: one JSON object
//   {"version": "1.2.0", "url": "https://…/VeltoFTP-1.2.0.tar.gz",
//    "signature": "<base64 Ed25519 signature of the file's bytes>"}
// fetched over HTTPS from the build's feed address. The file is offered only
// after its signature checked out against the build's public key (base64 of
// the 32-byte Ed25519 key).
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;
};

// Fails with VeltoError::server when the feed is not such an object, a field
// is missing or not a text, or the file's address is not https.
UpdateOffer parseUpdateFeed(std::string_view json);

// Dotted numbers compared field by field ("1.10" after "1.9", "1.2" equal to
// "1.2.0"), each field plain decimal digits; false when either is not such a
// version.
bool isNewerVersion(std::string_view offered, std::string_view current);

// Whether `signatureBase64` is the Ed25519 signature of `data` by the key
// `publicKeyBase64`; false for anything that does not decode to a signature
// or a key.
bool signatureIsValid(std::string_view data, std::string_view signatureBase64, std::string_view publicKeyBase64);

// Where updates come from; `caFile` replaces the system's certificate
// authorities (tests only). A server that sends nothing for `idleLimit` (while
// connecting, in the TLS handshake or in the middle of a body) ends the fetch
// with "The connection timed out.".
struct UpdateSource {
  std::string feedURL;
  std::string publicKey;
  std::string caFile;
  std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
};

// The largest feed and update file taken (a signature is checked over the
// whole file, which is held in memory until then).
inline constexpr uint64_t maxFeedBytes = 1 << 20;
inline constexpr uint64_t maxUpdateBytes = uint64_t{256} << 20;

// The body of an https address, certificate and host checked, following
// redirects to https addresses only; anything else fails with VeltoError. A
// stop ends it within about a second with CancellationError, whatever it
// waits for.
std::string fetchOverHttps(const std::string& url, uint64_t maxBytes, const std::string& caFile, std::stop_token stop,
                           std::chrono::milliseconds idleLimit = std::chrono::seconds(60));

struct VerifiedUpdate {
  std::string version;
  std::filesystem::path file;
};

// Reads the feed and, when it offers a version newer than `currentVersion`,
// downloads the file into `folder` (a name of the update's version) and
// checks its signature. Gives the file only when the signature is good; a file
// that fails the check is deleted and the check fails with VeltoError.
// Nothing when no newer version is offered.
std::optional<VerifiedUpdate> checkForUpdate(const UpdateSource& source, std::string_view currentVersion,
                                             const std::filesystem::path& folder, std::stop_token stop);

}  // namespace velto
