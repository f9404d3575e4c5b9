#pragma once
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// What a sync pass wrote on the local side: the files it downloaded and the
// folders it made, each as it stood right after the pass wrote it, so that a
// watcher's report of a path can be told apart from a user's change long
// after the pass (reports arrive seconds late). Thread-safe: the transfer
// workers note, the owner asks.
class LocalWrites {
 public:
  // Records the path as it stands now (nothing when it is gone). A link is
  // recorded by what it leads to, which is what a download through it wrote.
  void note(const std::string& path);
  // Whether the path still stands exactly as this pass left it: the same
  // file by inode, size, modification and change time, or the same folder by
  // inode. The change time tells an edit that kept the size and put the
  // modification time back (cp -p, touch -r, rsync -t) from the pass's own
  // write; a link that is one no longer, or leads elsewhere, is a change.
  bool isUnchanged(const std::string& path) const;
  size_t size() const;

  // The hidden partial files of downloads (".…veltopart" and their
  // ".….lock.veltopart" locks), which only a transfer makes and removes.
  static bool isPartFileName(std::string_view name);

 private:
  struct Seen {
    bool isDirectory = false;
    bool isLink = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
  };
  static std::string key(const std::string& path);
  static std::optional<Seen> look(const std::string& path);

  mutable std::mutex lock_;
  std::map<std::string, Seen> seen_;
};

}  // namespace velto
