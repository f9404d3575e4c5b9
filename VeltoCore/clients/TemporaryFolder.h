#pragma once
#include <filesystem>

namespace velto {

// The folder "VeltoFTP" for scratch files, private to the user:
// $XDG_RUNTIME_DIR/VeltoFTP, else ${TMPDIR:-/tmp}/VeltoFTP-<uid>. Created 0700;
// an existing one must be a real folder (not a link) owned by the user, or it
// is refused with a FileError.
std::filesystem::path privateTemporaryFolder();

}  // namespace velto
