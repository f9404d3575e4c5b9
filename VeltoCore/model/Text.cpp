/*
 * Checks UTF-8 and converts between bytes and hex digits, with no state. The JSON name escapes
 * build on all three functions, and UUID parsing on hexDigitValue().
 */
#include "model/Text.h"

namespace velto {

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // overlong
      if (c == 0xED) high = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;   // overlong
      // Only the second byte has a narrowed range, since the lead byte and it together decide
      // whether the value is overlong, a surrogate or too large.
      if (c == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      // Catches stray continuation bytes (80 to BF), the leads C0 and C1, which could only start
      // overlong forms, and F5 and above.
      return false;
    }
    // Must come before the reads below, which would otherwise run past the end of a cut-off
    // sequence.
    if (bytes.size() - i < length) return false;
    auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::string hexText(const unsigned char* bytes, size_t count, HexCase letters, char separator) {
  const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(count * (separator ? 3 : 2));
  for (size_t i = 0; i < count; ++i) {
    // The separator goes before each byte but the first, so 0A FF with ':' gives "0a:ff".
    if (separator && i) out += separator;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velto
