#pragma once
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "clients/FileSystemClient.h"
#include "clients/factory/ClientFactory.h"
#include "model/ConnectionProfile.h"
#include "state/session/FilePane.h"

namespace velto::test {

// Hands a tree made as root to the owner a server runs as ("user:group", or "user" for the user's own
// group).
inline void giveTo(const std::string& owner, const std::filesystem::path& root) {
  const size_t colon = owner.find(':');
  std::string user = owner.substr(0, colon);
  const passwd* u = ::getpwnam(user.c_str());
  ASSERT_TRUE(u) << owner;
  gid_t gid = u->pw_gid;
  if (colon != std::string::npos) {
    const group* g = ::getgrnam(owner.substr(colon + 1).c_str());
    ASSERT_TRUE(g) << owner;
    gid = g->gr_gid;
  }
  auto give = [&](const std::filesystem::path& p) { ASSERT_EQ(::lchown(p.c_str(), u->pw_uid, gid), 0) << p; };
  give(root);
  if (std::filesystem::is_directory(root))
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) give(entry.path());
}

// The key a profile trusts for the server whose public key file this is ("algorithm blob").
inline std::string hostKeyText(const std::string& pubFile) {
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

// The sshd of the test scripts: concurrent operations, paths as on this machine.
struct SftpServer {
  int port = requirePort("VELTO_SFTP_PORT");
  std::string user = requireEnv("VELTO_SFTP_USER");
  std::string password = requireEnv("VELTO_SFTP_PASSWORD");
  std::filesystem::path root = requireEnv("VELTO_SFTP_ROOT");
  std::string owner = requireEnv("VELTO_SFTP_OWNER");
  std::string hostKeyFile = requireEnv("VELTO_SFTP_HOSTKEY_PUB");

  ConnectionProfile profile(std::string name = "sftp", std::string localFolder = {}) const {
    ConnectionProfile p(std::move(name), ProtocolType::sftp, "127.0.0.1", port, user, false, "",
                        std::move(localFolder));
    p.trustedHostKey = hostKeyText(hostKeyFile);
    return p;
  }
};

// pure-ftpd of the test scripts: one operation at a time per client, chrooted
// to `root`.
struct FtpServer {
  int port = requirePort("VELTO_FTP_MLSD_PORT");
  std::string user = requireEnv("VELTO_FTP_USER");
  std::string password = requireEnv("VELTO_FTP_PASSWORD");
  std::filesystem::path root = requireEnv("VELTO_FTP_MLSD_ROOT");
  std::string owner = requireEnv("VELTO_FTP_MLSD_OWNER");
  std::filesystem::path log = requireEnv("VELTO_FTP_MLSD_LOG");

  ConnectionProfile profile(int throughPort, std::string name = "ftp") const {
    return ConnectionProfile(std::move(name), ProtocolType::ftp, "127.0.0.1", throughPort, user, false, "", "");
  }

  // The log lines that hold both texts.
  std::vector<std::string> logLines(const std::string& mark, const std::string& text) const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.find(mark) != std::string::npos && line.find(text) != std::string::npos) lines.push_back(line);
    return lines;
  }
};

// A connected client of the profile (connect on the test's thread).
inline std::shared_ptr<FileSystemClient> connected(const ConnectionProfile& profile, const std::string& password,
                                                   std::string* start = nullptr) {
  auto client = ClientFactory::make(profile, password);
  std::string path = client->connect();
  if (start) *start = path;
  return client;
}

// A uniquely named folder on a server's disk, given to the server's user,
// removed at the end.
class ServerFolder {
 public:
  ServerFolder(const std::filesystem::path& root, std::string owner, const std::string& label)
      : path_(root / uniqueName(label)), owner_(std::move(owner)) {
    std::filesystem::create_directories(path_);
  }
  ~ServerFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes files ("a/b.txt") and folders ("a/c/"), then hands all to the server's user.
  void add(std::initializer_list<std::string> entries) const {
    for (const auto& entry : entries) {
      auto target = path_ / entry;
      if (entry.ends_with("/")) {
        std::filesystem::create_directories(target);
      } else {
        std::filesystem::create_directories(target.parent_path());
        writeFile(target, entry);
      }
    }
    giveTo(owner_, path_);
  }

 private:
  std::filesystem::path path_;
  std::string owner_;
};

// The pane shows a finished listing of the folder it names (every folder the
// tests visit holds something).
inline bool showsListingOf(const FilePane& pane) {
  if (pane.isLoading() || pane.items().empty()) return false;
  std::string prefix = pane.path().ends_with("/") ? pane.path() : pane.path() + "/";
  return std::all_of(pane.items().begin(), pane.items().end(),
                     [&](const FileItem& item) { return item.path.starts_with(prefix); });
}

// The pane's listing of its folder has come, or failed (a pane starts with no
// listing and not loading: a check of isLoading() alone can pass too early).
inline bool settled(const FilePane& pane) {
  return !pane.isLoading() && (pane.listedPath() == pane.path() || pane.error());
}

inline std::vector<std::string> namesOf(const std::vector<FileItem>& items) {
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

}  // namespace velto::test
