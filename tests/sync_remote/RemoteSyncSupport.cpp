#include "RemoteSyncSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "TestSupport.h"
#include "clients/sftp/SFTPFileClient.h"
#include "model/ConnectionProfile.h"

namespace velto::test {

namespace fs = std::filesystem;

namespace {

std::string keyTextOf(const std::string& pubFile) {
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  if (blob.empty()) throw std::runtime_error("no key in " + pubFile);
  return algorithm + " " + blob;
}

void giveToServerUser(const fs::path& path) {
  passwd* pw = ::getpwnam(requireEnv("VELTO_SFTP_USER").c_str());
  if (!pw || ::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to the SFTP user");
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

ServerFolder::ServerFolder(const SFTPServer& server, const std::string& label)
    : path_(server.root + "/" + uniqueName(label)) {
  makeFolder(path_, true);
}

ServerFolder::~ServerFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void makeFolder(const fs::path& folder, bool forServer) {
  if (fs::exists(folder)) return;
  makeFolder(folder.parent_path(), forServer);
  fs::create_directory(folder);
  if (forServer) giveToServerUser(folder);
}

void putFile(const fs::path& file, const std::string& bytes, int ageSeconds, bool forServer) {
  makeFolder(file.parent_path(), forServer);
  writeFile(file, bytes);
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
  if (forServer) giveToServerUser(file);
}

std::vector<std::string> partialFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().ends_with(".veltopart")) out.push_back(entry.path().string());
  return out;
}

}  // namespace velto::test
