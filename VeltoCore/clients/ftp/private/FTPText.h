#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by the FTP client and its listing parser. All texts are
// UTF-8.
namespace velto::FTPText {

// The non-empty lines of a text, cut at LF, VT, FF, CR, CR LF (one break),
// U+0085, U+2028 and U+2029.
std::vector<std::string> splitLines(std::string_view text);

// Whether the text holds one of the line-break characters above.
bool containsLineBreak(std::string_view text);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string decodeUTF8(std::string_view bytes);

}  // namespace velto::FTPText
