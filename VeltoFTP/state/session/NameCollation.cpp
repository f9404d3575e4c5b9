#include "state/session/NameCollation.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <memory>

#include "engines/compare/NameOrder.h"

namespace velto {

namespace {

std::unique_ptr<icu::Collator> makeCollator() {
  auto collator = makeNameCollator();
  // Secondary strength: accents count, case does not.
  UErrorCode status = U_ZERO_ERROR;
  if (collator) collator->setAttribute(UCOL_STRENGTH, UCOL_SECONDARY, status);
  return collator;
}

// Never destroyed: listings rank names on pool threads, which may still run
// while the process's statics are torn down.
const icu::Collator* collator() {
  static const icu::Collator* const instance = makeCollator().release();
  return instance;
}

}  // namespace

int compareNames(const std::string& a, const std::string& b) {
  const icu::Collator* c = collator();
  if (!c) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = c->compare(icu::UnicodeString::fromUTF8(a), icu::UnicodeString::fromUTF8(b), status);
  if (U_FAILURE(status)) return a.compare(b);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

std::string nameSortKey(const std::string& name) {
  const icu::Collator* c = collator();
  // Without a collator compareNames compares bytes, and so does the name.
  if (!c) return name;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  std::string key(64, '\0');
  int32_t length = c->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(length);
    length = c->getSortKey(text, reinterpret_cast<uint8_t*>(key.data()), length);
  }
  // The key ends with a NUL byte that orders nothing.
  key.resize(length > 0 ? length - 1 : 0);
  return key;
}

}  // namespace velto
