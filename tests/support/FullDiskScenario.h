#pragma once
// A download run of a whole folder onto the small disk that fills up on the
// way, and the same run continued once there is room again, over any source
// client: include "FullDiskScenario.h" from tests/<module>/.
//
//   velto::test::fullDiskDownloadScenario(client, "/dir/folder", files);
//
// `sourceFolder` on the source holds exactly `files` (name -> contents). The
// disk is filled until 1 MiB is left: all files but the largest must fit in
// that together, the largest must not, and all of them must fit in the
// empty disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/transfer/BatchOperations.h"
#include "engines/transfer/TransferEngine.h"

namespace velto::test {

inline void fullDiskDownloadScenario(const std::shared_ptr<FileSystemClient>& source, const std::string& sourceFolder,
                                     const std::map<std::string, std::string>& files, int endpointCount = 2) {
  namespace fs = std::filesystem;
  constexpr int64_t room = 1 << 20;
  SmallDisk disk("full-run");

  // The selection: the folder as its parent lists it.
  std::string parent = fs::path(sourceFolder).parent_path().string();
  std::string name = fs::path(sourceFolder).filename().string();
  auto listed = source->list(parent);
  auto folderItem = std::find_if(listed.begin(), listed.end(), [&](auto& i) { return i.name == name; });
  ASSERT_NE(folderItem, listed.end()) << sourceFolder << " is not listed";
  auto steps = BatchOperations::plan({*folderItem}, *source, disk.path().string());
  ASSERT_EQ(steps.size(), files.size() + 1);
  // Smallest first, so that what fits is known whatever order the server lists in.
  std::stable_sort(steps.begin(), steps.end(), [](const TransferStep& a, const TransferStep& b) {
    return !a.isDirectory && !b.isDirectory ? a.size < b.size : a.isDirectory && !b.isDirectory;
  });
  const fs::path target = disk / name;
  auto contentsOf = [&](const TransferStep& step) { return files.at(fs::path(step.destination).filename()); };

  int64_t total = 0;
  for (auto& [n, bytes] : files) total += static_cast<int64_t>(bytes.size());
  const int64_t free = disk.freeBytes();
  ASSERT_GT(static_cast<int64_t>(steps.back().size), room);
  ASSERT_LT(total - steps.back().size, room);
  ASSERT_LT(total + 64 * 1024, free) << "the small disk is not empty";
  writeFile(disk / "filler", std::string(static_cast<size_t>(free - room), 'f'));

  // The largest file is there already, with other contents.
  const TransferStep& largest = steps.back();
  fs::create_directory(target);
  writeFile(largest.destination, "old contents");

  std::vector<TransferEngine::Endpoint> endpoints(static_cast<size_t>(endpointCount),
                                                  {source, std::make_shared<LocalFileSystem>("/")});
  TransferTracker tracker{TransferCheckpoint(steps)};
  try {
    TransferEngine::run(tracker, endpoints);
    ADD_FAILURE() << "the run onto the full disk succeeded";
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOSPC) << e.what();
    EXPECT_EQ(e.path().parent_path(), target) << "the error names a file of the run: " << e.path();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not the local disk's error: " << e.what();
  }

  // Every worker has ended; each file either arrived whole or left its target
  // as it was, and a part only where the engine keeps one for resuming.
  auto state = tracker.snapshot();
  EXPECT_TRUE(tracker.activeNames().empty());
  std::set<std::string> expectedNames;
  for (size_t i = 1; i < steps.size(); ++i) {
    const auto& step = steps[i];
    auto index = static_cast<int64_t>(i);
    SCOPED_TRACE(step.destination);
    std::string bytes = contentsOf(step);
    auto part = TransferEngine::partURL(step);
    if (state.completed.count(index)) {
      EXPECT_EQ(readFile(step.destination), bytes);
      EXPECT_FALSE(fs::exists(part));
      expectedNames.insert(fs::path(step.destination).filename());
      continue;
    }
    if (&step == &largest) {
      EXPECT_EQ(readFile(step.destination), "old contents");
      expectedNames.insert(fs::path(step.destination).filename());
    } else {
      EXPECT_FALSE(fs::exists(step.destination));
    }
    if (fs::exists(part)) {
      EXPECT_TRUE(source->resumesDownloads()) << "a part left by a source that can't continue it";
      ASSERT_TRUE(state.partial.count(index)) << "a part of a step that never started";
      std::string held = readFile(part);
      EXPECT_LT(held.size(), bytes.size());
      EXPECT_GE(static_cast<int64_t>(held.size()), state.partial.at(index));
      EXPECT_TRUE(bytes.starts_with(held)) << "the part is not the file's beginning";
      expectedNames.insert(part.filename());
    }
  }
  // All but the largest fit in the room left, the largest never does. With
  // one endpoint the others arrive before it starts; with more, a worker may
  // fill the disk with it while another still writes a smaller file, but the
  // worker that took it had finished a file before.
  EXPECT_FALSE(state.completed.count(static_cast<int64_t>(steps.size() - 1)));
  if (endpointCount == 1) {
    EXPECT_EQ(state.completed.size(), steps.size() - 1) << "files that fit did not arrive";
  } else {
    EXPECT_GE(state.completed.size(), 2u) << "no file arrived";
  }
  std::set<std::string> present;
  for (auto& entry : fs::directory_iterator(target)) present.insert(entry.path().filename());
  EXPECT_EQ(present, expectedNames);

  // With room again, the same run (as a journal stores it) finishes every file.
  fs::remove(disk / "filler");
  TransferTracker again(TransferCheckpoint::fromJson(Json::parse(state.toJson().dump())));
  try {
    TransferEngine::run(again, endpoints);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the continued run failed: " << e.what();
  }
  EXPECT_EQ(again.snapshot().completed.size(), steps.size());
  present.clear();
  for (auto& entry : fs::directory_iterator(target)) present.insert(entry.path().filename());
  std::set<std::string> all;
  for (auto& [n, bytes] : files) all.insert(n);
  EXPECT_EQ(present, all) << "parts left behind";
  for (auto& [n, bytes] : files) EXPECT_EQ(readFile(target / n), bytes) << n;
}

}  // namespace velto::test
