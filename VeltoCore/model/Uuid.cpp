/*
 * Creates random UUIDs from OpenSSL's generator and converts them to and from text. text() writes
 * upper case, while parse() takes either case, so parsing and printing again can change the
 * letters but not the value.
 */
#include "model/Uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "model/Text.h"

namespace velto {

Uuid::Uuid() {
  if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1)
    throw std::runtime_error("No random bytes for a UUID");
  // These bits mark version 4 and the standard variant; the rest stay random. For instance, AB in
  // byte 6 becomes 4B, and 7F in byte 8 becomes BF.
  bytes_[6] = static_cast<uint8_t>((bytes_[6] & 0x0F) | 0x40);
  bytes_[8] = static_cast<uint8_t>((bytes_[8] & 0x3F) | 0x80);
}

std::string Uuid::text() const {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0x0F];
  }
  return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> b{};
  size_t byte = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    // Reading i + 1 stays in bounds because the length is 36 and each group between hyphens has an
    // even number of digits.
    int hi = hexDigitValue(text[i]), lo = hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return Uuid(b);
}

}  // namespace velto
