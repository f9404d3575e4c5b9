#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace velto {

// One row of the two-column diff view. Numbers count from 1; texts carry no
// line break.
struct DiffRow {
  enum class Kind {
    same,       // a line common to both texts
    changed,    // a removed left line beside an inserted right line
    leftOnly,   // removed
    rightOnly,  // inserted
  };

  int64_t id = 0;  // the row's position in the list, from 0
  Kind kind = Kind::same;
  std::optional<int64_t> leftNumber;
  std::optional<std::string> left;
  std::optional<int64_t> rightNumber;
  std::optional<std::string> right;

  bool operator==(const DiffRow&) const = default;
};

}  // namespace velto
