#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "model/Json.h"

namespace velto::JsonFile {

// Reads and decodes a store file. Absent gives nothing. A file that is there
// but cannot be read, parsed or decoded (decode throws) also gives nothing,
// and is first moved aside under a dated name (see moveAside), so that the
// next write cannot destroy it. Every store loads its file before it writes it.
template <typename T>
std::optional<T> load(const std::filesystem::path& file, const std::function<T(const Json&)>& decode);

// Where a store file that could not be read went, and whether a listener
// heard of it when it was moved.
struct KeptAside {
  std::filesystem::path file;
  std::filesystem::path keptAs;
  bool heard = false;
};

// The parsed JSON of a file, with the same rules, for stores that decode
// record by record. A file moved aside is described in `keptAside` when given.
std::optional<Json> loadJson(const std::filesystem::path& file, std::optional<KeptAside>* keptAside = nullptr);

// Writes compact JSON atomically: a temporary file in the same folder, fsync,
// rename over the target, fsync of the folder. Creates the folders. A
// replaced file keeps its permission bits; a new one is private (0600).
// Throws FileError.
void write(const std::filesystem::path& file, const Json& value);
// The same for any text (a desktop entry, say).
void writeText(const std::filesystem::path& file, const std::string& bytes);

// Moves an unreadable file aside as "<name>.unreadable-<YYYYMMDD-HHMMSS>"
// (with "-2", "-3"... when taken), never over another file. Gives the new
// path, or nothing when the file could not be moved. Each file moved is told
// to the listener; `heard`, when given, says whether there was one.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file, bool* heard = nullptr);

// Hears of each file moved aside (its old and its new path), on the thread
// that moved it, so that the application can tell the user why a store looks
// empty. One listener at a time; an empty function removes it.
using MovedAsideListener = std::function<void(const std::filesystem::path& file, const std::filesystem::path& keptAs)>;
void setMovedAsideListener(MovedAsideListener listener);

template <typename T>
std::optional<T> load(const std::filesystem::path& file, const std::function<T(const Json&)>& decode) {
  std::optional<Json> json = loadJson(file);
  if (!json) return std::nullopt;
  try {
    return decode(*json);
  } catch (const std::exception&) {
    moveAside(file);
    return std::nullopt;
  }
}

}  // namespace velto::JsonFile
