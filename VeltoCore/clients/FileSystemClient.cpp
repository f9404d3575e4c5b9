/*
 * Both lookups scan a full listing of the parent folder for an exact name match; an exception from
 * list() passes through, so an empty result means no entry matched.
 */
#include "clients/FileSystemClient.h"

#include "model/RemotePath.h"

namespace velto {

std::optional<FileItem> FileSystemClient::item(const std::string& path, std::stop_token stop) {
  auto name = RemotePath::name(path);
  for (auto& entry : list(RemotePath::parent(path), stop))
    if (entry.name == name) return std::move(entry);
  return std::nullopt;
}

std::optional<ItemFacts> FileSystemClient::facts(const std::string& path, std::stop_token stop) {
  auto name = RemotePath::name(path);
  for (auto& item : list(RemotePath::parent(path), stop)) {
    if (item.name != name) continue;
    ItemFacts facts;
    // The link test comes first: a link to a folder can carry both flags and must count as a link.
    facts.kind = item.isSymlink     ? ItemFacts::Kind::link
                 : item.isDirectory ? ItemFacts::Kind::directory
                                    : ItemFacts::Kind::file;
    facts.size = item.size;
    if (item.permissions) facts.mode = permissionBits(*item.permissions);
    return facts;
  }
  return std::nullopt;
}

}  // namespace velto
