#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF), which is what JSON text accepts.
bool isValidUtf8(std::string_view bytes);

enum class HexCase { lower, upper };

// Two hex digits per byte, with `separator` between bytes when it is not NUL.
std::string hexText(const unsigned char* bytes, size_t count, HexCase letters = HexCase::lower, char separator = '\0');

// The value of one hex digit of either case, or -1.
int hexDigitValue(char c);

}  // namespace velto
