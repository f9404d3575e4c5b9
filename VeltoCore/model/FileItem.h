#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/Date.h"
#include "model/Json.h"

namespace velto {

// One directory entry as any client lists it.
struct FileItem {
  std::string path;
  std::string name;
  bool isDirectory = false;
  bool isSymlink = false;
  int64_t size = 0;
  std::optional<Date> modified;
  std::optional<Date> created;
  std::optional<std::string> permissions;

  FileItem() = default;
  // Without a name the item takes the last component of its path.
  FileItem(std::string path, std::optional<std::string> name, bool isDirectory, bool isSymlink, int64_t size,
           std::optional<Date> modified = std::nullopt, std::optional<Date> created = std::nullopt,
           std::optional<std::string> permissions = std::nullopt);

  const std::string& id() const { return path; }
  bool isHidden() const { return !name.empty() && name[0] == '.'; }

  bool operator==(const FileItem&) const = default;

  Json toJson() const;
  static FileItem fromJson(const Json& json);  // throws DecodingError
};

// The extension of a file name, lower-cased (ASCII letters): what follows
// its last ".", so "archive.tar.gz" gives "gz" and ".htaccess" gives
// "htaccess"; "" when the name has no "." or ends with one. File icons, the
// editor and its colouring all pick by it.
std::string fileExtension(std::string_view name);

// The permission bits (07777) that a listing's permissions text gives: octal
// digits ("644", "0755") or a listing's mode column ("-rwsr-x---"); nothing
// for any other text.
std::optional<uint32_t> permissionBits(std::string_view text);

}  // namespace velto

template <>
struct std::hash<velto::FileItem> {
  size_t operator()(const velto::FileItem& item) const noexcept;
};
