#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/Date.h"

namespace velto {

using Json = nlohmann::json;

// A stored record that is missing a required key or holds a value of the
// wrong JSON type. The whole record fails.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
