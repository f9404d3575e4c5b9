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
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(file);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

void write(const std::filesystem::path& file, std::string_view bytes) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throwErrno(file);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno(file);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) throwErrno(file);
}

}  // namespace velto::ScratchIo
