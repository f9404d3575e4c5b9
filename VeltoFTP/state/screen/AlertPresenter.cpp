/*
 * Matches "Cancel" exactly; an empty list gives 0 too, for the implied OK.
 */
#include "state/screen/AlertPresenter.h"

namespace velto {

std::optional<size_t> Alert::escapeButton() const {
  for (size_t i = 0; i < buttons.size(); ++i)
    if (buttons[i] == "Cancel") return i;
  if (buttons.size() <= 1) return 0;
  return std::nullopt;
}

}  // namespace velto
