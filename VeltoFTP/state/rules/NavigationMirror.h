#pragma once
#include <optional>
#include <string>

namespace velto::NavigationMirror {

// Where the other pane goes when one pane of a tab moved, and the new pair of
// corresponding folders. `anchor` and `otherAnchor` are the folders taken to
// correspond (the moving pane's and the other pane's), `now` the moving
// pane's new folder, `otherPath` the folder the other pane shows.
struct Outcome {
  std::optional<std::string> target;  // nothing: the other pane stays
  std::string anchor;                 // the moving pane's new anchor
  std::string otherAnchor;            // the other pane's new anchor

  bool operator==(const Outcome&) const = default;
};

// Into or below the anchor maps to the same relative folder below the other
// anchor; above it maps up only when the other anchor ends with the same
// names; anywhere else restarts the mapping at the two current folders.
// Paths are cut only right after a "/", so byte and character counts agree.
Outcome map(const std::string& anchor, const std::string& otherAnchor, const std::string& now,
            const std::string& otherPath);

}  // namespace velto::NavigationMirror
