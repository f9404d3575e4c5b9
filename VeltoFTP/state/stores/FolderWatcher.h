#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/VeltoError.h"

namespace velto {

// What one delivery of a watcher saw: the paths that changed, each the
// watched root as given joined with the path below it (the root itself for a
// change of the root), without repeats. `unknown` when events were lost (a
// full queue) or there were too many paths to keep: anything may have changed.
struct FolderChanges {
  std::vector<std::string> paths;
  bool unknown = false;
};

// Watches a folder and every folder inside it for changes (inotify), and calls
// `onChange` on the main thread once per latency window: the first change
// starts the window, and everything until its end is one call. A folder that
// appears is watched and searched at once, so that what was made inside it
// before its watch existed is watched too. A lost event queue (overflow)
// counts as a change and the whole tree is searched again.
//
// Reading runs on a thread of the watcher's own; the set-up search of the tree
// runs there too, so creating a watcher never blocks the main thread, and
// neither does releasing one: the thread is told to stop, and a search under
// way ends at the next folder entry, without being waited for. The root is
// followed when it is a symbolic link; links below it are not. A root that
// cannot be watched (missing, not a folder) leaves a silent watcher. When
// the system's watch limit is reached (or no inotify instance is left), the
// watcher drops every watch and reports `onFailure` once on the main thread,
// rather than watching part of the tree.
class FolderWatcher {
 public:
  // Test seams on the reader's thread: `beforeRead` runs before each read of
  // the event queue (holding it lets the kernel's queue overflow);
  // `beforeFolder` before each folder the search of the tree opens (holding
  // it stands for a slow or hung disk). The reader's copy of the hooks goes
  // when its thread ends.
  struct Hooks {
    std::function<void()> beforeRead;
    std::function<void()> beforeFolder;
  };

  // Main thread. The latency is the process timing's `folderWatchLatency`.
  FolderWatcher(std::string path, std::function<void(const FolderChanges&)> onChange,
                std::function<void(const VeltoError&)> onFailure = {}, Hooks hooks = {});
  // For an owner that needs to know only that something changed.
  FolderWatcher(std::string path, std::function<void()> onChange, std::function<void(const VeltoError&)> onFailure = {},
                Hooks hooks = {});
  // Main thread; returns at once. No call reaches the watcher's actions after
  // it; its thread ends on its own.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  const std::string& path() const { return path_; }
  // True once the set-up search has ended (watching, silent or failed).
  bool isReady() const { return state_->ready.load(); }
  bool hasFailed() const { return state_->failed.load(); }
  // True once set up with the root watched; false while setting up, for a
  // silent watcher and after a failure.
  bool isWatching() const { return state_->watching.load(); }
  // The number of folders watched now.
  size_t watchedFolders() const { return state_->watched.load(); }
  // How many changes were handed to the owner so far (main thread).
  size_t deliveries() const { return actions_->deliveries; }

  // The message of a reached watch limit.
  static VeltoError watchLimitError(const std::string& path);

 private:
  struct Shared {
    std::atomic<bool> ready{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> watching{false};
    std::atomic<size_t> watched{0};
  };
  struct Actions {
    std::function<void(const FolderChanges&)> onChange;
    std::function<void(const VeltoError&)> onFailure;
    size_t deliveries = 0;
  };
  class Reader;

  std::string path_;
  std::shared_ptr<Shared> state_ = std::make_shared<Shared>();
  // Held only here; the reader's posts reach the actions through weak references.
  std::shared_ptr<Actions> actions_;
  // Shared with the reader's thread, which may outlive the watcher.
  std::shared_ptr<Reader> reader_;
};

}  // namespace velto
