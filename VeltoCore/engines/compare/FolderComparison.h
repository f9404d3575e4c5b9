#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/FileItem.h"
#include "model/Json.h"

namespace velto {

// The outcome for one compared path, stored by its case name.
enum class ComparisonStatus { same, different, localOnly, remoteOnly, unreadable };

// `unreadable` is neither a difference nor equal: it has its own count.
inline bool isDifference(ComparisonStatus status) {
  return status == ComparisonStatus::different || status == ComparisonStatus::localOnly ||
         status == ComparisonStatus::remoteOnly;
}
std::string rawValue(ComparisonStatus status);
std::optional<ComparisonStatus> comparisonStatusFromRawValue(std::string_view text);

enum class ComparisonSide { local, remote };
std::string rawValue(ComparisonSide side);
std::optional<ComparisonSide> comparisonSideFromRawValue(std::string_view text);

// One compared path; relativePath is its identity.
struct FolderDifference {
  std::string relativePath;
  bool isDirectory = false;
  std::optional<FileItem> local;
  std::optional<FileItem> remote;
  ComparisonStatus status = ComparisonStatus::same;
  std::optional<ComparisonSide> newer;
  // Why an `unreadable` path could not be read, when that is known.
  std::string reason;

  const std::string& id() const { return relativePath; }
  bool operator==(const FolderDifference&) const = default;
};

// What a comparison saw of a file on one side: its size and date.
struct SeenFile {
  int64_t size = 0;
  std::optional<Date> modified;

  static SeenFile of(const FileItem& item) { return {item.size, item.modified}; }
  bool matches(const FileItem& item) const {
    return !item.isDirectory && item.size == size && item.modified == modified;
  }
  bool operator==(const SeenFile&) const = default;
};

// The stored result of one path.
struct ComparisonEntry {
  ComparisonStatus status = ComparisonStatus::same;
  std::optional<ComparisonSide> newer;
  // What the comparison found on each side (a side without the path holds
  // nothing); absent in entries stored before it was recorded.
  struct Seen {
    std::optional<SeenFile> local;
    std::optional<SeenFile> remote;
    bool operator==(const Seen&) const = default;
  };
  std::optional<Seen> seen;

  bool operator==(const ComparisonEntry&) const = default;
  Json toJson() const;
  static ComparisonEntry fromJson(const Json& json);  // throws DecodingError
};

// The given relative paths together with every ancestor folder path of each.
std::unordered_set<std::string> pathsWithAncestors(const std::vector<std::string>& paths);

// The stored comparison of one connection: every path that the latest
// comparison covering it did not find `same`. A plain value.
class FolderComparison {
 public:
  FolderComparison(std::string localRoot, std::string remoteRoot)
      : localRoot_(std::move(localRoot)), remoteRoot_(std::move(remoteRoot)) {}

  const std::string& localRoot() const { return localRoot_; }
  const std::string& remoteRoot() const { return remoteRoot_; }

  // Keyed by relative path; std::map keeps the keys in code-point order.
  std::map<std::string, ComparisonEntry> entries;

  // Replaces what is stored below `under` ("" for the whole tree) with the
  // differences of a comparison of that scope; `same` ones are never stored.
  void merge(const std::vector<FolderDifference>& differences, const std::string& under);
  // The keys strictly below `under` whose newer side is `side`, in code-point order.
  std::vector<std::string> newerFiles(ComparisonSide side, const std::string& under) const;
  // The differing paths with their ancestors, for the pane highlights.
  std::unordered_set<std::string> differing() const;
  int64_t differenceCount() const;
  int64_t unreadableCount() const;

  bool operator==(const FolderComparison&) const = default;

  Json toJson() const;
  static FolderComparison fromJson(const Json& json);  // throws DecodingError

 private:
  std::string localRoot_;
  std::string remoteRoot_;
};

}  // namespace velto

template <>
struct std::hash<velto::FolderDifference> {
  size_t operator()(const velto::FolderDifference& difference) const noexcept;
};
