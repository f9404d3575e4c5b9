#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/diff/DiffRow.h"

namespace velto::TextDiff {

// The largest file that may be diffed, in bytes (two million, not 2 MiB).
inline constexpr int64_t maxBytes = 2'000'000;

// The file's text as UTF-8: the bytes as they are when they are UTF-8, else
// read as ISO Latin 1. Nothing when a zero byte among the first 8,192 bytes
// marks the data as binary.
std::optional<std::string> decode(std::string_view bytes);

// The lines without their breaks: CR LF counts as LF, a lone CR stays in its
// line, and a final line break ends the last line rather than starting one.
std::vector<std::string> lines(std::string_view text);

// The side-by-side rows of a shortest line edit script from left to right;
// lines that differ only in Unicode normalisation are equal.
std::vector<DiffRow> rows(std::string_view left, std::string_view right);

}  // namespace velto::TextDiff
