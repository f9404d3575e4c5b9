#pragma once
#include <optional>
#include <set>
#include <string>

// Paths relative to a comparison root: components joined by "/", no leading
// "/", the empty text for the root itself. Plain text rules, no file system.
namespace velto::ComparisonScopes {

// The path of `path` below `root` ("" for the root itself), or nothing when
// it lies elsewhere. "/var/wwwroot" is not below "/var/www".
std::optional<std::string> relativePath(const std::string& path, const std::string& root);

// The root, "/" unless the root ends with one, then the relative path.
std::string join(const std::string& root, const std::string& relative);

// Drops every scope that another scope of the set covers (the empty scope
// covers all, "img" covers "img/icons" but not "imgs").
std::set<std::string> reduce(const std::set<std::string>& scopes);

// True when joining the relative path to a root stays below that root: no
// empty, "." or ".." component, no NUL and no leading "/". A stored
// comparison is read from disk, so its keys are checked before they name
// files to write.
bool staysInside(const std::string& relative);

}  // namespace velto::ComparisonScopes
