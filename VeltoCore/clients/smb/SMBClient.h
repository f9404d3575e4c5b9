#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "clients/FileSystemClient.h"
#include "clients/LocalFileSystem.h"
#include "model/ConnectionProfile.h"

namespace velto {

namespace smb {
struct MountUse;
}

// The client for an SMB share. It speaks no SMB itself: connect() has the
// desktop's network mounter mount the share, and every other operation is a
// local file operation on the mounted folder, done with the local client's
// code. Remote paths are paths inside the share, whose root is "/".
//
// It counts as a server for the engines: it is not a LocalFileSystem.
class SMBClient final : public FileSystemClient {
 public:
  SMBClient(ConnectionProfile profile, std::string password);
  // Releases the mount like disconnect() when the owner forgot to.
  ~SMBClient() override;
  SMBClient(const SMBClient&) = delete;
  SMBClient& operator=(const SMBClient&) = delete;

  bool supportsConcurrentOperations() const override { return true; }
  // An upload goes through a part file on the share renamed over the target.
  bool uploadsReplaceWhole() const override { return true; }
  // Mounts the share named by the first component of the profile's path (or
  // adopts an existing mount of exactly that share) and returns "/" followed
  // by the remaining components.
  std::string connect(std::stop_token stop = {}) override;
  // Unmounts the share when a client of this program mounted it and no other
  // client of this program still uses it; an adopted mount stays mounted.
  void disconnect() noexcept override;
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override;
  std::optional<FileItem> item(const std::string& path, std::stop_token stop = {}) override;
  void createDirectory(const std::string& path, std::stop_token stop = {}) override;
  // Deletes at once, a folder with everything inside it; nothing goes to the Trash.
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override;
  // Never replaces an existing item.
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override;
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override;
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override;
  bool resumesDownloads() const override { return true; }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override;
  using FileSystemClient::upload;

  const ConnectionProfile& profile() const { return profile_; }
  // The local folder of the mounted share; empty before the first connect.
  std::string mountPoint() const;
  // True while this client holds a mount that its own connect made.
  bool didMount() const;

 private:
  // The local path of a remote path; fails unless the share is mounted.
  std::string localPath(const std::string& path) const;

  ConnectionProfile profile_;
  std::string password_;
  LocalFileSystem local_;
  mutable std::mutex mutex_;
  std::string mountPoint_;
  bool didMount_ = false;
  bool connected_ = false;
  std::string url_;
  std::shared_ptr<smb::MountUse> use_;
};

}  // namespace velto
