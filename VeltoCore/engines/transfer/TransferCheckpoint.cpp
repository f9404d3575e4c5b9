/*
 * Turns a transfer checkpoint into JSON and back under the same three keys. Writing makes text of
 * the step indexes that key the byte counts, since JSON member names are strings, and reading
 * parses them back strictly. Reading fills a local checkpoint and throws at the first malformed
 * part, so a caller never gets a half-filled one.
 */
#include "engines/transfer/TransferCheckpoint.h"

#include <algorithm>
#include <charconv>

namespace velto {

namespace {

// A "partial" member name: an optional sign and decimal digits, nothing else.
int64_t parseIndex(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  bool negative = begin != end && *begin == '-';
  if (begin != end && (*begin == '+' || *begin == '-')) ++begin;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(begin, end, magnitude);
  bool digitsOnly = begin != end && std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; });
  // The negative range reaches one further: "-9223372036854775808" passes, while the same digits
  // without the sign throw.
  uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  if (!digitsOnly || ec != std::errc() || ptr != end || magnitude > limit)
    throw DecodingError("Expected an integer step index in \"partial\", found \"" + text + "\"");
  // Unsigned subtraction wraps, so a magnitude of 2^63 becomes the smallest int64_t; negating it
  // as a signed value would overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace

Json TransferCheckpoint::toJson() const {
  Json stepList = Json::array();
  for (const auto& step : steps) stepList.push_back(step.toJson());
  Json done = Json::array();
  for (auto index : completed) done.push_back(index);
  Json bytes = Json::object();
  for (auto [index, count] : partial) bytes[std::to_string(index)] = count;
  return {{"steps", std::move(stepList)}, {"completed", std::move(done)}, {"partial", std::move(bytes)}};
}

TransferCheckpoint TransferCheckpoint::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "TransferCheckpoint");
  TransferCheckpoint checkpoint;
  const Json& stepList = required(j, "steps");
  if (!stepList.is_array()) throw DecodingError("Expected an array for key \"steps\"");
  for (const auto& step : stepList) checkpoint.steps.push_back(TransferStep::fromJson(step));
  const Json& done = required(j, "completed");
  if (!done.is_array()) throw DecodingError("Expected an array for key \"completed\"");
  for (const auto& index : done) checkpoint.completed.insert(integer(index, "completed"));
  const Json& bytes = required(j, "partial");
  requireObject(bytes, "partial");
  // Names count by their parsed value: "3" and "+3" both mean step 3, and the one read later wins.
  for (const auto& [name, count] : bytes.items()) checkpoint.partial[parseIndex(name)] = integer(count, "partial");
  return checkpoint;
}

}  // namespace velto
