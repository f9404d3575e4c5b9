#pragma once
#include <string>

namespace velto {

// Orders item names the way people read them: numbers by their value
// ("file9" before "file10") and letters without regard to case, in the
// user's locale. Gives a negative, zero or positive number.
int compareNames(const std::string& a, const std::string& b);

// A byte string whose plain byte order is the order of compareNames: made
// once per name, it lets a large listing sort without collating each pair.
std::string nameSortKey(const std::string& name);

}  // namespace velto
