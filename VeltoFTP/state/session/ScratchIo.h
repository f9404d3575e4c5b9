#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace velto::ScratchIo {

// Whole-file reads and writes of the private scratch copies. Links are never
// followed, so a link planted in place of a copy reads and writes nothing
// else. Throw FileError naming the file.
std::string read(const std::filesystem::path& file);
// Replaces the contents of the file (made 0600 when it is new).
void write(const std::filesystem::path& file, std::string_view bytes);

}  // namespace velto::ScratchIo
