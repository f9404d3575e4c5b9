/*
 * Builds file entries, stores them as JSON, hashes them and reads two facts out of text: a name's
 * extension and a permission string's mode bits. The text helpers stand alone and report unusable
 * input by an empty result, while fromJson throws. The JSON functions and the hash cover the same
 * eight fields, so a new field has to be added to each of them with care.
 */
#include "model/FileItem.h"

#include "model/HashMix.h"
#include "model/RemotePath.h"

namespace velto {

FileItem::FileItem(std::string path_, std::optional<std::string> name_, bool isDirectory_, bool isSymlink_,
                   int64_t size_, std::optional<Date> modified_, std::optional<Date> created_,
                   std::optional<std::string> permissions_)
    : path(std::move(path_)),
      isDirectory(isDirectory_),
      isSymlink(isSymlink_),
      size(size_),
      modified(modified_),
      created(created_),
      permissions(std::move(permissions_)) {
  // Reads the member path, because the parameter path_ has been moved from by now. A given name
  // wins even when it is empty.
  name = name_ ? std::move(*name_) : RemotePath::name(path);
}

// Takes what follows the last dot and lowers ASCII letters only: "a.tar.GZ" gives "gz", ".profile"
// gives "profile", and "a." or a name without a dot gives an empty string.
std::string fileExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

// Accepts one to four octal digits or the ten-character form of a long listing; other text gives
// nothing. "755" becomes 7*64 + 5*8 + 5 = 493, which is 0755.
std::optional<uint32_t> permissionBits(std::string_view text) {
  if (!text.empty() && text.size() <= 4 && text.find_first_not_of("01234567") == std::string_view::npos) {
    uint32_t bits = 0;
    for (char c : text) bits = bits * 8 + static_cast<uint32_t>(c - '0');
    return bits;
  }
  if (text.size() != 10) return std::nullopt;
  // "rwx" three times after the type letter; the set-id and sticky bits show
  // in the execute places as s/S and t/T (upper case: without execute).
  uint32_t bits = 0;
  // Owner, group and others land at shifts 6, 3 and 0. The type letter at the front is skipped
  // unchecked.
  for (int who = 0; who < 3; ++who) {
    std::string_view triple = text.substr(1 + 3 * static_cast<size_t>(who), 3);
    uint32_t shift = 3 * static_cast<uint32_t>(2 - who);
    if (triple[0] == 'r')
      bits |= 4u << shift;
    else if (triple[0] != '-')
      return std::nullopt;
    if (triple[1] == 'w')
      bits |= 2u << shift;
    else if (triple[1] != '-')
      return std::nullopt;
    char x = triple[2];
    char special = who == 2 ? 't' : 's';
    if (x == 'x' || x == special) bits |= 1u << shift;
    // The lower-case letter sets both execute and the special bit, the upper-case one the special
    // bit alone: "-rwsr-xr-x" gives 04755 and "-rwSr--r--" gives 04644.
    if (x == special || x == special - 'a' + 'A') bits |= (who == 2 ? 01000u : who == 1 ? 02000u : 04000u);
    if (x != 'x' && x != '-' && x != special && x != special - 'a' + 'A') return std::nullopt;
  }
  return bits;
}

Json FileItem::toJson() const {
  Json j = {{"path", JsonName::encode(path)},
            {"name", JsonName::encode(name)},
            {"isDirectory", isDirectory},
            {"isSymlink", isSymlink},
            {"size", size}};
  if (modified) j["modified"] = modified->secondsSince2001;
  if (created) j["created"] = created->secondsSince2001;
  if (permissions) j["permissions"] = *permissions;
  return j;
}

FileItem FileItem::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "FileItem");
  FileItem item;
  item.path = JsonName::required(j, "path");
  // The name is read back on its own, not derived from the path, since the constructor lets the
  // two differ.
  item.name = JsonName::required(j, "name");
  item.isDirectory = requiredBool(j, "isDirectory");
  item.isSymlink = requiredBool(j, "isSymlink");
  item.size = requiredInt(j, "size");
  item.modified = optionalDate(j, "modified");
  item.created = optionalDate(j, "created");
  item.permissions = optionalString(j, "permissions");
  return item;
}

}  // namespace velto

size_t std::hash<velto::FileItem>::operator()(const velto::FileItem& item) const noexcept {
  size_t seed = 0;
  velto::hashMix(seed, std::hash<std::string>()(item.path));
  velto::hashMix(seed, std::hash<std::string>()(item.name));
  velto::hashMix(seed, item.isDirectory);
  velto::hashMix(seed, item.isSymlink);
  velto::hashMix(seed, std::hash<int64_t>()(item.size));
  // Each date is preceded by its presence, so an entry with only a modified date mixes differently
  // from one with only the same created date.
  for (const auto& d : {item.modified, item.created}) {
    velto::hashMix(seed, d.has_value());
    if (d) velto::hashMix(seed, std::hash<double>()(d->secondsSince2001));
  }
  velto::hashMix(seed, item.permissions.has_value());
  if (item.permissions) velto::hashMix(seed, std::hash<std::string>()(*item.permissions));
  return seed;
}
