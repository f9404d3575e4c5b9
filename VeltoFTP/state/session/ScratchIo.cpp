/*
 * Moves whole files between disk and memory through one descriptor per call, and any failed step
 * throws.
 */
#include "state/session/ScratchIo.h"

#include <fcntl.h>
#include <unistd.h>

#include "clients/UniqueFd.h"
#include "model/Errors.h"

namespace velto::ScratchIo {

std::string read(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throwErrno(file);
  std::string data;
  if (!readToEnd(fd.get(), data)) throwErrno(file);
  return data;
}

void write(const std::filesystem::path& file, std::string_view bytes) {
  // The old contents go at open, so a write that fails later leaves the file empty or short.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throwErrno(file);
  if (!writeFully(fd.get(), bytes.data(), bytes.size())) throwErrno(file);
  // Some file systems report a failed write only at close, so its result is checked here;
  // release() keeps the descriptor from being closed twice.
  if (::close(fd.release()) != 0) throwErrno(file);
}

}  // namespace velto::ScratchIo
