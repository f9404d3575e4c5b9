/*
 * Each override makes the same call on the wrapped client and hands back its result, so results
 * and exceptions reach the caller unchanged. A wrapper overrides the calls it watches and does its
 * own work around the call on inner_, as InterruptingClient does when it records offsets and wraps
 * the progress observer. Calls that the wrapped client makes on itself stay inside it and never
 * pass through the wrapper.
 */
#pragma once
// A client that passes every call on to a real one: the base of the test
// wrappers that watch, count or cut a real client's transfers, so that each
// overrides only what it watches. Header-only so that the test programs of
// several folders can use it.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/FileSystemClient.h"

namespace velto::test {

// A virtual method added to FileSystemClient with a default body needs a forwarder here too, or
// wrappers answer with that default instead of the real client's result.
class ForwardingClient : public FileSystemClient {
 public:
  // The client must not be null: the forwarders dereference it without a check. Ownership is
  // shared, so a test can keep its own pointer and ask the real client directly.
  explicit ForwardingClient(std::shared_ptr<FileSystemClient> inner) : inner_(std::move(inner)) {}

  bool supportsConcurrentOperations() const override { return inner_->supportsConcurrentOperations(); }
  std::string connect(std::stop_token stop = {}) override { return inner_->connect(stop); }
  // Being noexcept, this ends the program if an exception escapes the inner call.
  void disconnect() noexcept override { inner_->disconnect(); }
  std::vector<FileItem> list(const std::string& path, std::stop_token stop = {}) override {
    return inner_->list(path, stop);
  }
  void createDirectory(const std::string& path, std::stop_token stop = {}) override {
    inner_->createDirectory(path, stop);
  }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop = {}) override {
    inner_->deleteItem(path, isDirectory, stop);
  }
  void rename(const std::string& from, const std::string& to, std::stop_token stop = {}) override {
    inner_->rename(from, to, stop);
  }
  // The two download overloads are forwarded separately, so a wrapper that counts transfers has to
  // override both. Overriding just one also hides the other from callers that use the derived
  // type.
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop = {}) override {
    inner_->download(path, destination, progress, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop = {}) override {
    inner_->download(path, destination, offset, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop = {}) override {
    inner_->upload(source, path, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop = {}) override {
    inner_->upload(source, path, offset, progress, stop);
  }
  // Code that decides by these answers treats the wrapper like the real client.
  // downloadResumeScenario relies on that: the engine sees the wrapper, while the expectations ask
  // the real client.
  bool resumesDownloads() const override { return inner_->resumesDownloads(); }
  bool resumesUploads() const override { return inner_->resumesUploads(); }
  bool uploadsAppendOnly() const override { return inner_->uploadsAppendOnly(); }
  bool uploadsReplaceWhole() const override { return inner_->uploadsReplaceWhole(); }
  bool replace(const std::string& from, const std::string& to, std::stop_token stop = {}) override {
    return inner_->replace(from, to, stop);
  }
  bool setPermissions(const std::string& path, uint32_t mode, std::stop_token stop = {}) override {
    return inner_->setPermissions(path, mode, stop);
  }
  std::optional<std::string> linkTarget(const std::string& path, std::stop_token stop = {}) override {
    return inner_->linkTarget(path, stop);
  }
  bool renamesOverFiles(std::stop_token stop = {}) override { return inner_->renamesOverFiles(stop); }
  std::optional<ItemFacts> facts(const std::string& path, std::stop_token stop = {}) override {
    return inner_->facts(path, stop);
  }
  std::optional<FileItem> item(const std::string& path, std::stop_token stop = {}) override {
    return inner_->item(path, stop);
  }
  bool setModified(const std::string& path, int64_t unixSeconds, std::stop_token stop = {}) override {
    return inner_->setModified(path, unixSeconds, stop);
  }
  bool setOwnership(const std::string& path, const ItemFacts& like, std::stop_token stop = {}) override {
    return inner_->setOwnership(path, like, stop);
  }

 protected:
  // Protected so that an override can reach the real client with changed arguments, such as its
  // own observer.
  std::shared_ptr<FileSystemClient> inner_;
};

}  // namespace velto::test
