// Server files are hashed through scratch copies in the private folder under
// the cache home, on disk: a small RAM-backed runtime folder does not limit
// them, a full scratch disk is reported about the server file, and a folder
// that is not the user's own is never written to.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "clients/TemporaryFolder.h"
#include "clients/factory/ClientFactory.h"
#include "engines/compare/FolderComparer.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one scope.
class EnvSetting {
 public:
  EnvSetting(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string because the setenv call below may invalidate the
    // pointer that getenv returned. A variable that was not set leaves saved_ empty, so the
    // destructor unsets it again instead of leaving it as an empty string.
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvSetting() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed here
  // do.
  const char* name_;
  std::optional<std::string> saved_;
};

std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", so the 32 bytes of a SHA-256
  // digest become 64 characters.
  for (unsigned i = 0; i < length; ++i) text += {hex[digest[i] >> 4], hex[digest[i] & 0xF]};
  return text;
}

std::string keyTextOf(const std::string& pubFile) {
  // A public key line may end in a comment. Reading just the first two fields drops it, so
  // "ssh-ed25519 AAAA me" gives "ssh-ed25519 AAAA".
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

std::vector<fs::path> filesBelow(const fs::path& root) {
  std::vector<fs::path> out;
  // A root that cannot be opened, such as a folder that was never made, gives an empty list
  // instead of an exception.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

// Apart from name and type, the fields hold names of environment variables, not their values;
// connect and ServerFile look them up when a test runs.
struct Server {
  const char* name;
  ProtocolType type;
  const char* port;
  const char* user;
  const char* password;
  const char* root;
  const char* owner;
};

// The SFTP entry has to stay first, because the last test picks it as servers[0].
const Server servers[] = {
    {"sftp", ProtocolType::sftp, "VELTO_SFTP_PORT", "VELTO_SFTP_USER", "VELTO_SFTP_PASSWORD", "VELTO_SFTP_ROOT",
     "VELTO_SFTP_OWNER"},
    {"ftp", ProtocolType::ftp, "VELTO_FTP_MLSD_PORT", "VELTO_FTP_USER", "VELTO_FTP_PASSWORD", "VELTO_FTP_MLSD_ROOT",
     "VELTO_FTP_MLSD_OWNER"},
    {"webdav", ProtocolType::webdav, "VELTO_DAV_PORT", "VELTO_DAV_USER", "VELTO_DAV_PASSWORD", "VELTO_DAV_ROOT",
     "VELTO_DAV_OWNER"},
};

std::shared_ptr<FileSystemClient> connect(const Server& s) {
  ConnectionProfile profile("scratch test", s.type, requireEnv("VELTO_HOST"), requirePort(s.port), requireEnv(s.user),
                            false, "", "");
  if (s.type == ProtocolType::sftp) profile.trustedHostKey = keyTextOf(requireEnv("VELTO_SFTP_HOSTKEY_PUB"));
  auto client = ClientFactory::make(profile, requireEnv(s.password));
  client->connect();
  return client;
}

// A file in the server's data root, owned by the server's user, and the path
// the client knows it by (SFTP sessions see the machine's paths).
struct ServerFile {
  fs::path disk;
  std::string remote;
  ServerFile(const Server& s, const std::string& bytes) {
    auto name = uniqueName("big") + ".bin";
    disk = fs::path(requireEnv(s.root)) / name;
    // The file is written by the test's own user and then handed to the server's user, so the test
    // needs the right to change owners.
    writeFile(disk, bytes);
    std::string owner = requireEnv(s.owner);
    std::string command = "chown " + owner + " '" + disk.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
    remote = s.type == ProtocolType::sftp ? disk.string() : "/" + name;
  }
  ~ServerFile() { ::unlink(disk.c_str()); }
};

}  // namespace

TEST(ScratchSpace, ServerFilesLargerThanTheRuntimeFolderAreHashedOnDisk) {
  SmallDisk runtime("runtime");
  const std::string bytes = randomBytes(3 * 1024 * 1024 + 17, 5);
  // Were the runtime disk able to hold the file, the test could pass without proving where the
  // scratch copy went, so it stops here.
  ASSERT_GT(static_cast<int64_t>(bytes.size()), runtime.freeBytes());
  // The RAM-backed runtime folder is too small for the file; the cache home is not.
  ScratchDir cache{"cache"};
  // Both settings are declared after the folders they point to. They are destroyed first, so the
  // variables are restored before the folders go.
  EnvSetting run("XDG_RUNTIME_DIR", runtime.path().string());
  EnvSetting home("XDG_CACHE_HOME", cache.path().string());
  for (const auto& s : servers) {
    SCOPED_TRACE(s.name);
    ServerFile file(s, bytes);
    auto client = connect(s);
    EXPECT_EQ(FolderComparer::hash(file.remote, *client), sha256(bytes));
    EXPECT_TRUE(filesBelow(cache / "VeltoFTP/tmp").empty());
    EXPECT_TRUE(filesBelow(runtime.path()).empty());
    client->disconnect();
  }
}

TEST(ScratchSpace, AFullScratchDiskIsReportedAboutTheServerFile) {
  SmallDisk disk("cache");
  const std::string bytes = randomBytes(3 * 1024 * 1024, 6);
  EnvSetting home("XDG_CACHE_HOME", disk.path().string());
  for (const auto& s : servers) {
    SCOPED_TRACE(s.name);
    ServerFile file(s, bytes);
    auto client = connect(s);
    try {
      FolderComparer::hash(file.remote, *client);
      // This is reached only when hash returns normally. The failure does not end the test, so the
      // client is still disconnected and the remaining servers are still tried.
      ADD_FAILURE() << "the scratch disk holds only 2 MiB";
    } catch (const FileError& error) {
      EXPECT_EQ(error.errnoValue(), ENOSPC);
      EXPECT_EQ(error.path(), fs::path(file.remote));
      EXPECT_EQ(describeError(error), "“" + file.disk.filename().string() + "”: " + std::strerror(ENOSPC));
    }
    // The scratch copy went with the failure.
    EXPECT_TRUE(filesBelow(disk.path()).empty());
    client->disconnect();
  }
}

TEST(ScratchSpace, AFolderThatIsNotTheUsersOwnIsNeverWritten) {
  const Server& s = servers[0];
  ServerFile file(s, "secret bytes");
  auto client = connect(s);
  ScratchDir elsewhere{"elsewhere"};

  ScratchDir linked{"linked-cache"};
  fs::create_directory(linked / "VeltoFTP");
  // The folder VeltoFTP is real and only its last part, tmp, is a link, so a check of the parent
  // folder alone would not notice it.
  fs::create_directory_symlink(elsewhere.path(), linked / "VeltoFTP/tmp");
  {
    EnvSetting home("XDG_CACHE_HOME", linked.path().string());
    EXPECT_THROW(FolderComparer::hash(file.remote, *client), FileError);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // By now the symlink half has run and its checks count; the skip leaves out the rest only.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  ScratchDir foreign{"foreign-cache"};
  fs::create_directories(foreign / "VeltoFTP/tmp");
  // Past the skip the test runs with user id 0, so any other id makes this someone else's folder.
  // Root could still write to it, so a refusal has to come from a check of the owner, not from the
  // file system.
  ASSERT_EQ(::chown((foreign / "VeltoFTP/tmp").c_str(), 65534, 65534), 0);
  {
    EnvSetting home("XDG_CACHE_HOME", foreign.path().string());
    try {
      FolderComparer::hash(file.remote, *client);
      ADD_FAILURE() << "another user's folder was used";
    } catch (const FileError& error) {
      // Here the error is about the scratch folder itself, unlike a full disk, which is reported
      // about the server file.
      EXPECT_EQ(error.path(), foreign / "VeltoFTP/tmp");
    }
  }
  EXPECT_TRUE(filesBelow(foreign.path()).empty());
}
