#include "state/rules/ComparisonScopes.h"

#include <string_view>

namespace velto::ComparisonScopes {

std::optional<std::string> relativePath(const std::string& path, const std::string& root) {
  if (path == root) return std::string();
  std::string prefix = root.ends_with("/") ? root : root + "/";
  if (!path.starts_with(prefix)) return std::nullopt;
  return path.substr(prefix.size());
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
