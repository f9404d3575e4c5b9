#pragma once
#include <QString>
#include <cstdint>
#include <optional>

#include "model/Date.h"

namespace velto {

// A file size in 1000-based units: "Zero KB", "1 byte", "999 bytes",
// "1 KB", "1.5 MB", "2.25 GB" (KB whole, MB one decimal, larger units two,
// trailing zeros dropped), with the default locale's decimal sign.
QString formatByteCount(int64_t bytes);

// A modification date as the Modified column shows it: the abbreviated date
// and the short time in local time; "--" without a date.
QString formatModified(const std::optional<Date>& modified);

}  // namespace velto
