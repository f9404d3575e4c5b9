// The record of what a sync pass wrote tells the pass's own writes from a
// user's later change, also a change that keeps the size and the date, and
// one made through a link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "TestSupport.h"
#include "engines/sync/LocalWrites.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

timespec modifiedOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mtim;
}

// Puts the file's modification time back to `when`, as touch -r or cp -p do.
void setModified(const fs::path& file, const timespec& when) {
  timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Rewrites the file in place (same inode), as an editor that saves in place
// or rsync --inplace does.
void rewriteInPlace(const fs::path& file, const std::string& bytes) { writeFile(file, bytes); }

}  // namespace

TEST(LocalWrites, TellsTheRunsOwnWritesFromAUsersChange) {
  struct Case {
    const char* name;
    // Makes the noted path (below `dir`) and returns it.
    std::function<fs::path(const fs::path& dir)> make;
    // What the user does after the pass noted the path; nothing for no change.
    std::function<void(const fs::path& path)> change;
    bool unchanged;
  };
  auto file = [](const fs::path& dir) {
    writeFile(dir / "a.txt", "downloaded");
    return dir / "a.txt";
  };
  // notes.txt in the folder, leading to a file elsewhere.
  auto link = [](const fs::path& dir) {
    fs::create_directories(dir / "elsewhere");
    writeFile(dir / "elsewhere/notes.txt", "downloaded");
    fs::create_directories(dir / "synced");
    fs::create_symlink(dir / "elsewhere/notes.txt", dir / "synced/notes.txt");
    return dir / "synced/notes.txt";
  };
  const Case cases[] = {
      {"a file left alone", file, nullptr, true},
      {"a file edited in place, same size, its date put back (touch -r, cp -p)", file,
       [](const fs::path& path) {
         auto date = modifiedOf(path);
         rewriteInPlace(path, "DOWNLOADED");
         setModified(path, date);
       },
       false},
      {"a link left alone", link, nullptr, true},
      {"a link whose target was edited, the link untouched", link,
       [](const fs::path& path) { rewriteInPlace(fs::read_symlink(path), "edited, longer"); }, false},
      {"a link whose target was edited, same size, date put back", link,
       [](const fs::path& path) {
         auto date = modifiedOf(path);
         rewriteInPlace(fs::read_symlink(path), "DOWNLOADED");
         setModified(path, date);
       },
       false},
      {"a link that became a plain file with the target's bytes", link,
       [](const fs::path& path) {
         fs::remove(path);
         fs::copy_file(path.parent_path().parent_path() / "elsewhere/notes.txt", path);
       },
       false},
      {"a folder with a file put into it",
       [](const fs::path& dir) {
         fs::create_directories(dir / "made");
         return dir / "made";
       },
       [](const fs::path& path) { writeFile(path / "new.txt", "new"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("local-writes");
    const fs::path path = c.make(dir.path());
    LocalWrites written;
    written.note(path.string());
    ASSERT_EQ(written.size(), 1u);
    ASSERT_TRUE(written.isUnchanged(path.string())) << "as the pass left it";
    if (c.change) {
      // Later than any time stamp the pass's own write carries.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change(path);
    }
    EXPECT_EQ(written.isUnchanged(path.string()), c.unchanged);
  }
}
