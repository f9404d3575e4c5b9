/*
 * Runs LocalFileSystem on real scratch folders and checks the outcome on disk with std::filesystem
 * and plain reads, so an error in the client's own listing cannot hide one in its copies. Whole
 * copies are held to an all-or-nothing rule: after a failure or a cancel the old target is intact
 * and no partial file remains. Resumed copies write onto the existing part in place, so there the
 * rule is that the part stays a true beginning of the source. Errors are checked for the path they
 * name and their errno as well as their type. Small extra disks provide a full target and a link
 * that crosses file systems, and partFileIn with replaceFile are tested directly beside the
 * client.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "SmallDisk.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/TemporaryFolder.h"

using namespace velto;
using velto::test::readFile;
using velto::test::ScratchDir;
using velto::test::writeFile;

namespace {
// Sorted, because directory order is unspecified and the tests compare whole lists. Dot files are
// included, so a hidden leftover would show up too.
std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Looks at the folder's direct entries only, so a test that writes to several folders has to ask
// about each.
bool hasPartialFile(const std::filesystem::path& folder) {
  for (auto& n : names(folder))
    if (n.ends_with(".veltopart")) return true;
  return false;
}
}  // namespace

TEST(LocalFileSystem, ConnectReturnsRootUncheckedAndCapabilities) {
  // The folder does not exist: connect gives the path back without looking, and a missing folder
  // shows up later, when list throws.
  LocalFileSystem fs("/Users/someone/not-there");
  EXPECT_EQ(fs.connect(), "/Users/someone/not-there");
  EXPECT_TRUE(fs.supportsConcurrentOperations());
  // Resuming works in one direction: download has a form that takes an offset, while uploads are
  // copied whole.
  EXPECT_TRUE(fs.resumesDownloads());
  EXPECT_FALSE(fs.resumesUploads());
  EXPECT_FALSE(fs.uploadsAppendOnly());
}

TEST(LocalFileSystem, ListingReportsHiddenItemsLinksAndSizes) {
  ScratchDir dir;
  writeFile(dir / ".hidden", "abc");
  std::filesystem::create_directory(dir / "sub");
  writeFile(dir / "sub" / "inner", "x");
  std::filesystem::create_directory_symlink(dir / "sub", dir / "linkToSub");
  std::filesystem::create_symlink(dir / "gone", dir / "broken");
  writeFile(dir / "file with space #1.txt", std::string(5000, 'z'));
  std::filesystem::create_symlink(dir / "file with space #1.txt", dir / "linkToFile");

  LocalFileSystem fs(dir.str());
  std::map<std::string, FileItem> byName;
  for (auto& item : fs.list(dir.str())) byName[item.name] = item;
  // The six direct children, counting the broken link; sub/inner must not appear, as the listing
  // does not descend.
  ASSERT_EQ(byName.size(), 6u);
  EXPECT_TRUE(byName[".hidden"].isHidden());
  EXPECT_EQ(byName[".hidden"].size, 3);
  EXPECT_EQ(byName[".hidden"].path, (dir / ".hidden").string());
  // A link stays marked as a link, while isDirectory follows its target. The broken link has no
  // target to follow and is still listed, as a non-directory.
  EXPECT_TRUE(byName["linkToSub"].isSymlink && byName["linkToSub"].isDirectory);
  EXPECT_TRUE(byName["broken"].isSymlink);
  EXPECT_FALSE(byName["broken"].isDirectory);
  EXPECT_TRUE(byName["sub"].isDirectory && !byName["sub"].isSymlink);
  // Folders report 0 rather than the size stat gives for the directory itself.
  EXPECT_EQ(byName["sub"].size, 0);
  EXPECT_EQ(byName["file with space #1.txt"].size, 5000);
  EXPECT_TRUE(byName["linkToFile"].isSymlink && !byName["linkToFile"].isDirectory);
  ASSERT_TRUE(byName["sub"].modified.has_value());
  // A minute of slack covers a slow run and coarse file times.
  EXPECT_NEAR(byName["sub"].modified->unixTime(), static_cast<double>(::time(nullptr)), 60);
  EXPECT_FALSE(byName["sub"].permissions.has_value());

  EXPECT_THROW(fs.list((dir / "missing").string()), FileError);
  // The call is repeated to inspect the error. This block alone would pass if nothing were thrown,
  // which is why the EXPECT_THROW comes first.
  try {
    fs.list((dir / "missing").string());
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
    EXPECT_EQ(e.path(), dir / "missing");
  }
}

TEST(LocalFileSystem, CreateDirectoryNeedsParentAndRefusesExisting) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  fs.createDirectory((dir / "new").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new"));
  // An existing folder is an error here, unlike std::filesystem::create_directory, which just
  // returns false. The next line shows that missing parents are not created.
  EXPECT_THROW(fs.createDirectory((dir / "new").string()), FileError);
  EXPECT_THROW(fs.createDirectory((dir / "no" / "parent").string()), FileError);
}

TEST(LocalFileSystem, RenameNeverReplacesAnExistingItem) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  writeFile(dir / "a", "AAA");
  writeFile(dir / "b", "BBB");
  std::filesystem::create_directory(dir / "d1");
  std::filesystem::create_directory(dir / "d2");
  try {
    fs.rename((dir / "a").string(), (dir / "b").string());
    // FAIL ends the test at once, since the checks below would mean nothing after a replacement.
    FAIL() << "rename replaced an existing file";
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), EEXIST);
  }
  EXPECT_EQ(readFile(dir / "a"), "AAA");
  EXPECT_EQ(readFile(dir / "b"), "BBB");
  // An empty folder is what plain rename(2) would silently replace.
  EXPECT_THROW(fs.rename((dir / "d1").string(), (dir / "d2").string()), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d1"));
  // A free name in another folder is accepted, so the refusals above come from the occupied target
  // and not from the move.
  fs.rename((dir / "a").string(), (dir / "d1" / "moved").string());
  EXPECT_EQ(readFile(dir / "d1" / "moved"), "AAA");
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(LocalFileSystem, DeleteMovesFolderWithContentsToTheTrash) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  std::filesystem::create_directories(dir / "doomed" / "deep");
  writeFile(dir / "doomed" / "deep" / "f.txt", "keep me");
  fs.deleteItem((dir / "doomed").string(), false);
  EXPECT_FALSE(std::filesystem::exists(dir / "doomed"));

  // The trash is found through XDG_DATA_HOME, so that variable has to be set when the test runs.
  std::filesystem::path trash = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  ASSERT_TRUE(std::filesystem::exists(trash / "files")) << trash;
  bool found = false;
  for (auto& e : std::filesystem::directory_iterator(trash / "files")) {
    // Matches by prefix, so an entry still counts if its name was altered to avoid one already in
    // the trash.
    if (!e.path().filename().string().starts_with("doomed")) continue;
    found = true;
    EXPECT_EQ(readFile(e.path() / "deep" / "f.txt"), "keep me");
    // The trash layout pairs files/NAME with info/NAME.trashinfo, so the info name is built from
    // the stored name and not from "doomed".
    auto info = trash / "info" / (e.path().filename().string() + ".trashinfo");
    ASSERT_TRUE(std::filesystem::exists(info));
    auto text = readFile(info);
    EXPECT_NE(text.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(text.find("Path="), std::string::npos);
    EXPECT_NE(text.find("DeletionDate="), std::string::npos);
  }
  // Without this, a trash holding no matching entry would skip the loop body and pass.
  EXPECT_TRUE(found);
  EXPECT_THROW(fs.deleteItem((dir / "never-was").string(), false), FileError);
}

TEST(LocalFileSystem, WholeCopyReportsOncePerMiBAndReplacesTarget) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  // 2.5 MiB, that is 2621440 bytes: two full steps and a half one. The reports are running totals,
  // so the last equals the file's size.
  auto data = velto::test::randomBytes(2 * 1048576 + 524288);
  writeFile(dir / "src.bin", data);
  writeFile(dir / "dst.bin", "old contents");
  std::vector<int64_t> seen;
  fs.download((dir / "src.bin").string(), dir / "dst.bin", [&](int64_t n) { seen.push_back(n); });
  EXPECT_EQ(seen, (std::vector<int64_t>{1048576, 2097152, 2621440}));
  EXPECT_EQ(readFile(dir / "dst.bin"), data);
  EXPECT_FALSE(hasPartialFile(dir.path()));

  writeFile(dir / "empty", "");
  seen.clear();
  fs.upload(dir / "empty", (dir / "empty-copy").string(), [&](int64_t n) { seen.push_back(n); });
  // An empty source gives no progress report at all, yet the target must still be created.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "empty-copy"));
  EXPECT_EQ(std::filesystem::file_size(dir / "empty-copy"), 0u);

  // Offset 0 is the whole copy, not an append onto what is there.
  writeFile(dir / "dst.bin", "something else");
  fs.download((dir / "src.bin").string(), dir / "dst.bin", 0, nullptr);
  EXPECT_EQ(readFile(dir / "dst.bin"), data);

  // A file whose size the system reports as 0 while it has contents (procfs)
  // is copied whole, not cut to nothing by the in-kernel copy.
  fs.download("/proc/self/mountinfo", dir / "mountinfo", nullptr);
  // The root mount's line contains " / ", so finding it shows that real contents arrived and not
  // an empty file.
  EXPECT_NE(readFile(dir / "mountinfo").find(" / "), std::string::npos);
}

TEST(LocalFileSystem, CancelledOrFailedCopyKeepsOldTargetAndLeavesNoPartialFile) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  writeFile(dir / "src.bin", velto::test::randomBytes(3 * 1048576));
  writeFile(dir / "dst.bin", "old contents");
  std::stop_source stop;
  int calls = 0;
  // The stop is requested from inside the first progress report. Three MiB would give three
  // reports, so a count of 1 shows that the token is checked before the next step is reported.
  EXPECT_THROW(fs.download((dir / "src.bin").string(), dir / "dst.bin",
                           [&](int64_t) {
                             ++calls;
                             stop.request_stop();
                           },
                           stop.get_token()),
               CancellationError);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(readFile(dir / "dst.bin"), "old contents");
  EXPECT_FALSE(hasPartialFile(dir.path()));

  // First the source is missing, then the target's folder. Both must fail without touching the
  // existing dst.bin.
  EXPECT_THROW(fs.download((dir / "missing").string(), dir / "dst.bin", nullptr), FileError);
  EXPECT_THROW(fs.download((dir / "src.bin").string(), dir / "no-folder" / "dst.bin", nullptr), FileError);
  EXPECT_EQ(readFile(dir / "dst.bin"), "old contents");
  EXPECT_FALSE(hasPartialFile(dir.path()));
}

TEST(LocalFileSystem, AppendingCopyContinuesFromTheOffset) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  auto data = velto::test::randomBytes(10000);
  writeFile(dir / "src", data);

  // expected is compared after refused copies too, where it equals existing: a refusal must not
  // change the part.
  struct Case {
    const char* what;
    std::string existing;
    int64_t offset;
    bool succeeds;
    std::string expected;
  };
  // The source has 10000 bytes. The first case keeps 4000 and appends 6000. The second holds 4007,
  // is cut to 4000 and then continued. In the fourth the part reaches 10005, past the source's
  // end, and is left alone. The last has 100 bytes where 4000 are claimed; continuing would leave
  // a gap, so it must throw.
  const Case cases[] = {
      {"continue at 4000", data.substr(0, 4000), 4000, true, data},
      {"longer part is cut back to the offset", data.substr(0, 4000) + "GARBAGE", 4000, true, data},
      {"offset at the end appends nothing", data, 10000, true, data},
      {"offset beyond the end appends nothing", data + "xxxxx", 10005, true, data + "xxxxx"},
      {"shorter part is refused", data.substr(0, 100), 4000, false, data.substr(0, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir / "dst", c.existing);
    std::vector<int64_t> seen;
    auto run = [&] {
      fs.download((dir / "src").string(), dir / "dst", c.offset, [&](int64_t n) { seen.push_back(n); });
    };
    if (c.succeeds) {
      run();
      for (size_t i = 0; i < seen.size(); ++i) {
        // Progress counts from the start of the file, not of the appended piece: a resume at 4000
        // ends with 10000, not 6000.
        EXPECT_GE(seen[i], c.offset);
        if (i > 0) {
          EXPECT_GE(seen[i], seen[i - 1]);
        }
      }
      if (c.offset < 10000) {
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), 10000);
      } else {
        EXPECT_TRUE(seen.empty());
      }
    } else {
      EXPECT_THROW(run(), FileError);
    }
    EXPECT_EQ(readFile(dir / "dst"), c.expected);
  }

  // With a non-zero offset and no part to continue, the copy must throw and must not create the
  // file.
  EXPECT_THROW(fs.download((dir / "src").string(), dir / "absent", 10, nullptr), FileError);
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(LocalFileSystem, ConcurrentCopiesOnOneClient) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  std::vector<std::string> contents;
  for (int i = 0; i < 8; ++i) {
    // Both length and seed change with i, so a mix-up between the concurrent copies would show in
    // the comparison.
    contents.push_back(velto::test::randomBytes(300000 + i * 1000, i + 1));
    writeFile(dir / ("s" + std::to_string(i)), contents.back());
  }
  std::vector<std::jthread> threads;
  // i is captured by value because the loop goes on while the threads run; a reference would let a
  // thread see a later number.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { fs.upload(dir / ("s" + std::to_string(i)), (dir / ("d" + std::to_string(i))).string(), nullptr); });
  // Destroying a jthread joins it, so all copies are finished before the results are read.
  threads.clear();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(readFile(dir / ("d" + std::to_string(i))), contents[i]);
}

// The target's file system fills up during the copy: the disk's own error,
// naming the target, and nothing of the failed copy left on that disk.
TEST(LocalFileSystem, FullTargetDiskFailsCleanlyAndFreesItsSpace) {
  ScratchDir dir;
  velto::test::SmallDisk disk("local-full");
  LocalFileSystem fs(dir.str());
  const int64_t MiB = 1048576;
  auto data = velto::test::randomBytes(3 * MiB, 17);
  writeFile(dir / "big.bin", data);
  // The disk must have less room than the source needs, or the copies below would succeed and the
  // test would prove nothing.
  ASSERT_LT(disk.freeBytes(), 3 * MiB);

  // Uses ADD_FAILURE and not FAIL, so the remaining cases still run. The path must be the target
  // the caller named, not a temporary file used on the way.
  auto expectNoSpace = [&](const std::function<void()>& call, const std::filesystem::path& target) {
    try {
      call();
      ADD_FAILURE() << "the copy onto the full disk succeeded";
    } catch (const FileError& e) {
      EXPECT_EQ(e.errnoValue(), ENOSPC) << e.what();
      EXPECT_EQ(e.path(), target);
    }
  };

  // Whole copies, over an existing file and to a new name.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> copy;
  } cases[] = {
      {"download", [&](const std::filesystem::path& to) { fs.download((dir / "big.bin").string(), to, nullptr); }},
      {"download at offset 0",
       [&](const std::filesystem::path& to) { fs.download((dir / "big.bin").string(), to, 0, nullptr); }},
      {"upload", [&](const std::filesystem::path& to) { fs.upload(dir / "big.bin", to.string(), nullptr); }},
  };
  writeFile(disk / "existing.bin", "old contents");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectNoSpace([&] { c.copy(disk / "existing.bin"); }, disk / "existing.bin");
    EXPECT_EQ(readFile(disk / "existing.bin"), "old contents");
    expectNoSpace([&] { c.copy(disk / "new.bin"); }, disk / "new.bin");
    EXPECT_FALSE(std::filesystem::exists(disk / "new.bin"));
    // The full listing catches a leftover under any name, which would also take space from the
    // next case.
    EXPECT_EQ(names(disk.path()), (std::vector<std::string>{"existing.bin"}));
  }

  // Within the small disk itself, where the kernel copies in place.
  writeFile(disk / "source.bin", data.substr(0, static_cast<size_t>(MiB + MiB / 4)));
  expectNoSpace([&] { fs.download((disk / "source.bin").string(), disk / "existing.bin", nullptr); },
                disk / "existing.bin");
  EXPECT_EQ(readFile(disk / "existing.bin"), "old contents");
  EXPECT_EQ(names(disk.path()), (std::vector<std::string>{"existing.bin", "source.bin"}));
  // Frees the space again, so the part below fits.
  std::filesystem::remove(disk / "source.bin");

  // A resumed copy appends onto the part in place: it fails the same way and
  // leaves a part that still holds only the source's leading bytes.
  writeFile(disk / "part", data.substr(0, static_cast<size_t>(MiB)));
  expectNoSpace([&] { fs.download((dir / "big.bin").string(), disk / "part", MiB, nullptr); }, disk / "part");
  auto part = readFile(disk / "part");
  // The part may have grown before the disk filled, but it must not shrink below the 1 MiB it
  // started with. Matching the source's beginning means a later resume can go on from its new
  // length.
  EXPECT_GE(part.size(), static_cast<size_t>(MiB));
  EXPECT_LT(part.size(), data.size());
  EXPECT_TRUE(data.starts_with(part)) << "the part no longer matches the source";
  std::filesystem::remove(disk / "part");

  // The client goes on working on that disk once there is room again.
  auto small = velto::test::randomBytes(100000, 18);
  writeFile(dir / "small.bin", small);
  fs.download((dir / "small.bin").string(), disk / "existing.bin", nullptr);
  EXPECT_EQ(readFile(disk / "existing.bin"), small);
  EXPECT_FALSE(hasPartialFile(disk.path()));
}

// ~/.bashrc linking into a repository: writing to the link changes the file
// in the repository and keeps the link, for the client's copies and for the
// rename that finishes an engine's download alike.
TEST(LocalFileSystem, WritesThroughASymbolicLinkAndKeepsTheLink) {
  ScratchDir home;
  ScratchDir repo("repo");
  velto::test::SmallDisk otherDisk("link-target");
  LocalFileSystem fs(home.str());
  writeFile(home / "edited", "new text\n");

  struct Case {
    const char* what;
    std::filesystem::path target;  // the real file
    std::filesystem::path link;    // what the user writes to
    std::function<void(const std::filesystem::path&)> write;
  } cases[] = {
      {"upload through a relative link", repo / "bashrc", home / ".bashrc",
       [&](const std::filesystem::path& to) { fs.upload(home / "edited", to.string(), nullptr); }},
      {"download through a chain of links", repo / "profile", home / ".profile",
       [&](const std::filesystem::path& to) { fs.download((home / "edited").string(), to, nullptr); }},
      {"part renamed over a link", repo / "vimrc", home / ".vimrc",
       [&](const std::filesystem::path& to) {
         // The part is created beside the link, not beside the real file, so replaceFile has to
         // find the target on its own.
         auto part = partFileIn(to.parent_path());
         writeFile(part, "new text\n");
         replaceFile(part, to);
       }},
      {"part renamed over a link to another file system", otherDisk / "gitconfig", home / ".gitconfig",
       [&](const std::filesystem::path& to) {
         // Here the part is in home and the target on another disk, where rename(2) cannot move
         // it, so the contents must get across another way.
         auto part = partFileIn(to.parent_path());
         writeFile(part, "new text\n");
         replaceFile(part, to);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The target then gets mode 0640, which is checked after the write: the file must keep its
    // permissions even if it is swapped for a new one.
    writeFile(c.target, "old text\n");
    ::chmod(c.target.c_str(), 0640);
    // Two hops: .profile points to "middle", relative to its own folder, and middle to the real
    // file by absolute path. Both must be followed.
    if (c.target.filename() == "profile") {
      std::filesystem::create_symlink(c.target, home / "middle");
      std::filesystem::create_symlink("middle", c.link);
    } else {
      std::filesystem::create_symlink(std::filesystem::relative(c.target, home.path()), c.link);
    }
    c.write(c.link);
    EXPECT_TRUE(std::filesystem::is_symlink(c.link));
    EXPECT_EQ(readFile(c.target), "new text\n");
    struct stat st {};
    ASSERT_EQ(::stat(c.target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A partial file could be left beside the link or beside the real file, so both folders are
    // checked.
    EXPECT_FALSE(hasPartialFile(home.path()));
    EXPECT_FALSE(hasPartialFile(c.target.parent_path()));
  }
}

// A link to nothing, or links in a loop: the write fails naming the link and
// creates nothing, neither at the missing target nor in place of the link.
TEST(LocalFileSystem, WriteThroughABrokenOrLoopingLinkFailsAndCreatesNothing) {
  ScratchDir dir;
  LocalFileSystem fs(dir.str());
  writeFile(dir / "source", "text");
  std::filesystem::create_symlink("missing", dir / "dangling");
  std::filesystem::create_symlink("loopB", dir / "loopA");
  std::filesystem::create_symlink("loopA", dir / "loopB");
  // The text starts with the link's own name in quotes. A dangling link gets a sentence of its
  // own, the loop the system's message for ELOOP.
  struct Case {
    const char* link;
    int errnoValue;
    const char* text;
  } cases[] = {
      {"dangling", ENOENT, "“dangling”: The link’s target doesn’t exist."},
      {"loopA", ELOOP, "“loopA”: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto link = dir / c.link;
    auto before = std::filesystem::read_symlink(link);
    // Way 0 is the client's upload, way 1 a finished part put in place by replaceFile; both must
    // give the same error.
    for (int way = 0; way < 2; ++way) {
      try {
        if (way == 0) {
          fs.upload(dir / "source", link.string(), nullptr);
        } else {
          auto part = partFileIn(dir.path());
          writeFile(part, "text");
          // The test removes its own part before passing the error on, so that the final listing
          // shows just the links and the source.
          try {
            replaceFile(part, link);
          } catch (...) {
            ::unlink(part.c_str());
            throw;
          }
        }
        ADD_FAILURE() << "the write succeeded";
      } catch (const FileError& e) {
        EXPECT_EQ(e.errnoValue(), c.errnoValue);
        EXPECT_EQ(e.path(), link);
        EXPECT_EQ(e.description(), c.text);
      }
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      // Comparing the link's stored text shows that it was neither replaced nor pointed elsewhere.
      EXPECT_EQ(std::filesystem::read_symlink(link), before);
    }
  }
  // No "missing" in the list: opening a dangling link with O_CREAT would have created that file.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"dangling", "loopA", "loopB", "source"}));
}
