#include "engines/transfer/PathContainment.h"

#include <cerrno>

#include "model/Errors.h"
#include "model/RemotePath.h"

namespace velto::PathContainment {

bool isDirectChild(const std::string& folder, const FileItem& entry) {
  if (!isAcceptableListingName(entry.name)) return false;
  auto expected = RemotePath::components(folder);
  expected.push_back(entry.name);
  return RemotePath::components(entry.path) == expected;
}

void requirePlainLocalPath(const std::string& path) {
  bool plain = !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
  for (const auto& piece : RemotePath::components(path)) plain = plain && piece != "." && piece != "..";
  if (!plain) throw FileError(EACCES, path, "The destination lies outside the chosen folder.");
}

}  // namespace velto::PathContainment
