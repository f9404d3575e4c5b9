#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ForwardingClient.h"
#include "ServerSessions.h"
#include "clients/FileSystemClient.h"

namespace velto::test {

// Who owns what a test makes in a server's data root: the environment
// variable holding "user:group" (VELTO_SFTP_OWNER, VELTO_FTP_MLSD_OWNER), or
// nullptr for the local disk.
using Owner = const char*;
constexpr Owner sftpOwner = "VELTO_SFTP_OWNER";
constexpr Owner ftpOwner = "VELTO_FTP_MLSD_OWNER";

// The SFTP test server: its address and login from the servers script's
// environment, and its data root as seen on this machine (the server's own
// paths, so a test can change server files behind the client's back).
struct SFTPServer {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string root;
  std::string hostKey;  // "algorithm base64" of the trusted host key

  static SFTPServer fromEnvironment();
  // A connected client that trusts the server's key.
  std::shared_ptr<FileSystemClient> connectedClient() const;
};

// A uniquely named folder in a server's data root, removed with its contents
// at the end. `path()` is the path on this machine.
class ServerFolder {
 public:
  ServerFolder(const std::string& dataRoot, const std::string& label, Owner owner);
  const std::string& name() const { return name_; }
  ~ServerFolder();
  ServerFolder(const ServerFolder&) = delete;
  ServerFolder& operator=(const ServerFolder&) = delete;
  const std::string& path() const { return path_; }
  std::filesystem::path operator/(const std::string& relative) const { return std::filesystem::path(path_) / relative; }

 private:
  std::string name_;
  std::string path_;
};

// Writes a file (and its missing folders) and dates it `ageSeconds` before now.
void putFile(const std::filesystem::path& file, const std::string& bytes, int ageSeconds, Owner owner = nullptr);
void makeFolder(const std::filesystem::path& folder, Owner owner = nullptr);

// Hidden partial files (".veltopart") anywhere below the folder.
std::vector<std::string> partialFiles(const std::filesystem::path& root);

// Passes every call on to a real client, counting listings and downloads and
// letting a test watch download progress.
class ObservedClient final : public ForwardingClient {
 public:
  explicit ObservedClient(std::shared_ptr<FileSystemClient> inner) : ForwardingClient(std::move(inner)) {}

  // Called with each progress value of a download; runs on the client's thread.
  std::function<void(const std::string& path, int64_t bytes)> onDownloadProgress;
  // Runs when a download starts, before any byte moves.
  std::function<void(const std::string& path)> onDownloadStart;
  // Called with each progress value of an upload (the path it is sent to).
  std::function<void(const std::string& path, int64_t bytes)> onUploadProgress;
  std::atomic<int> lists{0};
  std::atomic<int> downloads{0};
  std::atomic<int> uploads{0};

  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override {
    ++lists;
    return inner_->list(path, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override {
    started(path);
    inner_->download(path, destination, observed(path, progress), stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override {
    started(path);
    inner_->download(path, destination, offset, observed(path, progress), stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override {
    ++uploads;
    inner_->upload(source, path, observedUpload(path, progress), stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop = {}) override {
    ++uploads;
    inner_->upload(source, path, offset, observedUpload(path, progress), stop);
  }

 private:
  void started(const std::string& path) {
    ++downloads;
    if (onDownloadStart) onDownloadStart(path);
  }
  ProgressObserver observed(const std::string& path, const ProgressObserver& progress) {
    if (!onDownloadProgress) return progress;
    return [this, path, progress](int64_t bytes) {
      onDownloadProgress(path, bytes);
      report(progress, bytes);
    };
  }
  ProgressObserver observedUpload(const std::string& path, const ProgressObserver& progress) {
    if (!onUploadProgress) return progress;
    return [this, path, progress](int64_t bytes) {
      onUploadProgress(path, bytes);
      report(progress, bytes);
    };
  }
};

}  // namespace velto::test
