#pragma once
#include <filesystem>
#include <string>

namespace velto::BatchOperations {

// A file of the given name inside a fresh UUID-named folder (0700) in the
// private temporary folder. The file itself is not created; callers create it
// with mode 0600. Never throws: when the folder can't be had, the returned
// path lies where any write fails.
std::filesystem::path temporaryFile(const std::string& name);

// Removes the file; errors, a missing file included, are ignored. Its UUID
// folder stays.
void removeTemporary(const std::filesystem::path& file) noexcept;

}  // namespace velto::BatchOperations
