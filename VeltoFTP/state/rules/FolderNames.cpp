#include "state/rules/FolderNames.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "engines/transfer/BatchOperations.h"

namespace velto {

std::string FolderNames::folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Not UTF-8: the bytes stand for themselves.
    if (c < 0) return std::string(name);
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t written = 0;
    U8_APPEND_UNSAFE(buffer, written, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(written));
  }
  return out;
}

std::string FolderNames::key(std::string_view name) const { return ignoresCase_ ? folded(name) : std::string(name); }

std::string FolderNames::freeName(const std::string& name, bool isDirectory) const {
  // The naming is the engine's; the candidates it offers that this folder
  // takes for a name it holds are passed over.
  std::unordered_set<std::string> passed;
  for (;;) {
    std::string candidate = BatchOperations::uniqueName(name, isDirectory, passed);
    if (!contains(candidate)) return candidate;
    passed.insert(std::move(candidate));
  }
}

}  // namespace velto
