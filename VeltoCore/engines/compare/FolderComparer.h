#pragma once
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/compare/FolderComparison.h"
#include "engines/compare/HashCache.h"

namespace velto::FolderComparer {

// The reasons given for a local link that can't be followed; the comparison
// reports its path `unreadable`, whatever the server holds.
inline constexpr const char* danglingLinkReason = "This link leads to an item that doesn't exist.";
inline constexpr const char* loopedLinkReason = "This link leads round in a loop of links.";

// Receives the relative path of every visited name just before it is
// classified, on the comparing thread.
using ProgressCallback = std::function<void(const std::string&)>;

// Compares the local tree with the remote one and returns one difference per
// visited path (the `same` ones included), in the localized standard order of
// their relative paths. Blocking; one listing, name and hash at a time.
// `local` is read in place only when it is exactly a LocalFileSystem; server
// files are downloaded into scratch files for hashing, through `cache` when
// one is given. `under` ("" for the whole trees) limits the walk to one
// subfolder; the ".gitignore" files are still read at the roots, followed by
// `extraIgnore`. Client errors pass on unchanged; cancellation is checked at
// every folder, name and 1 MiB hash chunk. With `moreRemotes` (further
// connections to the same server), the pairs only hashes can tell apart are
// hashed once the walk is done, one at a time per connection, `remote`
// included; a client given more than once must allow concurrent operations.
std::vector<FolderDifference> compare(const std::string& localPath, FileSystemClient& local,
                                      const std::string& remotePath, FileSystemClient& remote, const std::string& under,
                                      HashCache* cache, const std::string& extraIgnore,
                                      const ProgressCallback& onProgress, std::stop_token stop = {},
                                      const std::vector<FileSystemClient*>& moreRemotes = {});

// The paths of the real differences (not `same`, not `unreadable`) with all
// their ancestor folders.
std::unordered_set<std::string> differingPaths(const std::vector<FolderDifference>& differences);

// The SHA-256 of a file as 64 lowercase hex digits, read in place on the
// local disk, else downloaded into a scratch file that is removed afterwards.
std::string hash(const std::string& path, FileSystemClient& client, std::stop_token stop = {});

// hash() of a server file through the cache: a hit downloads nothing.
std::string cachedHash(const FileItem& item, FileSystemClient& client, HashCache* cache, std::stop_token stop = {});

// The ".gitignore" text at a root folder, or nothing when it is missing,
// unreadable or not UTF-8 (or the stop token fired). Never fails.
std::optional<std::string> loadIgnoreText(const std::string& root, FileSystemClient& client, std::stop_token stop = {});

// True when the error means that the item can't be read (not found, no
// permission, a loop of links), which marks it `unreadable` instead of ending the comparison.
bool isUnreadable(const std::exception_ptr& error);

}  // namespace velto::FolderComparer
