#pragma once
#include <cstddef>

namespace velto {

// Folds one more value into a running hash (the golden-ratio mix), for the
// std::hash specialisations of the value types.
inline void hashMix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

}  // namespace velto
