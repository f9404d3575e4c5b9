/*
 * Keeps file hashes in a map behind one mutex and converts such maps to and from JSON. lookup and
 * store lock separately, so two threads can both miss the same key and both store it, the later
 * hash winning.
 */
#include "engines/compare/HashCache.h"

#include <charconv>
#include <cmath>

namespace velto {

HashCache::Map HashCache::snapshot() const {
  std::lock_guard lock(mutex_);
  return hashes_;
}

std::optional<std::string> HashCache::lookup(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = hashes_.find(key);
  if (it == hashes_.end()) return std::nullopt;
  return it->second;
}

void HashCache::store(std::string hash, const std::string& key) {
  std::lock_guard lock(mutex_);
  hashes_.insert_or_assign(key, std::move(hash));
}

Json HashCache::toJson(const Map& hashes) {
  Json j = Json::object();
  for (const auto& [key, hash] : hashes) j[JsonName::encode(key)] = hash;
  return j;
}

HashCache::Map HashCache::fromJson(const Json& j) {
  JsonRead::requireObject(j, "hashes");
  Map hashes;
  for (const auto& [key, hash] : j.items()) hashes.emplace(JsonName::decode(key), JsonRead::string(hash, "hashes"));
  return hashes;
}

std::string HashCache::key(const FileItem& item) {
  double seconds = item.modified ? item.modified->unixTime() : 0.0;
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double.
  char buffer[400];
  // The longest finite double in this notation takes fewer than 350 characters, so the buffer
  // holds any date.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  std::string date(buffer, error == std::errc() ? end : buffer);
  // A whole number comes out without a point: 1700000000 becomes "1700000000.0".
  if (std::isfinite(seconds) && date.find('.') == std::string::npos) date += ".0";
  return item.path + "|" + std::to_string(item.size) + "|" + date;
}

}  // namespace velto
