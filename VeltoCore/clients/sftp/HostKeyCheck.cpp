/*
 * Decides whether an offered host key is the accepted one, and prepares the error that describes a
 * refusal. validate compares the whole key text; only on a mismatch does it compute the
 * fingerprint, by strictly decoding the blob and hashing it, and keep the error under the lock.
 * stored hands out a copy under the same lock.
 */
#include "clients/sftp/HostKeyCheck.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

namespace velto {

namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding, nothing tolerated: no whitespace, no
// missing "=", no characters outside the alphabet.
std::optional<std::vector<unsigned char>> decodeBase64Strict(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // The length is a nonzero multiple of 4 here, so the second-to-last character exists.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      int v;
      // A "=" anywhere else goes to base64Value, which returns -1 and rejects the text.
      if (c == '=' && last && j >= 4 - padding) {
        v = 0;
      } else {
        v = base64Value(c);
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    // Four 6-bit values make three bytes, less one per "=": "TWE=" gives the group 0x4D6100, of
    // which only 4D 61 are kept.
    out.push_back(static_cast<unsigned char>(group >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<unsigned char>(group >> 8));
    if (!(last && padding >= 1)) out.push_back(static_cast<unsigned char>(group));
  }
  return out;
}

}  // namespace

std::string HostKeyCheck::fingerprint(const std::string& keyText) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= keyText.size()) {
    size_t end = keyText.find(' ', start);
    if (end == std::string::npos) end = keyText.size();
    // Repeated spaces add no empty pieces, and whatever follows the second piece is ignored.
    if (end > start) pieces.push_back(keyText.substr(start, end - start));
    start = end + 1;
  }
  if (pieces.size() < 2) return "unknown";
  auto blob = decodeBase64Strict(pieces[1]);
  if (!blob) return "unknown";
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(blob->data(), blob->size(), digest.data());
  // The 32 digest bytes become 44 characters, plus one for the NUL that EVP_EncodeBlock writes but
  // leaves out of its returned length.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  std::string text(reinterpret_cast<const char*>(encoded.data()), static_cast<size_t>(length));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

bool HostKeyCheck::validate(const std::string& offeredKey) {
  // trusted_ is const, so reading it needs no lock.
  if (trusted_ && *trusted_ == offeredKey) return true;
  auto print = fingerprint(offeredKey);
  auto error = trusted_ ? VeltoError::hostKeyChanged(offeredKey, print) : VeltoError::unknownHostKey(offeredKey, print);
  std::lock_guard guard(lock_);
  stored_ = std::move(error);
  return false;
}

std::optional<VeltoError> HostKeyCheck::stored() const {
  std::lock_guard guard(lock_);
  return stored_;
}

}  // namespace velto
