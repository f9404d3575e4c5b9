/*
 * Looks for a newer release and puts its file on disk once the signature has been verified. The
 * check runs in a fixed order: fetch the feed, parse it, compare versions, fetch the file into
 * memory, verify it, then write it. Both fetches go through the same blocking curl routine, whose
 * two callbacks share one record with it to store the bytes and the reason for an early end.
 * Failures leave as exceptions, while an empty result means that no newer version was offered.
 */
#include "updater/UpdateCheck.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "clients/UniqueFd.h"
#include "clients/curl/CurlCommon.h"
#include "model/Errors.h"
#include "model/VeltoError.h"
#include "shim/CurlShim.h"

namespace velto {

namespace {

// Strict base64: whole quads only, padding only at the end.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // With no padding, find gives npos, which passes. In "A=B=" the padding count is 1 and the first
  // '=' is at 1, below 4 - 1, so the text is refused.
  if (text.find('=') < text.size() - padding) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "TWE=" reports 3 written, and taking off one pad
  // leaves the 2 real bytes.
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Splits at the dots and gives nothing if one field is malformed, so a half-read version never
// reaches the comparison.
std::optional<std::vector<int>> versionFields(std::string_view version) {
  std::vector<int> fields;
  size_t start = 0;
  while (true) {
    size_t end = version.find('.', start);
    std::string_view field = version.substr(start, end == std::string_view::npos ? end : end - start);
    // Digits only: from_chars would take a leading minus sign.
    if (field.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int value = 0;
    auto [rest, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // An empty field, as in "1..2" or "1.", fails here, and so does a number too large for int.
    if (field.empty() || error != std::errc() || rest != field.data() + field.size()) return std::nullopt;
    fields.push_back(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (fields.size() > 1 && fields.back() == 0) fields.pop_back();
  // At least one field is left, so "0.0" becomes {0} rather than an empty list.
  return fields;
}

// Lives on the fetching function's stack for the whole transfer. The flags matter because curl's
// result code alone does not tell why a callback ended the transfer. The idle clock starts at
// construction, so connecting counts towards the limit.
struct Body {
  std::string bytes;
  uint64_t limit;
  bool tooLarge = false;
  std::stop_token stop;
  std::chrono::milliseconds idleLimit;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t seen = 0;
  bool idle = false;
};

// Called by libcurl about once a second even while nothing arrives (during
// the connect and the TLS handshake too), so a stop or a silent server ends
// the fetch without waiting for data.
int progress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded) {
  (void)downloadTotal;
  (void)uploadTotal;
  auto* body = static_cast<Body*>(user);
  if (body->stop.stop_requested()) return 1;
  const auto now = std::chrono::steady_clock::now();
  // A change in the byte total in either direction restarts the idle clock. Returning non-zero
  // makes curl abort.
  if (downloaded + uploaded != body->seen) {
    body->seen = downloaded + uploaded;
    body->lastActivity = now;
  } else if (now - body->lastActivity >= body->idleLimit) {
    body->idle = true;
    return 1;
  }
  return 0;
}

size_t receive(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t length = size * count;
  if (body->stop.stop_requested()) return 0;
  // Tested before appending, so the buffer never grows past the limit; a body of exactly the limit
  // is accepted. Returning less than the given length makes curl fail the transfer.
  if (body->bytes.size() + length > body->limit) {
    body->tooLarge = true;
    return 0;
  }
  body->bytes.append(data, length);
  return length;
}

bool isHttps(std::string_view url) { return url.starts_with("https://"); }

}  // namespace

UpdateOffer parseUpdateFeed(std::string_view json) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so meets the
  // same error as an array would.
  nlohmann::json feed = nlohmann::json::parse(json, nullptr, false);
  if (!feed.is_object()) throw VeltoError::server("The update feed is not readable.");
  UpdateOffer offer;
  for (auto [key, field] :
       {std::pair{"version", &offer.version}, std::pair{"url", &offer.url}, std::pair{"signature", &offer.signature}}) {
    auto it = feed.find(key);
    if (it == feed.end() || !it->is_string() || it->get<std::string>().empty())
      throw VeltoError::server(std::string("The update feed has no ") + key + ".");
    *field = it->get<std::string>();
  }
  if (!isHttps(offer.url)) throw VeltoError::server("The update feed offers a file that is not on an https address.");
  return offer;
}

bool isNewerVersion(std::string_view offered, std::string_view current) {
  auto a = versionFields(offered);
  auto b = versionFields(current);
  // Vectors compare lexicographically, so {1, 2, 1} is newer than {1, 2}.
  return a && b && *a > *b;
}

bool signatureIsValid(std::string_view data, std::string_view signatureBase64, std::string_view publicKeyBase64) {
  auto key = decodeBase64(publicKeyBase64);
  auto signature = decodeBase64(signatureBase64);
  if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()), key->size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
  // Ed25519 does its own hashing, so no digest is named and the data must be verified in a single
  // call.
  if (!pkey || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return false;
  // Failure can be 0 or negative, so only exactly 1 counts as a match.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

std::string fetchOverHttps(const std::string& url, uint64_t maxBytes, const std::string& caFile, std::stop_token stop,
                           std::chrono::milliseconds idleLimit) {
  if (!isHttps(url)) throw VeltoError::invalidConfiguration("Updates are only fetched from https addresses.");
  CurlCommon::initialiseOnce();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw std::bad_alloc();
  Body body{{}, maxBytes, false, stop, idleLimit};
  CURL* h = handle.get();
  vt_setopt_string(h, CURLOPT_URL, url.c_str());
  // The prefix test above sees only the first address; these limits also hold for each redirect.
  vt_setopt_string(h, CURLOPT_PROTOCOLS_STR, "https");
  vt_setopt_string(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  vt_setopt_long(h, CURLOPT_FOLLOWLOCATION, 1L);
  vt_setopt_long(h, CURLOPT_MAXREDIRS, 5L);
  vt_setopt_long(h, CURLOPT_SSL_VERIFYPEER, 1L);
  vt_setopt_long(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) vt_setopt_string(h, CURLOPT_CAINFO, caFile.c_str());
  vt_setopt_long(h, CURLOPT_NOSIGNAL, 1L);
  vt_setopt_long(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleLimit.count()));
  // The clients' rule as well: less than a byte a second for the idle limit ends it.
  vt_setopt_long(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Curl takes whole seconds here and 0 would switch the rule off, so 1500 ms becomes 2 and the
  // minimum is 1.
  vt_setopt_long(h, CURLOPT_LOW_SPEED_TIME,
                 std::max(1L, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(idleLimit).count())));
  vt_set_progress(h, progress, &body);
  vt_set_write(h, receive, &body);
  CURLcode result = curl_easy_perform(h);
  // The order matters: a stop, an oversized body and an idle abort all surface as curl errors too,
  // so each specific cause is tested before the general one.
  if (stop.stop_requested()) throw CancellationError();
  if (body.tooLarge) throw VeltoError::server("The update is larger than expected.");
  if (body.idle || result == CURLE_OPERATION_TIMEDOUT) throw VeltoError::connectionFailed("The connection timed out.");
  if (result != CURLE_OK) throw VeltoError::connectionFailed(curl_easy_strerror(result));
  const long status = vt_response_code(h);
  // Curl reports success for an error page such as a 404, so the status needs its own test.
  if (status != 200) throw VeltoError::server("The update server answered " + std::to_string(status) + ".");
  return std::move(body.bytes);
}

std::optional<VerifiedUpdate> checkForUpdate(const UpdateSource& source, std::string_view currentVersion,
                                             const std::filesystem::path& folder, std::stop_token stop) {
  UpdateOffer offer =
      parseUpdateFeed(fetchOverHttps(source.feedURL, maxFeedBytes, source.caFile, stop, source.idleLimit));
  if (!isNewerVersion(offer.version, currentVersion)) return std::nullopt;
  std::string bytes = fetchOverHttps(offer.url, maxUpdateBytes, source.caFile, stop, source.idleLimit);
  if (!signatureIsValid(bytes, offer.signature, source.publicKey))
    throw VeltoError::server("The update's signature does not match; it was not kept.");
  // Only a checked file reaches the disk, readable by the user alone, under
  // the last part of its address when that is a plain name.
  std::string name = offer.url.substr(offer.url.find_last_of('/') + 1);
  bool plain =
      !name.empty() && name.front() != '.' &&
      name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == std::string::npos;
  // An address ending in '/' or carrying a query falls back to the version. That version passed
  // the comparison, so it holds only digits and dots and cannot add a path separator.
  std::filesystem::path file = folder / (plain ? name : "VeltoFTP-" + offer.version + ".update");
  std::error_code ignored;
  // O_EXCL refuses an existing file, so one left by an earlier run has to go first. If removal
  // fails, the open reports it.
  std::filesystem::remove(file, ignored);
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throwErrno(file);
  // Close can report a late write error, so it is checked as well. Releasing the descriptor first
  // keeps its owner from closing it twice.
  if (!writeFully(fd.get(), bytes.data(), bytes.size()) || ::close(fd.release()) != 0) {
    // Saved first, since removing the partial file may change errno.
    int error = errno;
    std::filesystem::remove(file, ignored);
    throw FileError(error, file);
  }
  return VerifiedUpdate{offer.version, file};
}

}  // namespace velto
