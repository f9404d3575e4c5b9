#pragma once
#include <string>
#include <string_view>
#include <unordered_set>

namespace velto {

// The names of one folder as the folder itself tells them apart: exactly, or
// with their case ignored, as an SMB share does ("Report.txt" and
// "report.txt" are one file there). Case is ignored code point by code point
// (simple case folding); a name that is not UTF-8 is compared by its bytes.
class FolderNames {
 public:
  explicit FolderNames(bool ignoresCase = false) : ignoresCase_(ignoresCase) {}

  bool ignoresCase() const { return ignoresCase_; }
  // The form of a name that the folder takes for the same name.
  std::string key(std::string_view name) const;
  static std::string folded(std::string_view name);

  void insert(std::string_view name) { keys_.insert(key(name)); }
  bool contains(std::string_view name) const { return keys_.contains(key(name)); }

  // The first of "report 2.txt", "report 3.txt", ... (a folder's name is
  // never split at a dot) that the folder does not hold.
  std::string freeName(const std::string& name, bool isDirectory) const;

 private:
  bool ignoresCase_;
  std::unordered_set<std::string> keys_;
};

}  // namespace velto
