#include "state/stores/FolderWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clients/UniqueFd.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Past this many changed paths in one window the delivery says only that
// something changed.
constexpr size_t maxPathsPerDelivery = 100000;

// Errors of inotify_add_watch that mean "the system gives no more watches".
bool isLimit(int error) { return error == ENOSPC || error == ENOMEM; }

struct LimitReached {};
struct Stopped {};

}  // namespace

class FolderWatcher::Reader {
 public:
  Reader(std::string root, std::chrono::milliseconds latency, std::shared_ptr<Shared> state,
         std::weak_ptr<Actions> actions, Hooks hooks)
      : root_(std::move(root)),
        hooks_(std::move(hooks)),
        latency_(latency),
        state_(std::move(state)),
        actions_(std::move(actions)),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void requestStop() {
    stopping_ = true;
    uint64_t one = 1;
    if (stop_ && ::write(stop_.get(), &one, sizeof one) < 0) {
      // Only a full counter fails, and that is a stop already asked for.
    }
  }

  void run() {
    try {
      start();
      state_->watching = static_cast<bool>(inotify_);
      state_->ready = true;
      if (inotify_) loop();
    } catch (const LimitReached&) {
      fail();
    } catch (const Stopped&) {
      // Released while searching: nobody listens any more.
    }
  }

 private:
  struct Watch {
    std::string path;
    ino_t inode = 0;
  };

  void start() {
    inotify_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify_) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) throw LimitReached{};
      return;
    }
    if (!addTree(root_)) inotify_.reset();  // the root cannot be watched: a silent watcher
  }

  void throwIfStopped() const {
    if (stopping_) throw Stopped{};
  }

  // Watches `folder` and every folder below it. False when `folder` itself
  // cannot be watched. Throws LimitReached, and Stopped once a stop is asked
  // for (a large or slow tree is not searched to its end for nobody).
  bool addTree(const std::string& folder) {
    if (!addOne(folder)) return false;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
      std::string current = std::move(pending.back());
      pending.pop_back();
      throwIfStopped();
      if (hooks_.beforeFolder) hooks_.beforeFolder();
      throwIfStopped();
      DIR* dir = ::opendir(current.c_str());
      if (!dir) continue;
      struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
      } closer{dir};
      while (const dirent* entry = ::readdir(dir)) {
        throwIfStopped();
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        std::string child = current + "/" + entry->d_name;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat info {};
          isFolder = ::lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder && addOne(child)) pending.push_back(std::move(child));
      }
    }
    return true;
  }

  // One folder; a folder that is already watched (moved inside the tree)
  // gets its new path. Throws LimitReached.
  bool addOne(const std::string& folder) {
    // The root is followed when it is a link (a linked sync folder); the
    // search never enters links below it.
    const uint32_t mask = folder == root_ ? watchMask : watchMask | IN_DONT_FOLLOW;
    int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), mask);
    if (wd < 0) {
      if (isLimit(errno)) throw LimitReached{};
      return false;  // gone meanwhile, not a folder, no access
    }
    struct stat info {};
    ino_t inode = ::stat(folder.c_str(), &info) == 0 ? info.st_ino : 0;
    watches_[wd] = Watch{folder, inode};
    state_->watched = watches_.size();
    return true;
  }

  // A folder that moved away: when it is no longer where we knew it, its
  // subtree left the watched tree (a move inside it re-added it under its new
  // path before this event arrives).
  void movedAway(int wd) {
    auto it = watches_.find(wd);
    if (it == watches_.end() || it->second.path == root_) return;
    struct stat info {};
    if (::stat(it->second.path.c_str(), &info) == 0 && info.st_ino == it->second.inode) return;
    const std::string prefix = it->second.path + "/";
    for (auto w = watches_.begin(); w != watches_.end();) {
      if (w->first == wd || w->second.path.starts_with(prefix)) {
        ::inotify_rm_watch(inotify_.get(), w->first);
        w = watches_.erase(w);
      } else {
        ++w;
      }
    }
    state_->watched = watches_.size();
  }

  void loop() {
    using Clock = std::chrono::steady_clock;
    bool windowOpen = false;
    Clock::time_point windowEnd{};
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      int timeout = -1;
      if (windowOpen) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(windowEnd - Clock::now()).count();
        timeout = static_cast<int>(std::max<int64_t>(0, left));
      }
      pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return;
      if (fds[0].revents) return;
      bool changed = false;
      if (ready > 0 && fds[1].revents) {
        if (hooks_.beforeRead) hooks_.beforeRead();
        for (;;) {
          ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
          if (n <= 0) break;
          for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            changed |= handle(*event);
          }
        }
      }
      if (stopping_) return;
      if (changed && !windowOpen) {
        windowOpen = true;
        windowEnd = Clock::now() + latency_;
      }
      if (windowOpen && Clock::now() >= windowEnd) {
        windowOpen = false;
        deliverChange();
      }
    }
  }

  void note(const inotify_event& event) {
    if (unknown_) return;
    auto it = watches_.find(event.wd);
    if (it == watches_.end()) {
      unknown_ = true;  // a folder no longer known: its path is lost
      return;
    }
    changed_.insert(event.len > 0 ? it->second.path + "/" + event.name : it->second.path);
    if (changed_.size() > maxPathsPerDelivery) {
      unknown_ = true;
      changed_.clear();
    }
  }

  // True when the event is a change. Throws LimitReached and Stopped.
  bool handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost, among them perhaps new folders: search the whole tree again.
      unknown_ = true;
      changed_.clear();
      addTree(root_);
      return true;
    }
    if (event.mask & IN_IGNORED) {
      auto it = watches_.find(event.wd);
      // The root gone (deleted): nothing is watched until a new watcher is made.
      if (it != watches_.end() && it->second.path == root_) state_->watching = false;
      watches_.erase(event.wd);
      state_->watched = watches_.size();
      return false;
    }
    note(event);
    if (event.mask & IN_MOVE_SELF) {
      movedAway(event.wd);
      return true;
    }
    if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0) {
      auto it = watches_.find(event.wd);
      if (it != watches_.end()) addTree(it->second.path + "/" + event.name);
    }
    return true;
  }

  void deliverChange() {
    FolderChanges changes{std::vector<std::string>(changed_.begin(), changed_.end()), unknown_};
    changed_.clear();
    unknown_ = false;
    tasks::postToMain([actions = actions_, changes = std::move(changes)] {
      auto a = actions.lock();
      if (!a) return;
      ++a->deliveries;
      if (a->onChange) a->onChange(changes);
    });
  }

  void fail() {
    for (const auto& [wd, watch] : watches_) ::inotify_rm_watch(inotify_.get(), wd);
    watches_.clear();
    inotify_.reset();
    state_->watched = 0;
    state_->watching = false;
    state_->failed = true;
    state_->ready = true;
    tasks::postToMain([actions = actions_, root = root_] {
      if (auto a = actions.lock(); a && a->onFailure) a->onFailure(watchLimitError(root));
    });
  }

  const std::string root_;
  const Hooks hooks_;
  const std::chrono::milliseconds latency_;
  std::shared_ptr<Shared> state_;
  std::weak_ptr<Actions> actions_;
  std::atomic<bool> stopping_{false};
  UniqueFd stop_;
  UniqueFd inotify_;
  std::unordered_map<int, Watch> watches_;
  // The current window's changed paths.
  std::unordered_set<std::string> changed_;
  bool unknown_ = false;
};

FolderWatcher::FolderWatcher(std::string path, std::function<void(const FolderChanges&)> onChange,
                             std::function<void(const VeltoError&)> onFailure, Hooks hooks)
    : path_(std::move(path)),
      actions_(std::make_shared<Actions>(Actions{std::move(onChange), std::move(onFailure), 0})) {
  reader_ = std::make_shared<Reader>(path_, tasks::timing().folderWatchLatency, state_, actions_, std::move(hooks));
  // Detached: a search held up by a slow or hung disk must never hold up the
  // main thread that releases the watcher. The thread owns the reader too.
  std::thread([reader = reader_] { reader->run(); }).detach();
}

FolderWatcher::FolderWatcher(std::string path, std::function<void()> onChange,
                             std::function<void(const VeltoError&)> onFailure, Hooks hooks)
    : FolderWatcher(std::move(path),
                    onChange ? std::function<void(const FolderChanges&)>(
                                   [onChange = std::move(onChange)](const FolderChanges&) { onChange(); })
                             : nullptr,
                    std::move(onFailure), std::move(hooks)) {}

FolderWatcher::~FolderWatcher() {
  actions_.reset();
  reader_->requestStop();
}

VeltoError FolderWatcher::watchLimitError(const std::string& path) {
  return VeltoError::invalidConfiguration(
      "Changes in “" + path +
      "” are not watched: the system's limit of watched folders is reached. Raise fs.inotify.max_user_watches, or "
      "sync this profile on a schedule.");
}

}  // namespace velto
