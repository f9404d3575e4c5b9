#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ForwardingClient.h"
#include "TestSupport.h"
#include "clients/sftp/SFTPFileClient.h"
#include "model/ConnectionProfile.h"

namespace velto::test {

// The two test sshd servers (same data and user, different host keys).
struct SFTPServers {
  std::string host;
  int port = 0;
  int otherKeysPort = 0;
  std::string user;
  std::string password;
  std::string root;            // data root as seen on this machine (the server's own paths)
  std::string ed25519PubFile;  // host keys of the first server
  std::string rsaPubFile;
  std::string otherEd25519PubFile;  // host key of the second server
  std::string log;

  static SFTPServers fromEnvironment();
  ConnectionProfile profile(int port, std::optional<std::string> trustedKey, std::string path = {}) const;
  // A profile for the first server that trusts its key.
  ConnectionProfile trustedProfile(std::string path = {}) const;
};

// The key text of an OpenSSH .pub file: its first two fields.
std::string keyTextOf(const std::string& pubFile);
// stdout of a shell command.
std::string commandOutput(const std::string& command);

// A uniquely named folder in the server's data root, owned by the SFTP user,
// removed with its contents at the end.
class RemoteFolder {
 public:
  RemoteFolder(const SFTPServers& servers, const std::string& label);
  ~RemoteFolder();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Hands ownership of a path made as root to the SFTP user.
void giveToServerUser(const std::string& path);

// Kills the server processes of every SFTP session this test process has
// open to `port`, and waits until they are gone. Returns how many it killed.
int killOwnSessions(int port);
// Waits until this process holds no connection to `port` any more (a client
// noticed its connection was dropped and let go of it).
bool waitUntilNoConnectionTo(int port, std::chrono::milliseconds limit);

// A client of the first server that trusts its key, with a folder of its own
// on the server and one on this machine.
class SFTPFolderTest : public ::testing::Test {
 protected:
  SFTPServers servers = SFTPServers::fromEnvironment();
  RemoteFolder folder{servers, "sftp"};
  ScratchDir local{"sftp-local"};
  SFTPFileClient client{servers.trustedProfile(), servers.password};

  // A file in the server's data root, written directly on disk.
  std::string remoteFile(const std::string& name, const std::string& bytes) {
    std::string path = folder / name;
    writeFile(path, bytes);
    giveToServerUser(path);
    return path;
  }
};

// The SFTP client as the engine sees it, except that the run is cancelled once a transfer has reported
// `threshold` bytes: a cut at a known point, whatever the machine's speed.
class CancelAfter final : public ForwardingClient {
 public:
  CancelAfter(std::shared_ptr<FileSystemClient> inner, int64_t threshold, std::stop_source& stop)
      : ForwardingClient(std::move(inner)), threshold_(threshold), stop_(stop) {}
  void download(const std::string& p, const std::filesystem::path& d, const ProgressObserver& o,
                std::stop_token t = {}) override {
    download(p, d, 0, o, t);
  }
  void upload(const std::filesystem::path& s, const std::string& p, const ProgressObserver& o,
              std::stop_token t = {}) override {
    upload(s, p, 0, o, t);
  }
  void download(const std::string& p, const std::filesystem::path& d, int64_t offset, const ProgressObserver& o,
                std::stop_token t = {}) override {
    inner_->download(p, d, offset, watch(o), t);
  }
  void upload(const std::filesystem::path& s, const std::string& p, int64_t offset, const ProgressObserver& o,
              std::stop_token t = {}) override {
    inner_->upload(s, p, offset, watch(o), t);
  }

 private:
  ProgressObserver watch(const ProgressObserver& o) {
    return [this, o](int64_t bytes) {
      report(o, bytes);
      if (bytes >= threshold_) stop_.request_stop();
    };
  }
  int64_t threshold_;
  std::stop_source& stop_;
};

}  // namespace velto::test
