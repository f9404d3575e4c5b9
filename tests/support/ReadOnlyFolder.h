#pragma once
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "clients/UniqueFd.h"

namespace velto::test {

// Makes a folder that even root cannot write into (the immutable flag, where
// the file system and the process's capabilities allow it; otherwise, for a
// user other than root, its permissions) for as long as the object lives.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder)
      : folder_(folder), fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ && ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!immutable_ && ::geteuid() != 0) chmodded_ = ::chmod(folder.c_str(), 0555) == 0;
  }
  ~ReadOnlyFolder() {
    if (immutable_) {
      int flags = 0;
      ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags);
    }
    if (chmodded_) ::chmod(folder_.c_str(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // False when neither way works here (root on a file system without the flag).
  bool readOnly() const { return immutable_ || chmodded_; }

 private:
  std::filesystem::path folder_;
  UniqueFd fd_;
  bool immutable_ = false;
  bool chmodded_ = false;
};

}  // namespace velto::test
