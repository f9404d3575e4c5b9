/*
 * Builds a name collator that compares digit runs as numbers, so "file2" sorts before "file10". It
 * returns null when even the root locale gives none.
 */
#include "engines/compare/NameOrder.h"

#include <unicode/locid.h>

#include <cstring>

namespace velto {

std::unique_ptr<icu::Collator> makeNameCollator() {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::getDefault();
  // ICU's POSIX variant puts all ASCII capitals before the small letters; the root order doesn't.
  if (std::strcmp(locale.getVariant(), "POSIX") == 0) locale = icu::Locale::getRoot();
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (!collator) return nullptr;
  status = U_ZERO_ERROR;
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

}  // namespace velto
