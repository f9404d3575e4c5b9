#include "state/rules/NavigationMirror.h"

namespace velto::NavigationMirror {

namespace {

std::string withSlash(const std::string& path) { return !path.empty() && path.back() == '/' ? path : path + "/"; }

bool startsWith(const std::string& text, const std::string& prefix) { return text.starts_with(prefix); }

}  // namespace

Outcome map(const std::string& anchor, const std::string& otherAnchor, const std::string& now,
            const std::string& otherPath) {
  if (now == anchor) return {otherAnchor, anchor, otherAnchor};

  std::string below = withSlash(anchor);
  if (startsWith(now, below)) {
    std::string relative = now.substr(below.size());
    if (relative.empty()) return {otherAnchor, anchor, otherAnchor};
    return {withSlash(otherAnchor) + relative, anchor, otherAnchor};
  }

  std::string above = withSlash(now);
  if (startsWith(anchor, above)) {
    std::string cut = "/" + anchor.substr(above.size());
    if (otherAnchor.size() >= cut.size() && otherAnchor.ends_with(cut)) {
      std::string target = otherAnchor.substr(0, otherAnchor.size() - cut.size());
      if (target.empty()) target = "/";
      return {target, now, target};
    }
    return {std::nullopt, now, otherPath};
  }

  return {std::nullopt, now, otherPath};
}

}  // namespace velto::NavigationMirror
