#pragma once
#include <memory>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"

namespace velto {

class FTPSession;

// The client for FTP and FTPS servers, on libcurl's easy interface. Every
// request of one client runs on that client's own worker thread with one
// reused easy handle, so one client uses one control connection at a time.
class FTPClient final : public FileSystemClient {
 public:
  // The port on which an FTPS server speaks TLS from the first byte.
  static constexpr int64_t implicitTLSPort = 990;

  FTPClient(ConnectionProfile profile, std::string password);
  // `implicitPort` stands in for 990 as the port that means implicit TLS.
  FTPClient(ConnectionProfile profile, std::string password, int64_t implicitPort);
  ~FTPClient() override;
  FTPClient(const FTPClient&) = delete;
  FTPClient& operator=(const FTPClient&) = delete;

  bool supportsConcurrentOperations() const override { return false; }
  bool resumesDownloads() const override { return true; }
  bool resumesUploads() const override { return true; }
  bool uploadsAppendOnly() const override { return true; }

  std::string connect(std::stop_token stop = {}) override;
  void disconnect() noexcept override;
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override;
  void createDirectory(const std::string& path, std::stop_token stop = {}) override;
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override;
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop = {}) override;
  bool replace(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  bool setPermissions(const std::string& path, uint32_t mode, std::stop_token stop = {}) override;
  // Follows the links that long listings ("LIST -a") show with their targets.
  // A target with a ".." step is not followed: the server resolves it from
  // the folder's real place, which a path through a linked folder doesn't tell.
  std::optional<std::string> linkTarget(const std::string& path, std::stop_token stop = {}) override;
  // RNTO onto an existing name replaces it on most servers; one that refuses
  // says so when it is asked.
  bool renamesOverFiles(std::stop_token /*stop*/ = {}) override { return true; }
  // MFMT.
  bool setModified(const std::string& path, int64_t unixSeconds, std::stop_token stop = {}) override;
  // From the folder's Unix long listing ("LIST -a"), which shows links,
  // owners, groups and link counts where a machine listing may hide them.
  std::optional<ItemFacts> facts(const std::string& path, std::stop_token stop = {}) override;
  // MLST where the server lists by MLSD; else the folder's listing.
  std::optional<FileItem> item(const std::string& path, std::stop_token stop = {}) override;

  const ConnectionProfile& profile() const;
  // Scheme, host and port, e.g. "ftp://[::1]:21".
  std::string baseURL() const;
  // The URL of a remote path, started from the server's root ("/%2F").
  std::string url(const std::string& path, bool isDirectory) const;

 private:
  // Whether the folder of `path` lists it as a file.
  bool listedAsFile(const std::string& path, std::stop_token stop);
  // Sizes, dates and kinds of the listed links by what they lead to.
  void describeLinkTargets(std::vector<FileItem>& items, const std::stop_token& stop);

  std::unique_ptr<FTPSession> session_;
};

}  // namespace velto
