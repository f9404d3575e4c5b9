#include "state/stores/FolderWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <vector>

#include "clients/UniqueFd.h"
#include "state/tasks/MainThread.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Errors of inotify_add_watch that mean "the system gives no more watches".
bool isLimit(int error) { return error == ENOSPC || error == ENOMEM; }

struct LimitReached {};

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
    uint64_t one = 1;
    if (stop_ && ::write(stop_.get(), &one, sizeof one) < 0) {
      // Only a full counter fails, and that is a stop already asked for.
    }
  }

  void run() {
    try {
      start();
      state_->ready = true;
      if (inotify_) loop();
    } catch (const LimitReached&) {
      fail();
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

  // Watches `folder` and every folder below it. False when `folder` itself
  // cannot be watched. Throws LimitReached.
  bool addTree(const std::string& folder) {
    if (!addOne(folder)) return false;
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
      std::string current = std::move(pending.back());
      pending.pop_back();
      DIR* dir = ::opendir(current.c_str());
      if (!dir) continue;
      while (const dirent* entry = ::readdir(dir)) {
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
      ::closedir(dir);
    }
    return true;
  }

  // One folder; a folder that is already watched (moved inside the tree)
  // gets its new path. Throws LimitReached.
  bool addOne(const std::string& folder) {
    int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), watchMask);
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

  // True when the event is a change. Throws LimitReached.
  bool handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost, among them perhaps new folders: search the whole tree again.
      addTree(root_);
      return true;
    }
    if (event.mask & IN_IGNORED) {
      watches_.erase(event.wd);
      state_->watched = watches_.size();
      return false;
    }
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
    tasks::postToMain([actions = actions_] {
      auto a = actions.lock();
      if (!a) return;
      ++a->deliveries;
      if (a->onChange) a->onChange();
    });
  }

  void fail() {
    for (const auto& [wd, watch] : watches_) ::inotify_rm_watch(inotify_.get(), wd);
    watches_.clear();
    inotify_.reset();
    state_->watched = 0;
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
  UniqueFd stop_;
  UniqueFd inotify_;
  std::unordered_map<int, Watch> watches_;
};

FolderWatcher::FolderWatcher(std::string path, std::function<void()> onChange,
                             std::function<void(const VeltoError&)> onFailure, Hooks hooks)
    : path_(std::move(path)),
      actions_(std::make_shared<Actions>(Actions{std::move(onChange), std::move(onFailure), 0})) {
  reader_ = std::make_unique<Reader>(path_, tasks::timing().folderWatchLatency, state_, actions_, std::move(hooks));
  thread_.submit([reader = reader_.get()] { reader->run(); });
}

FolderWatcher::~FolderWatcher() {
  actions_.reset();
  reader_->requestStop();
  // thread_ (declared last) joins the reader before reader_ goes.
}

VeltoError FolderWatcher::watchLimitError(const std::string& path) {
  return VeltoError::invalidConfiguration(
      "Changes in “" + path +
      "” are not watched: the system's limit of watched folders is reached. Raise fs.inotify.max_user_watches, or "
      "sync this profile on a schedule.");
}

}  // namespace velto
