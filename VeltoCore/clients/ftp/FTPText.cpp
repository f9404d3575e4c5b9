/*
 * Cuts text into lines and turns raw bytes into valid UTF-8. splitLines and containsLineBreak both
 * ask breakLength, so they agree on what ends a line, while decodeUTF8 copies or replaces bytes as
 * sequenceLength judges them. The functions share no state.
 */
#include "FTPText.h"

#include <cstdint>

namespace velto::FTPText {

namespace {

// The length of the line break starting at `i`, 0 when there is none.
size_t breakLength(std::string_view text, size_t i) {
  // Bytes past the end read as 0, so a multi-byte break cut off by the end of the text matches
  // nothing.
  auto byte = [&](size_t k) { return k < text.size() ? static_cast<uint8_t>(text[k]) : 0; };
  switch (byte(i)) {
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\r':
      return byte(i + 1) == '\n' ? 2 : 1;
    case 0xC2:
      return byte(i + 1) == 0x85 ? 2 : 0;
    case 0xE2:
      return byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9) ? 3 : 0;
    default:
      return 0;
  }
}

// The length of the valid UTF-8 sequence at `i`, 0 when it is not valid.
size_t sequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
  auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range shuts out overlong forms after E0 and surrogates after ED: ED A0 80,
    // which would be U+D800, gives 0.
    uint8_t lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return b(i + 1) >= lo && b(i + 1) <= hi && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    uint8_t lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return b(i + 1) >= lo && b(i + 1) <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size();) {
    // The end of the text counts as a break of one, so a last line without a terminator is still
    // added and the loop then ends.
    size_t length = i < text.size() ? breakLength(text, i) : 1;
    if (length == 0) {
      ++i;
      continue;
    }
    if (i > start) lines.emplace_back(text.substr(start, i - start));
    i += length;
    start = i;
  }
  return lines;
}

bool containsLineBreak(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (breakLength(text, i)) return true;
  return false;
}

std::string decodeUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t length = sequenceLength(bytes, i);
    if (length == 0) {
      // The bytes E2 82 41 give one U+FFFD for the first two, then the A.
      out += "\xEF\xBF\xBD";
      // A broken sequence is replaced as a whole: skip its continuation bytes.
      ++i;
      while (i < bytes.size() && (static_cast<uint8_t>(bytes[i]) & 0xC0) == 0x80 && sequenceLength(bytes, i) == 0) ++i;
      continue;
    }
    out.append(bytes.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace velto::FTPText
