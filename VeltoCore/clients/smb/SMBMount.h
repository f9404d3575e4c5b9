#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace velto::smb {

// The desktop's network mounter (GVfs, reached through GIO) as the SMB client
// needs it. Every call is blocking and runs its GIO work on a private main
// context of the calling thread, so no application main loop is needed.

// The URL of a share: smb://host[:port]/share, the port only when it is not
// 445. None when the host, port and share don't form one (also when the host
// text would add a user, a path or a query to the URL).
std::optional<std::string> mountURL(const std::string& host, int64_t port, const std::string& share);

// Whether a mount whose root is `rootURI` is exactly that share on that
// server: same host and port, same share, letter case aside.
bool isMountOf(const std::string& rootURI, const std::string& host, int64_t port, const std::string& share);

struct MountOutcome {
  enum class Kind { mounted, alreadyMounted, loginRefused, noShare, failed };
  Kind kind = Kind::failed;
  // mounted: the local folder of the share (empty when the mounter offers none).
  std::string mountPoint;
  // failed: the system's text and its code.
  std::string text;
  int code = 0;
};

// Mounts the URL with no user interaction. The login is answered once with
// these credentials and never saved; a second request counts as a refused login.
MountOutcome mount(const std::string& url, const std::string& user, const std::string& password);

// The local folder of an existing mount of exactly that share, if any.
std::optional<std::string> existingMountPoint(const std::string& url, const std::string& host, int64_t port,
                                              const std::string& share);

// Waits until the mounted folder answers. Right after a share is mounted again
// GVfs's FUSE daemon can fail on it for a moment (with EIO) while it drops what
// it knew of the previous mount. False when it still fails after a while.
bool awaitReachable(const std::string& mountPoint);

// Unmounts the share without force; failures are ignored.
void unmount(const std::string& url) noexcept;

}  // namespace velto::smb
