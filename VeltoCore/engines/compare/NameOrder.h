#pragma once
#include <unicode/coll.h>

#include <memory>

namespace velto {

// The order people read names in: numbers by their value ("file9" before
// "file10"), in the user's locale (the root order under the C and POSIX
// locales, which would otherwise put "B.txt" before "a.txt"). Null only when
// ICU has no collator at all.
std::unique_ptr<icu::Collator> makeNameCollator();

}  // namespace velto
