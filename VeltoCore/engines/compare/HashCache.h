#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "model/FileItem.h"

namespace velto {

// The SHA-256 hashes of server files by path, size and modification time, so
// that a comparison downloads a server file only once per version. Shared by
// the comparisons of one owner, which may run at the same time; every member
// is serialised on the cache's own lock. The owner persists snapshot().
class HashCache {
 public:
  using Map = std::map<std::string, std::string>;

  // Keys of any form are kept as given; nothing is ever removed.
  explicit HashCache(Map hashes = {}) : hashes_(std::move(hashes)) {}
  HashCache(const HashCache&) = delete;
  HashCache& operator=(const HashCache&) = delete;

  Map snapshot() const;
  std::optional<std::string> lookup(const std::string& key) const;
  // Replaces any hash already stored under the key.
  void store(std::string hash, const std::string& key);

  // The key of a server file: path|size|modified, the date as seconds since
  // 1970 in the shortest plain decimal that reads back exactly, always with a
  // fractional part ("0.0" without a date). Saved keys depend on this form.
  static std::string key(const FileItem& item);

  // {"key": "hash", ...}; the paths in the keys as JsonName stores them.
  // fromJson throws DecodingError.
  static Json toJson(const Map& hashes);
  static Map fromJson(const Json& json);

 private:
  mutable std::mutex mutex_;
  Map hashes_;
};

}  // namespace velto
