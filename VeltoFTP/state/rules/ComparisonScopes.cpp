#include "state/rules/ComparisonScopes.h"

namespace velto::ComparisonScopes {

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

}  // namespace velto::ComparisonScopes
