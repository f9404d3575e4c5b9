/*
 * Checks paths as lists of name components rather than as raw text, one function answering with a
 * bool and the other by throwing.
 */
#include "engines/transfer/PathContainment.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "model/Errors.h"
#include "model/RemotePath.h"

namespace velto::PathContainment {

bool isDirectChild(const std::string& folder, const FileItem& entry) {
  if (!isAcceptableListingName(entry.name)) return false;
  // One comparison of whole component lists rejects an entry from deeper down as well as one from
  // elsewhere: for folder "/a" and name "b", the path "/a/c/b" fails.
  auto expected = RemotePath::components(folder);
  expected.push_back(entry.name);
  return RemotePath::components(entry.path) == expected;
}

void requirePlainLocalPath(const std::string& path) {
  // Absolute, and every name along it one that stays in its folder (no "." or "..").
  const std::vector<std::string> pieces = RemotePath::components(path);
  const bool plain = path.starts_with('/') && std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
                       return RemotePath::staysInside(piece);
                     });
  if (!plain) throw FileError(EACCES, path, "The destination lies outside the chosen folder.");
}

}  // namespace velto::PathContainment
