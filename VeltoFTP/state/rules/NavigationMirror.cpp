#include "state/rules/NavigationMirror.h"

#include "model/RemotePath.h"

namespace velto::NavigationMirror {

Outcome map(const std::string& anchor, const std::string& otherAnchor, const std::string& now,
            const std::string& otherPath) {
  if (std::optional<std::string> below = RemotePath::relative(now, anchor))
    return {RemotePath::resolve(otherAnchor, *below), anchor, otherAnchor};

  if (std::optional<std::string> above = RemotePath::relative(anchor, now)) {
    // The other pane climbs over as many folders, when they bear the same names.
    std::string target = otherAnchor;
    for (size_t climbed = RemotePath::components(*above).size(); climbed > 0; --climbed)
      target = RemotePath::parent(target);
    if (RemotePath::relative(otherAnchor, target) == above) return {target, now, target};
  }
  return {std::nullopt, now, otherPath};
}

}  // namespace velto::NavigationMirror
