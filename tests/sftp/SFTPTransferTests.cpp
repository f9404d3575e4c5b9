#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "SFTPTestSupport.h"
#include "TestSupport.h"
#include "clients/sftp/SFTPErrors.h"
#include "clients/sftp/SFTPFileClient.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t MiB = 1 << 20;

using SFTPTransferTest = test::SFTPFolderTest;

using Recorder = velto::test::ProgressLog;

TEST_F(SFTPTransferTest, FilesRoundTripByteIdenticalInBothDirections) {
  for (int64_t size : {int64_t{0}, int64_t{10000}, MiB, MiB + 1}) {
    SCOPED_TRACE(size);
    std::string bytes = test::randomBytes(static_cast<size_t>(size), static_cast<uint32_t>(size + 7));
    std::string name = "f" + std::to_string(size);
    test::writeFile(local / (name + ".up"), bytes);
    // Uploading over a longer file truncates it.
    remoteFile(name, std::string(3 * MiB, 'z'));

    Recorder up;
    client.upload(local / (name + ".up"), folder / name, up.observer());
    EXPECT_EQ(test::readFile(folder / name), bytes);

    test::writeFile(local / (name + ".down"), "older and longer local contents that must go");
    Recorder down;
    client.download(folder / name, local / (name + ".down"), down.observer());
    EXPECT_EQ(test::readFile(local / (name + ".down")), bytes);
    // Onto no file and onto an empty one as well.
    for (bool empty : {false, true}) {
      fs::remove(local / (name + ".again"));
      if (empty) test::writeFile(local / (name + ".again"), "");
      client.download(folder / name, local / (name + ".again"), nullptr);
      EXPECT_EQ(test::readFile(local / (name + ".again")), bytes) << (empty ? "onto an empty file" : "onto no file");
    }

    if (size == 0) {
      EXPECT_TRUE(up.values.empty());
      EXPECT_TRUE(down.values.empty());
      continue;
    }
    // Uploads report once per batch of 16 chunks, downloads once per chunk.
    std::vector<int64_t> batches;
    for (int64_t at = 512 * 1024; at < size; at += 512 * 1024) batches.push_back(at);
    batches.push_back(size);
    EXPECT_EQ(up.values, batches);
    ASSERT_FALSE(down.values.empty());
    EXPECT_EQ(down.values.back(), size);
    EXPECT_EQ(down.values.size(), static_cast<size_t>((size + 32767) / 32768));
    EXPECT_TRUE(std::is_sorted(down.values.begin(), down.values.end()));
  }
}

TEST_F(SFTPTransferTest, DownloadsResumeAtTheLocalLength) {
  std::string bytes = test::randomBytes(MiB + 5000, 3);
  std::string remote = remoteFile("resume-down", bytes);
  for (int64_t offset : {int64_t{4096}, int64_t{512 * 1024}, MiB + 4999}) {
    SCOPED_TRACE(offset);
    test::writeFile(local / "partial", bytes.substr(0, static_cast<size_t>(offset)));
    Recorder progress;
    client.download(remote, local / "partial", offset, progress.observer());
    EXPECT_EQ(test::readFile(local / "partial"), bytes);
    ASSERT_FALSE(progress.values.empty());
    EXPECT_GT(progress.values.front(), offset);
    EXPECT_EQ(progress.values.back(), static_cast<int64_t>(bytes.size()));
  }
}

TEST_F(SFTPTransferTest, UploadsResumeAtAnOffsetAndKeepTheRemoteBytesBeyond) {
  std::string bytes = test::randomBytes(MiB + 1, 5);
  test::writeFile(local / "whole", bytes);
  // The remote file holds the first part: the upload sends the rest.
  std::string remote = remoteFile("resume-up", bytes.substr(0, 300000));
  Recorder progress;
  client.upload(local / "whole", remote, 300000, progress.observer());
  EXPECT_EQ(test::readFile(remote), bytes);
  EXPECT_EQ(progress.values, (std::vector<int64_t>{300000 + 512 * 1024, MiB + 1}));

  // From an offset, the remote bytes beyond the local file's end stay.
  std::string longer = std::string(200000, 'A');
  remoteFile("overwrite", longer);
  test::writeFile(local / "short", std::string(100000, 'B'));
  client.upload(local / "short", folder / "overwrite", 50000, {});
  EXPECT_EQ(test::readFile(folder / "overwrite"),
            std::string(50000, 'A') + std::string(50000, 'B') + std::string(100000, 'A'));
}

TEST_F(SFTPTransferTest, TransferFailuresNameTheRemotePath) {
  const std::string missing = folder / "missing.bin";
  test::writeFile(local / "target", "mine");
  try {
    client.download(missing, local / "target", {});
    FAIL() << "downloaded a missing file";
  } catch (const VeltoError& e) {
    EXPECT_EQ(e, VeltoError::notFound(missing));
  }
  // The server is asked before the local file is touched: the user's file stays as it was.
  EXPECT_EQ(test::readFile(local / "target"), "mine");

  // A local file that can't be created.
  try {
    client.download(remoteFile("here", "x"), local / "no-such-folder/target", {});
    FAIL();
  } catch (const VeltoError& e) {
    EXPECT_EQ(e, VeltoError::permissionDenied((local / "no-such-folder/target").string()));
  }
  // A missing local source is the file system's own error.
  EXPECT_THROW(client.upload(local / "absent", folder / "absent", {}), FileError);
  // Resuming a download into a file that isn't there.
  EXPECT_THROW(client.download(folder / "here", local / "absent", 10, {}), FileError);
  // Uploading into a folder the server user may not write.
  fs::create_directory(folder / "locked");
  ::chmod((folder / "locked").c_str(), 0755);
  test::writeFile(local / "small", "small");
  try {
    client.upload(local / "small", folder / "locked/small", {});
    FAIL();
  } catch (const VeltoError& e) {
    EXPECT_EQ(e, VeltoError::permissionDenied(folder / "locked/small"));
  }
}

TEST_F(SFTPTransferTest, CancellingStopsAtABatchAndLeavesTheConnectionUsable) {
  std::string bytes = test::randomBytes(8 * MiB, 9);
  std::string remote = remoteFile("cancel", bytes);

  std::stop_source downloadStop;
  int64_t last = 0;
  EXPECT_THROW(client.download(
                   remote, local / "cancel",
                   [&](int64_t v) {
                     last = v;
                     downloadStop.request_stop();
                   },
                   downloadStop.get_token()),
               CancellationError);
  // The local file keeps what was written, which is what progress reported.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(local / "cancel")), last);
  EXPECT_LT(last, 8 * MiB);
  EXPECT_EQ(test::readFile(local / "cancel"), bytes.substr(0, static_cast<size_t>(last)));

  test::writeFile(local / "up", bytes);
  std::stop_source uploadStop;
  Recorder progress;
  EXPECT_THROW(client.upload(
                   local / "up", folder / "cancel-up",
                   [&](int64_t v) {
                     progress.observer()(v);
                     uploadStop.request_stop();
                   },
                   uploadStop.get_token()),
               CancellationError);
  EXPECT_EQ(progress.values, std::vector<int64_t>{512 * 1024});
  // The remote file was closed before the upload returned, with the batch that was written.
  EXPECT_EQ(fs::file_size(folder / "cancel-up"), 512u * 1024);

  // Replies to the abandoned requests don't confuse later ones.
  client.download(remote, local / "again", {});
  EXPECT_EQ(test::readFile(local / "again"), bytes);
}

TEST_F(SFTPTransferTest, OtherOperationsRunWhileADownloadIsInTheMiddleOfItsFile) {
  std::string remote = remoteFile("long", test::randomBytes(4 * MiB, 11));
  test::writeFile(local / "side", test::randomBytes(700000, 12));
  std::atomic<bool> others{false};
  std::atomic<int> calls{0};
  client.download(remote, local / "long", [&](int64_t) {
    if (calls++ != 0) return;
    // The download is held here, halfway through its file. A client that ran one file at a time would never
    // let these finish.
    auto side = std::async(std::launch::async, [&] {
      client.list(folder.path());
      client.upload(local / "side", folder / "side", {});
      client.download(folder / "side", local / "side-back", {});
    });
    others = side.wait_for(20s) == std::future_status::ready;
    if (others) side.get();
  });
  EXPECT_TRUE(others);
  EXPECT_EQ(test::readFile(local / "side-back"), test::readFile(local / "side"));
  EXPECT_EQ(test::readFile(local / "long"), test::readFile(remote));
}

TEST_F(SFTPTransferTest, SeveralWorkersShareOneClient) {
  constexpr int workers = 6;
  std::latch start(workers);
  std::vector<std::future<void>> running;
  for (int w = 0; w < workers; ++w) {
    running.push_back(std::async(std::launch::async, [&, w] {
      std::string bytes = test::randomBytes(static_cast<size_t>(MiB + 1000 * w), static_cast<uint32_t>(100 + w));
      std::string name = "w" + std::to_string(w);
      test::writeFile(local / name, bytes);
      start.arrive_and_wait();
      client.createDirectory(folder / name);
      client.upload(local / name, folder / name + "/file", {});
      client.rename(folder / name + "/file", folder / name + "/renamed");
      client.download(folder / name + "/renamed", local / (name + ".back"), {});
      if (test::readFile(local / (name + ".back")) != bytes) throw std::runtime_error(name + " differs");
      if (client.list(folder / name).size() != 1) throw std::runtime_error(name + " listing");
      client.deleteItem(folder / name + "/renamed", false);
      client.deleteItem(folder / name, true);
    }));
  }
  for (auto& r : running) {
    ASSERT_EQ(r.wait_for(60s), std::future_status::ready);
    EXPECT_NO_THROW(r.get());
  }
  EXPECT_TRUE(client.list(folder.path()).empty());
}

}  // namespace
}  // namespace velto
