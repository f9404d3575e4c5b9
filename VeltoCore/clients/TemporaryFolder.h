#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "model/Errors.h"

// Scratch files (private copies of server files) and part files (a file being
// written beside the one it will replace) are named and placed here only.
namespace velto {

// The folder for scratch files, private to the user and on disk (a scratch
// copy can be as large as any server file, too large for the RAM-backed
// runtime folder): $XDG_CACHE_HOME/VeltoFTP/tmp, the cache home defaulting to
// $HOME/.cache; without either, ${TMPDIR:-/tmp}/VeltoFTP-<uid>. Missing
// folders are created 0700; the folder itself must be a real folder (not a
// link) owned by the user, or it is refused with a FileError.
std::filesystem::path privateTemporaryFolder();

// A file of the given name inside a fresh UUID-named folder (0700) in the
// private temporary folder. The file itself is not created; callers create it
// with mode 0600. Never throws: when the folder can't be had, the returned
// path lies where any write fails.
std::filesystem::path temporaryFile(const std::string& name);

// Removes the file; errors, a missing file included, are ignored. Its UUID
// folder stays.
void removeTemporary(const std::filesystem::path& file) noexcept;

// A scratch file that removes itself: made empty (0600) in a fresh private
// folder, and removed with that folder when the object goes.
class ScratchFile {
 public:
  // Throws FileError when the private folder is refused or can't be made.
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Runs `write`, which fills the scratch file with a copy of `source`. The
  // user knows `source`, not the scratch file: a FileError about anything in
  // the scratch file's folder is thrown again naming `source`.
  template <typename Write>
  void fill(const std::string& source, Write&& write) {
    try {
      write();
    } catch (const FileError& error) {
      if (!concerns(error.path())) throw;
      throw FileError(error.errnoValue(), source);
    }
  }

 private:
  bool concerns(const std::filesystem::path& file) const;

  std::filesystem::path path_;
};

// The hidden part file in `folder`: "." + a fresh UUID + ".veltopart", unique
// to this write; or, with a resume key, "." + the first 24 hex digits of the
// key's SHA-256 + ".veltopart", so that a later attempt with the same key
// finds the part again and can continue it.
std::filesystem::path partFileIn(const std::filesystem::path& folder, std::string_view resumeKey = {});

// True for a name that partFileIn() gives. Whoever passes such a path as the
// destination of a download replaces its own target once the part is whole,
// so the download writes straight into it rather than into a second part.
bool isPartFile(const std::filesystem::path& file);

// The file that a write to `path` changes: `path` itself, or, where `path` is
// a symbolic link, the file at the end of its chain of links (a relative link
// read from its own folder). Writing there keeps the user's link a link. A
// link whose target is missing, or a loop of links, throws FileError naming
// `path` rather than letting a write create a file somewhere unexpected.
std::filesystem::path writeTarget(const std::filesystem::path& path);

// Renames `from` over `to`, or over its link target (writeTarget) where `to`
// is a symbolic link; a target on another file system gets a copy that
// replaces it whole, and `from` is removed. A file that is replaced passes
// its permission bits on where `from` doesn't carry them yet; a new file
// keeps the mode it was made with. `from` should have been made by
// LocalReplace::preparePart, which alone knows whether a rename keeps the
// rest of what the file is. Throws FileError naming `to`.
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velto
