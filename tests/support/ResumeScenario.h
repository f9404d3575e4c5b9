#pragma once
// A transfer cut short and continued, over any server client, for the tests
// of the clients: include "ResumeScenario.h" from tests/<module>/.
//
//   auto outcome = velto::test::downloadResumeScenario(client, "/dir/f.bin", scratch.path(), bytes, 300000);
//   EXPECT_GT(outcome.offsets.back(), 0);  // a client that resumes downloads continued
//
// The first run is cut once `cutAt` bytes are reported (by default through the
// run's stop token, or by the given `cut`, e.g. one that kills the
// connection); the second run, with the same tracker, must finish the file.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "ForwardingClient.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/transfer/TransferEngine.h"

namespace velto::test {

// Forwards every call to the real client and fires `cut` once the first
// transfer has reported `cutAt` bytes. Records the offset each transfer
// started from.
class InterruptingClient : public ForwardingClient {
 public:
  InterruptingClient(std::shared_ptr<FileSystemClient> inner, int64_t cutAt, std::function<void()> cut)
      : ForwardingClient(std::move(inner)), cutAt_(cutAt), cut_(std::move(cut)) {}

  std::vector<int64_t> offsets() const {
    std::lock_guard guard(lock_);
    return offsets_;
  }

  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop) override {
    started(0);
    inner_->download(path, destination, watch(progress), stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, int64_t offset,
                const ProgressObserver& progress, std::stop_token stop) override {
    started(offset);
    inner_->download(path, destination, offset, watch(progress), stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop) override {
    started(0);
    inner_->upload(source, path, watch(progress), stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, int64_t offset,
              const ProgressObserver& progress, std::stop_token stop) override {
    started(offset);
    inner_->upload(source, path, offset, watch(progress), stop);
  }

 private:
  void started(int64_t offset) {
    std::lock_guard guard(lock_);
    offsets_.push_back(offset);
  }
  ProgressObserver watch(const ProgressObserver& progress) {
    return [this, progress](int64_t bytes) {
      report(progress, bytes);
      bool fire = false;
      {
        std::lock_guard guard(lock_);
        fire = !fired_ && bytes >= cutAt_;
        fired_ = fired_ || fire;
      }
      if (fire) cut_();
    };
  }

  int64_t cutAt_;
  std::function<void()> cut_;
  mutable std::mutex lock_;
  bool fired_ = false;
  std::vector<int64_t> offsets_;
};

struct ResumeOutcome {
  std::exception_ptr firstFailure;  // what the cut run threw
  int64_t recordedAtCut = 0;        // the checkpoint's bytes after the cut
  std::vector<int64_t> offsets;     // where each transfer call started
};

namespace detail {
inline ResumeOutcome runTwice(TransferTracker& tracker, const std::shared_ptr<FileSystemClient>& server,
                              bool serverIsSource, int64_t cutAt, std::function<void()> cut,
                              const std::function<void()>& afterCut) {
  ResumeOutcome outcome;
  std::stop_source stop;
  if (!cut) cut = [&stop] { stop.request_stop(); };
  auto interrupting = std::make_shared<InterruptingClient>(server, cutAt, cut);
  auto local = std::make_shared<LocalFileSystem>("/");
  TransferEngine::Endpoint endpoint =
      serverIsSource ? TransferEngine::Endpoint{interrupting, local} : TransferEngine::Endpoint{local, interrupting};
  try {
    TransferEngine::run(tracker, {endpoint}, stop.get_token());
    ADD_FAILURE() << "the cut run finished; use a larger file or a smaller cutAt";
  } catch (...) {
    outcome.firstFailure = std::current_exception();
  }
  auto state = tracker.snapshot();
  EXPECT_TRUE(state.completed.empty());
  if (state.partial.count(0)) outcome.recordedAtCut = state.partial.at(0);
  if (afterCut) afterCut();
  EXPECT_NO_THROW(TransferEngine::run(tracker, {endpoint}));
  EXPECT_EQ(tracker.snapshot().completed, std::set<int64_t>{0});
  outcome.offsets = interrupting->offsets();
  return outcome;
}
}  // namespace detail

// Downloads remotePath into localFolder (same name), cut and continued.
// Checks that the cut attempt leaves no target, keeps the part only when the
// client resumes downloads, and that the finished file equals `expected`.
inline ResumeOutcome downloadResumeScenario(const std::shared_ptr<FileSystemClient>& server,
                                            const std::string& remotePath, const std::filesystem::path& localFolder,
                                            const std::string& expected, int64_t cutAt,
                                            std::function<void()> cut = nullptr) {
  auto item = TransferEngine::listing(remotePath, *server);
  EXPECT_TRUE(item.has_value()) << remotePath << " is not listed";
  if (!item) return {};
  TransferStep step{remotePath, (localFolder / item->name).string(), false, item->size, item->modified};
  TransferTracker tracker{TransferCheckpoint({step})};
  auto outcome = detail::runTwice(tracker, server, true, cutAt, std::move(cut), [&] {
    EXPECT_FALSE(std::filesystem::exists(step.destination)) << "a cut download must not touch its target";
    EXPECT_EQ(std::filesystem::exists(TransferEngine::partURL(step)), server->resumesDownloads());
  });
  EXPECT_EQ(readFile(step.destination), expected);
  EXPECT_FALSE(std::filesystem::exists(TransferEngine::partURL(step)));
  if (server->resumesDownloads() && outcome.offsets.size() == 2) {
    EXPECT_GT(outcome.offsets[1], 0) << "a client that resumes downloads must continue the part";
  }
  return outcome;
}

// Uploads localFile to remotePath, cut and continued, then reads the server's
// file back (through a download beside localFile) and compares it.
inline ResumeOutcome uploadResumeScenario(const std::shared_ptr<FileSystemClient>& server,
                                          const std::filesystem::path& localFile, const std::string& remotePath,
                                          int64_t cutAt, std::function<void()> cut = nullptr) {
  LocalFileSystem disk("/");
  auto item = TransferEngine::listing(localFile.string(), disk);
  EXPECT_TRUE(item.has_value()) << localFile;
  if (!item) return {};
  TransferTracker tracker{TransferCheckpoint({{localFile.string(), remotePath, false, item->size, item->modified}})};
  auto outcome = detail::runTwice(tracker, server, false, cutAt, std::move(cut), nullptr);
  auto check = localFile.parent_path() / (localFile.filename().string() + ".check");
  server->download(remotePath, check, ProgressObserver{});
  EXPECT_EQ(readFile(check), readFile(localFile));
  std::filesystem::remove(check);
  return outcome;
}

}  // namespace velto::test
