#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "clients/LocalFileSystem.h"

namespace velto::test {

// A folder on this disk served through a client that is not a
// LocalFileSystem, so the engines treat it as a server (downloads into
// partial files, hashing through scratch copies). Hooks let a test change
// listings or fail downloads; set them before a run, the run only reads them.
class ServerDisk final : public FileSystemClient {
 public:
  using ListHook = std::function<void(const std::string& path, std::vector<FileItem>& items)>;
  // Runs before a download's bytes move; may write into the destination and throw.
  using DownloadHook = std::function<void(const std::string& path, const std::filesystem::path& destination)>;

  ListHook onList;
  DownloadHook onDownload;
  bool resumes = true;
  std::atomic<int> lists{0};
  std::atomic<int> downloads{0};
  std::atomic<int> uploads{0};

  bool supportsConcurrentOperations() const override { return true; }
  std::string connect(std::stop_token) override { return "/"; }
  void disconnect() noexcept override {}
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override {
    ++lists;
    auto items = disk_.list(path, stop);
    if (onList) onList(path, items);
    return items;
  }
  void createDirectory(const std::string& path, std::stop_token stop = {}) override {
    disk_.createDirectory(path, stop);
  }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override {
    disk_.deleteItem(path, isDirectory, stop);
  }
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override {
    disk_.rename(from, to, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override {
    download(path, destination, 0, progress, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override {
    ++downloads;
    if (onDownload) onDownload(path, destination);
    disk_.download(path, destination, offset, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override {
    ++uploads;
    disk_.upload(source, path, progress, stop);
  }
  bool resumesDownloads() const override { return resumes; }

 private:
  LocalFileSystem disk_{"/"};
};

}  // namespace velto::test
