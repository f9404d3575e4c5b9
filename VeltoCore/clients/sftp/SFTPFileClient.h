#pragma once
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

namespace velto {

class SFTPConnection;

// The client for SFTP servers: password login over SSH after the host key
// matched the profile's trusted key, every operation on one shared SFTP
// channel, pipelined and resumable transfers. Operations of several callers
// run on the channel at the same time.
class SFTPFileClient final : public FileSystemClient {
 public:
  // Read requests of 32 KiB, 16 of them in flight per download batch; uploads
  // write 16 chunks of 32 KiB per batch.
  static constexpr uint32_t chunkLength = 32768;
  static constexpr int requestsPerBatch = 16;
  static constexpr std::chrono::milliseconds defaultConnectTimeout{20000};

  // How long the client waits on a server: for a connection to open, for
  // any reply while requests are waiting (then "The connection timed out."
  // and the next operation opens a new connection), and how long an idle
  // connection stays quiet before an SSH keepalive checks it.
  struct Limits {
    std::chrono::milliseconds connect = defaultConnectTimeout;
    std::chrono::milliseconds reply{60000};
    std::chrono::milliseconds keepalive{15000};
  };

  SFTPFileClient(ConnectionProfile profile, std::string password);
  // The limits can be shortened (tests of servers that stop answering).
  SFTPFileClient(ConnectionProfile profile, std::string password, std::chrono::milliseconds connectTimeout);
  SFTPFileClient(ConnectionProfile profile, std::string password, Limits limits);
  ~SFTPFileClient() override;

  const ConnectionProfile& profile() const { return profile_; }

  bool supportsConcurrentOperations() const override { return true; }
  std::string connect(std::stop_token stop = {}) override;
  void disconnect() noexcept override;
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override;
  void createDirectory(const std::string& path, std::stop_token stop = {}) override;
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override;
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  bool resumesDownloads() const override { return true; }
  bool resumesUploads() const override { return true; }
  bool uploadsAppendOnly() const override { return false; }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop = {}) override;
  bool replace(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  bool setPermissions(const std::string& path, uint32_t mode, std::stop_token stop = {}) override;
  std::optional<std::string> linkTarget(const std::string& path, std::stop_token stop = {}) override;
  bool renamesOverFiles(std::stop_token stop = {}) override;
  // LSTAT: a file as READDIR gives it; a link is looked up in its folder's
  // listing, which says what it leads to.
  std::optional<FileItem> item(const std::string& path, std::stop_token stop = {}) override;
  // LSTAT, and the folder's long listing for the link count.
  std::optional<ItemFacts> facts(const std::string& path, std::stop_token stop = {}) override;
  bool setOwnership(const std::string& path, const ItemFacts& like, std::stop_token stop = {}) override;
  bool setModified(const std::string& path, int64_t unixSeconds, std::stop_token stop = {}) override;

  // Translates a failure into the VeltoError the user sees where one applies
  // (refused login, status replies, unreachable server); `subject` names the
  // item of notFound and permissionDenied. Everything else, cancellation and
  // VeltoError included, comes back unchanged.
  static std::exception_ptr mapError(std::exception_ptr error, const std::string& subject);

  // Whether a REALPATH answer, with the permissions its LSTAT gave, is the
  // end of a link that a file can be put in place of: an absolute path with
  // no empty, "." or ".." component, naming a regular file.
  static bool isUsableLinkEnd(std::string_view resolved, std::optional<uint32_t> permissions);

 private:
  std::shared_ptr<SFTPConnection> openConnection(const std::stop_token& stop);
  // The current channel when it is still active, else a new connection.
  std::shared_ptr<SFTPConnection> channel(const std::stop_token& stop);

  const ConnectionProfile profile_;
  const std::string password_;
  const Limits limits_;

  std::mutex openMutex_;  // one connection attempt at a time, shared by the callers that need it
  std::mutex stateMutex_;
  std::shared_ptr<SFTPConnection> connection_;
};

}  // namespace velto
