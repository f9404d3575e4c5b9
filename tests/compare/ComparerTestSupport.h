#pragma once
// A thin server stand-in over a disk folder for the comparer's logic tests:
// it is not a LocalFileSystem, so the comparer treats it as a server and
// downloads what it hashes. The real-server tests live in tests/compare_remote.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "clients/LocalFileSystem.h"

namespace velto::test {

class ServerView final : public FileSystemClient {
 public:
  ServerView() : disk_("/") {}

  // Failures to throw for one path.
  std::map<std::string, std::exception_ptr> listFailures;
  std::map<std::string, std::exception_ptr> downloadFailures;
  // Names whose listing entries carry no modification date.
  std::set<std::string> undated;
  // Lets a test change a listing before the comparer sees it.
  std::function<void(const std::string& folder, std::vector<FileItem>&)> listHook;
  std::function<void(const std::string& path)> downloadHook;

  std::vector<std::string> downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  void clearDownloads() {
    std::lock_guard lock(mutex_);
    downloads_.clear();
  }

  bool supportsConcurrentOperations() const override { return true; }
  std::string connect(std::stop_token) override { return "/"; }
  void disconnect() noexcept override {}
  std::vector<FileItem> list(const std::string& path, std::stop_token stop) override {
    if (auto it = listFailures.find(path); it != listFailures.end()) std::rethrow_exception(it->second);
    auto items = disk_.list(path, stop);
    for (auto& item : items)
      if (undated.contains(item.name)) item.modified.reset();
    if (listHook) listHook(path, items);
    return items;
  }
  void createDirectory(const std::string& path, std::stop_token stop) override { disk_.createDirectory(path, stop); }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) override {
    disk_.deleteItem(path, isDirectory, stop);
  }
  void rename(const std::string& from, const std::string& to, std::stop_token stop) override {
    disk_.rename(from, to, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      downloads_.push_back(path);
    }
    if (downloadHook) downloadHook(path);
    if (auto it = downloadFailures.find(path); it != downloadFailures.end()) std::rethrow_exception(it->second);
    disk_.download(path, destination, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop) override {
    disk_.upload(source, path, progress, stop);
  }

 private:
  LocalFileSystem disk_;
  mutable std::mutex mutex_;
  std::vector<std::string> downloads_;
};

inline constexpr double baseTime = 1700000000.0;

// Writes a file (creating its folders) with the given modification time.
inline void put(const std::filesystem::path& root, const std::string& relative, const std::string& content,
                double unixTime = baseTime) {
  auto path = root / relative;
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, content);
  timespec times[2];
  times[0] = times[1] = Date::fromUnix(unixTime).toTimespec();
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path.string());
}

// Every regular file below the private temporary folder.
inline std::vector<std::filesystem::path> scratchFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

}  // namespace velto::test
