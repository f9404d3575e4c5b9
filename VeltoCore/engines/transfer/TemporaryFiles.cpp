#include <sys/stat.h>
#include <unistd.h>

#include "clients/TemporaryFolder.h"
#include "engines/transfer/BatchOperations.h"
#include "model/Uuid.h"

namespace velto::BatchOperations {

std::filesystem::path temporaryFile(const std::string& name) {
  std::filesystem::path base;
  try {
    base = privateTemporaryFolder();
  } catch (const std::exception&) {
    // A folder we refused must not be written to; "/dev/null" is never a
    // folder, so the caller's first write fails as it would for any folder
    // that could not be created.
    base = "/dev/null/VeltoFTP";
  }
  auto folder = base / newUuidText();
  ::mkdir(folder.c_str(), 0700);
  return folder / name;
}

void removeTemporary(const std::filesystem::path& file) noexcept { ::unlink(file.c_str()); }

}  // namespace velto::BatchOperations
