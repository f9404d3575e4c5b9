#include "state/rules/ComparisonScopes.h"

#include <string_view>

namespace velto::ComparisonScopes {

namespace {

// Without the trailing "/" a typed path or a server's listing may give; "/"
// stays itself.
std::string_view withoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

std::optional<std::string> relativePath(const std::string& path, const std::string& root) {
  std::string_view folder = withoutTrailingSlash(root);
  std::string_view inside = withoutTrailingSlash(path);
  if (inside == folder) return std::string();
  if (!inside.starts_with(folder)) return std::nullopt;
  std::string_view rest = inside.substr(folder.size());
  if (!folder.ends_with('/')) {
    if (!rest.starts_with('/')) return std::nullopt;
    rest.remove_prefix(1);
  }
  return std::string(rest);
}

std::string join(const std::string& root, const std::string& relative) {
  return root.ends_with("/") ? root + relative : root + "/" + relative;
}

std::set<std::string> reduce(const std::set<std::string>& scopes) {
  if (scopes.contains("")) return {""};
  std::set<std::string> kept;
  // In code-point order an ancestor comes before everything below it, but
  // "img-x" sorts between "img" and "img/a": compare with every kept scope.
  for (const auto& scope : scopes) {
    bool covered = false;
    for (const auto& outer : kept)
      if (scope.starts_with(outer + "/")) {
        covered = true;
        break;
      }
    if (!covered) kept.insert(scope);
  }
  return kept;
}

bool staysInside(const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos) return false;
  std::string_view rest = relative;
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace velto::ComparisonScopes
