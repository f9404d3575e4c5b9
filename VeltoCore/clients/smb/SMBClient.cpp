#include "clients/smb/SMBClient.h"

#include <glib.h>
#include <sys/stat.h>

#include <cctype>
#include <map>
#include <system_error>

#include "clients/smb/SMBMount.h"
#include "model/RemotePath.h"

namespace velto {

namespace smb {

// How the clients of this program share one mount: a mount stays while any of
// them uses it, and only a mount that one of them made is ever unmounted.
// `busy` keeps a mount and an unmount of the same share from overlapping.
struct MountUse {
  std::mutex busy;
  int users = 0;
  bool madeHere = false;
};

namespace {

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::shared_ptr<MountUse> mountUse(const std::string& host, int64_t port, const std::string& share) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<MountUse>> uses;
  // The mounter treats letter case in the host and share as the same mount.
  std::string key = lower(host) + ":" + std::to_string(port) + "/" + lower(share);
  std::lock_guard lock(mutex);
  auto& use = uses[key];
  if (!use) use = std::make_shared<MountUse>();
  return use;
}

}  // namespace
}  // namespace smb

namespace {

const char* const noShareText = "Enter the share name in Path, for example /Documents.";

std::string homeFolder() {
  const char* home = g_get_home_dir();
  return home && *home ? home : "/";
}

bool isInside(const std::filesystem::path& path, const std::string& folder) {
  const std::string& text = path.native();
  return !folder.empty() && text.starts_with(folder) && (text.size() == folder.size() || text[folder.size()] == '/');
}

// The file errors users meet on a share, in the client's own words; any other
// file error passes on unchanged. So do errors of this machine's own files (a
// download's target, an upload's source), which name a path outside the
// mounted share: they are not the server's missing or locked item.
template <class Operation>
auto mapErrors(const std::string& mountPoint, Operation&& operation) {
  try {
    return operation();
  } catch (const FileError& error) {
    if (!isInside(error.path(), mountPoint)) throw;
    switch (error.errnoValue()) {
      case ENOENT:
        throw VeltoError::notFound("That item");
      case EACCES:
      case EPERM:
        throw VeltoError::permissionDenied("that item");
      default:
        throw;
    }
  }
}

void removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) throwErrno(path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) throw FileError(ec.value(), path);
}

}  // namespace

SMBClient::SMBClient(ConnectionProfile profile, std::string password)
    : profile_(std::move(profile)), password_(std::move(password)), local_(homeFolder()) {}

SMBClient::~SMBClient() { disconnect(); }

std::string SMBClient::mountPoint() const {
  std::lock_guard lock(mutex_);
  return mountPoint_;
}

bool SMBClient::didMount() const {
  std::lock_guard lock(mutex_);
  return didMount_;
}

std::string SMBClient::connect(std::stop_token) {
  disconnect();
  auto parts = RemotePath::components(profile_.path);
  if (parts.empty() || parts[0] == "." || parts[0] == "..") throw VeltoError::invalidConfiguration(noShareText);
  const std::string& share = parts[0];
  auto url = smb::mountURL(profile_.host, profile_.port, share);
  if (!url) throw VeltoError::invalidConfiguration("That server address isn't valid.");
  std::string user = profile_.anonymous ? "guest" : profile_.username;
  std::string password = profile_.anonymous ? std::string() : password_;

  auto use = smb::mountUse(profile_.host, profile_.port, share);
  std::lock_guard hold(use->busy);
  auto outcome = smb::mount(*url, user, password);
  std::string mountPoint;
  bool mine = false;
  using Kind = smb::MountOutcome::Kind;
  switch (outcome.kind) {
    case Kind::mounted:
      if (outcome.mountPoint.empty()) {
        // Mounted but out of reach for file operations: don't leave it behind.
        smb::unmount(*url);
        throw VeltoError::server("The share didn't mount.");
      }
      mountPoint = outcome.mountPoint;
      mine = true;
      use->madeHere = true;
      break;
    case Kind::alreadyMounted: {
      auto existing = smb::existingMountPoint(*url, profile_.host, profile_.port, share);
      if (!existing) throw VeltoError::server("The share is mounted, but its location couldn't be found.");
      mountPoint = *existing;
      break;
    }
    case Kind::loginRefused:
      throw VeltoError::authenticationFailed();
    case Kind::noShare:
      throw VeltoError::notFound(share);
    case Kind::failed:
      throw VeltoError::connectionFailed(outcome.text + " (" + std::to_string(outcome.code) + ")");
  }
  if (!smb::awaitReachable(mountPoint)) {
    if (mine) {
      smb::unmount(*url);
      use->madeHere = false;
    }
    throw VeltoError::server(mine ? "The share didn't mount."
                                  : "The share is mounted, but its location couldn't be found.");
  }
  ++use->users;
  {
    std::lock_guard lock(mutex_);
    mountPoint_ = mountPoint;
    didMount_ = mine;
    connected_ = true;
    url_ = *url;
    use_ = use;
  }
  std::string start = "/";
  for (size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) start += "/";
    start += parts[i];
  }
  return start;
}

void SMBClient::disconnect() noexcept {
  std::shared_ptr<smb::MountUse> use;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) return;
    connected_ = false;
    didMount_ = false;
    use = std::move(use_);
    url = url_;
  }
  std::lock_guard hold(use->busy);
  if (--use->users == 0 && use->madeHere) {
    smb::unmount(url);
    use->madeHere = false;
  }
}

std::string SMBClient::localPath(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // Before connecting or after disconnecting the mapped path would name a
  // folder of the local disk: fail without touching it.
  if (!connected_) throw VeltoError::connectionFailed("The share isn't mounted.");
  return mountPoint_ + RemotePath::normalize(path);
}

std::vector<FileItem> SMBClient::list(const std::string& path, std::stop_token) {
  std::string folder = RemotePath::normalize(path);
  std::string local = localPath(folder);
  auto items = mapErrors(mountPoint(), [&] { return LocalFileSystem::listFolder(local); });
  std::vector<FileItem> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (!isAcceptableListingName(item.name)) continue;
    item.path = RemotePath::join(folder, item.name);
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<FileItem> SMBClient::item(const std::string& path, std::stop_token) {
  std::string item = RemotePath::normalize(path);
  std::string local = localPath(item);
  auto found = mapErrors(mountPoint(), [&] { return LocalFileSystem::itemAt(local); });
  if (found) found->path = item;
  return found;
}

void SMBClient::createDirectory(const std::string& path, std::stop_token stop) {
  std::string local = localPath(path);
  mapErrors(mountPoint(), [&] { local_.createDirectory(local, stop); });
}

void SMBClient::deleteItem(const std::string& path, bool, std::stop_token) {
  // The share's root is the mount point itself: removing it "with its
  // contents" would empty the whole share and then fail.
  std::string local = localPath(path);
  if (RemotePath::normalize(path) == "/") throw VeltoError::permissionDenied("that item");
  mapErrors(mountPoint(), [&] { removeTree(local); });
}

void SMBClient::rename(const std::string& from, const std::string& to, std::stop_token stop) {
  std::string source = localPath(from);
  std::string target = localPath(to);
  mapErrors(mountPoint(), [&] { local_.rename(source, target, stop); });
}

void SMBClient::download(const std::string& path, const std::filesystem::path& destination,
                         const ProgressObserver& progress, std::stop_token stop) {
  std::string local = localPath(path);
  mapErrors(mountPoint(), [&] { LocalFileSystem::copyFile(local, destination, progress, stop); });
}

void SMBClient::download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                         const ProgressObserver& progress, std::stop_token stop) {
  if (offset < 1) return download(path, destination, progress, stop);
  std::string local = localPath(path);
  mapErrors(mountPoint(), [&] { LocalFileSystem::appendFile(local, destination, offset, progress, stop); });
}

void SMBClient::upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
                       std::stop_token stop) {
  std::string local = localPath(path);
  mapErrors(mountPoint(), [&] { LocalFileSystem::copyFileThroughPart(source, local, progress, stop); });
}

}  // namespace velto
