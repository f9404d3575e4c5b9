#pragma once
// The test servers' 2 MiB file system (VELTO_SMALL_DISK), for "target disk
// full" tests. It is shared by every test program: a test holds it under an
// exclusive lock, so that the space it expects is not taken by another test
// filling it at the same moment, and works in a folder of its own.
// Header-only so that the test programs of several folders can include it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace velto::test {

class SmallDisk {
 public:
  explicit SmallDisk(const std::string& label) {
    std::filesystem::path lockPath = std::filesystem::path(requireEnv("VELTO_TEST_DIR")) / "small-disk.lock";
    lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0) throw std::runtime_error("can't open " + lockPath.string());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::close(lock_);
        throw std::runtime_error("another test holds " + lockPath.string());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    path_ = std::filesystem::path(requireEnv("VELTO_SMALL_DISK")) / uniqueName(label);
    std::filesystem::create_directory(path_);
  }
  ~SmallDisk() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ::close(lock_);  // releases the lock
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // What a file may still take on the small disk.
  int64_t freeBytes() const {
    struct statvfs st {};
    if (::statvfs(path_.c_str(), &st) != 0) throw std::runtime_error("statvfs " + path_.string());
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  }

 private:
  int lock_ = -1;
  std::filesystem::path path_;
};

}  // namespace velto::test
