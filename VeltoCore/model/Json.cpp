/*
 * Makes raw name bytes storable as JSON text and back, and reads typed members out of parsed
 * records, so that a wrong shape ends in a DecodingError. A typed read has two steps: required()
 * or optional() finds the member, then string(), boolean(), integer() or number() checks its JSON
 * type before converting. JsonName::required sends such a read through decode(), the inverse of
 * encode(). No state is kept between calls.
 */
#include "model/Json.h"

#include <cmath>

namespace velto {

namespace JsonName {

namespace {
// Stored escapes are written in lower case only; anything else reads as it stands.
int hexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : hexDigitValue(c); }

// The length of the valid UTF-8 sequence at the start of `rest`, or 0.
size_t sequenceLength(std::string_view rest) {
  // The shortest prefix is tried first and a multi-byte lead is not valid alone, so the first hit
  // is exactly one character: for C3 A9, length 1 fails and length 2 succeeds.
  for (size_t length = 1; length <= 4 && length <= rest.size(); ++length)
    if (isValidUtf8(rest.substr(0, length))) return length;
  return 0;
}
}  // namespace

std::string encode(std::string_view bytes) {
  if (bytes.find('\0') == std::string_view::npos && isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    // A NUL is valid UTF-8 by itself, so it is forced to 0 here and gets escaped. Copied as it is,
    // a NUL followed by two digits would decode to a different byte.
    size_t length = bytes[i] == '\0' ? 0 : sequenceLength(bytes.substr(i));
    if (length > 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // One byte is consumed and the scan resumes at the next, so the bytes 61 E9 62 become "a",
    // NUL, "e9", "b".
    auto byte = static_cast<unsigned char>(bytes[i++]);
    out += '\0';
    out += hexText(&byte, 1);
  }
  return out;
}

std::string decode(std::string_view stored) {
  if (stored.find('\0') == std::string_view::npos) return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // Both digits must lie within the text, so a NUL in the last two positions is copied
    // unchanged.
    if (stored[i] == '\0' && i + 2 < stored.size() && hexValue(stored[i + 1]) >= 0 && hexValue(stored[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(stored[i + 1]) * 16 + hexValue(stored[i + 2]));
      i += 2;
    } else {
      out += stored[i];
    }
  }
  return out;
}

std::string required(const Json& object, const char* key) { return decode(JsonRead::requiredString(object, key)); }

}  // namespace JsonName

}  // namespace velto

namespace velto::JsonRead {

static DecodingError typeError(const char* key, const char* expected) {
  return DecodingError(std::string("Expected ") + expected + " for key \"" + key + "\"");
}

void requireObject(const Json& value, const char* what) {
  if (!value.is_object()) throw DecodingError(std::string("Expected an object for ") + what);
}

const Json& required(const Json& object, const char* key) {
  // Without this check a non-object would be reported as a missing key, since nlohmann's find()
  // gives end() for it. A null member is still returned here and fails later, in the typed reader.
  requireObject(object, key);
  auto it = object.find(key);
  if (it == object.end()) throw DecodingError(std::string("Missing key \"") + key + "\"");
  return *it;
}

const Json* optional(const Json& object, const char* key) {
  requireObject(object, key);
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the caller's object, so it must not outlive that object or a change to it.
  return &*it;
}

std::string string(const Json& value, const char* key) {
  if (!value.is_string()) throw typeError(key, "a string");
  return value.get<std::string>();
}

bool boolean(const Json& value, const char* key) {
  if (!value.is_boolean()) throw typeError(key, "a boolean");
  return value.get<bool>();
}

int64_t integer(const Json& value, const char* key) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    // The upper bound is exclusive because it equals 2^63, one more than int64_t holds, and
    // casting it would be undefined. 3.0 gives 3, while 3.5 falls through to the error.
    double d = value.get<double>();
    // A float that is exactly an integer in range is read as that integer.
    if (std::isfinite(d) && std::floor(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
      return static_cast<int64_t>(d);
  }
  throw typeError(key, "an integer");
}

double number(const Json& value, const char* key) {
  if (!value.is_number()) throw typeError(key, "a number");
  return value.get<double>();
}

std::string requiredString(const Json& o, const char* k) { return string(required(o, k), k); }
bool requiredBool(const Json& o, const char* k) { return boolean(required(o, k), k); }
int64_t requiredInt(const Json& o, const char* k) { return integer(required(o, k), k); }
double requiredNumber(const Json& o, const char* k) { return number(required(o, k), k); }
Date requiredDate(const Json& o, const char* k) { return Date{requiredNumber(o, k)}; }

std::optional<std::string> optionalString(const Json& o, const char* k) {
  if (auto* v = optional(o, k)) return string(*v, k);
  return std::nullopt;
}
std::optional<Date> optionalDate(const Json& o, const char* k) {
  if (auto* v = optional(o, k)) return Date{number(*v, k)};
  return std::nullopt;
}
std::optional<int64_t> optionalInt(const Json& o, const char* k) {
  if (auto* v = optional(o, k)) return integer(*v, k);
  return std::nullopt;
}
std::optional<bool> optionalBool(const Json& o, const char* k) {
  if (auto* v = optional(o, k)) return boolean(*v, k);
  return std::nullopt;
}

}  // namespace velto::JsonRead
