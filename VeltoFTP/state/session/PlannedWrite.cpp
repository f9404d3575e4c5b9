#include "state/session/PlannedWrite.h"

#include <algorithm>
#include <cctype>

#include "model/RemotePath.h"
#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"

namespace velto {

namespace {

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

const char* protocolKey(ProtocolType type) {
  switch (type) {
    case ProtocolType::ftp:
      return "ftp";
    case ProtocolType::ftps:
      return "ftps";
    case ProtocolType::sftp:
      return "sftp";
    case ProtocolType::webdav:
      return "webdav";
    case ProtocolType::webdavs:
      return "webdavs";
    case ProtocolType::smb:
      return "smb";
  }
  return "?";
}

}  // namespace

WriteFolder WriteFolder::of(const FilePane& pane, const std::string& folder) {
  const std::string path = RemotePath::normalize(folder);
  if (!pane.isRemote()) return WriteFolder{"local", path, false};
  auto owner = pane.owner();
  if (!owner) return WriteFolder{"pane " + pane.id().text(), path, false};
  const ConnectionProfile& profile = owner->profile();
  // Host names ignore case; the user name is the server's to judge.
  std::string place = std::string(protocolKey(profile.protocolType)) + "://" +
                      (profile.anonymous ? std::string("(anonymous)") : profile.username) + "@" +
                      lowerAscii(profile.host) + ":" + std::to_string(profile.port);
  if (profile.protocolType != ProtocolType::smb) return WriteFolder{std::move(place), path, false};
  // An SMB client's paths start inside the share that the profile's path
  // names first; the share ignores case in its names, as in its own name.
  auto parts = RemotePath::components(profile.path);
  place += "/" + FolderNames::folded(parts.empty() ? std::string() : parts.front());
  return WriteFolder{std::move(place), FolderNames::folded(path), true};
}

}  // namespace velto
