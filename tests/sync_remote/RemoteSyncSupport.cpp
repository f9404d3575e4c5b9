/*
 * Sets up the server side of the sync tests. Login data comes from environment variables and
 * becomes a connected SFTP client, while folders and files are created directly on this machine's
 * disk. Everything made for a server is handed to the account its owner variable names, folder by
 * folder, so the tree looks like the server's own. Without an owner the files stay with the test
 * process.
 */
#include "RemoteSyncSupport.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "TestSupport.h"
#include "clients/sftp/SFTPFileClient.h"
#include "model/ConnectionProfile.h"

namespace velto::test {

namespace fs = std::filesystem;

namespace {

// Reads the first two words of the key file and drops what follows them, such as a trailing
// comment.
std::string keyTextOf(const std::string& pubFile) {
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  if (blob.empty()) throw std::runtime_error("no key in " + pubFile);
  return algorithm + " " + blob;
}

// Takes the name of an environment variable, not an account. Without a colon, or with an unknown
// group, the user's primary group is used; an unknown user throws.
void giveTo(Owner owner, const fs::path& path) {
  if (!owner) return;
  std::string userAndGroup = requireEnv(owner);
  auto colon = userAndGroup.find(':');
  passwd* pw = ::getpwnam(userAndGroup.substr(0, colon).c_str());
  group* gr = colon == std::string::npos ? nullptr : ::getgrnam(userAndGroup.substr(colon + 1).c_str());
  if (!pw || ::lchown(path.c_str(), pw->pw_uid, gr ? gr->gr_gid : pw->pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to " + userAndGroup);
}

}  // namespace

SFTPServer SFTPServer::fromEnvironment() {
  SFTPServer s;
  s.host = requireEnv("VELTO_HOST");
  s.port = requirePort("VELTO_SFTP_PORT");
  s.user = requireEnv("VELTO_SFTP_USER");
  s.password = requireEnv("VELTO_SFTP_PASSWORD");
  s.root = requireEnv("VELTO_SFTP_ROOT");
  s.hostKey = keyTextOf(requireEnv("VELTO_SFTP_HOSTKEY_PUB"));
  return s;
}

std::shared_ptr<FileSystemClient> SFTPServer::connectedClient() const {
  ConnectionProfile profile("sync test", ProtocolType::sftp, host, port, user, false, "", "");
  profile.trustedHostKey = hostKey;
  auto client = std::make_shared<SFTPFileClient>(profile, password);
  client->connect();
  return client;
}

ServerFolder::ServerFolder(const std::string& dataRoot, const std::string& label, Owner owner)
    : name_(uniqueName(label)), path_(dataRoot + "/" + name_) {
  makeFolder(path_, owner);
}

ServerFolder::~ServerFolder() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Recursion stops at the first folder that exists, whose owner is left alone; only folders created
// here change hands.
void makeFolder(const fs::path& folder, Owner owner) {
  if (fs::exists(folder)) return;
  makeFolder(folder.parent_path(), owner);
  fs::create_directory(folder);
  giveTo(owner, folder);
}

void putFile(const fs::path& file, const std::string& bytes, int ageSeconds, Owner owner) {
  makeFolder(file.parent_path(), owner);
  writeFile(file, bytes);
  // Dated after the write, because writing sets the time to now.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  giveTo(owner, file);
}

std::vector<std::string> partialFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().ends_with(".veltopart")) out.push_back(entry.path().string());
  return out;
}

}  // namespace velto::test
