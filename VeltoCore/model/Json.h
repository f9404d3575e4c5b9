#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/Date.h"
#include "model/Text.h"

namespace velto {

using Json = nlohmann::json;

// A stored record that is missing a required key or holds a value of the
// wrong JSON type. The whole record fails.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Names and paths in stored records. Local, SFTP and SMB names are raw bytes
// and need not be valid UTF-8, which JSON text must be (writing such a string
// would fail the whole file). A name that is valid UTF-8 is stored as it is,
// byte for byte. In any other, each byte that is not part of a valid UTF-8
// sequence is stored as a NUL character followed by the byte's two lower-case
// hex digits (in the file: "\u0000e9"), and a NUL itself as NUL "00". No file
// name or path holds a NUL, so a stored valid name never reads as escaped and
// every name reads back to the same bytes. A NUL not followed by two hex
// digits is read as it stands.
namespace JsonName {
std::string encode(std::string_view bytes);
std::string decode(std::string_view stored);
// Reads a required string member through decode(); throws DecodingError.
std::string required(const Json& object, const char* key);
}  // namespace JsonName

// Strict readers: nlohmann converts between number kinds and booleans on its
// own, which would accept records that must fail.
namespace JsonRead {
const Json& required(const Json& object, const char* key);
// Absent or null gives nullptr.
const Json* optional(const Json& object, const char* key);

std::string string(const Json& value, const char* key);
bool boolean(const Json& value, const char* key);
int64_t integer(const Json& value, const char* key);
double number(const Json& value, const char* key);

std::string requiredString(const Json& object, const char* key);
bool requiredBool(const Json& object, const char* key);
int64_t requiredInt(const Json& object, const char* key);
double requiredNumber(const Json& object, const char* key);
Date requiredDate(const Json& object, const char* key);
std::optional<std::string> optionalString(const Json& object, const char* key);
std::optional<Date> optionalDate(const Json& object, const char* key);
std::optional<int64_t> optionalInt(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
void requireObject(const Json& value, const char* what);
}  // namespace JsonRead

}  // namespace velto
