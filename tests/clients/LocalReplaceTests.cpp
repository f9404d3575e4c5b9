// Replacing a file on this machine's disk (a download over it, a copy onto
// it) keeps all that a write in place keeps: each row replaces a file once
// through LocalFileSystem::copyFile and a twin of it by a plain truncate and
// write, and compares what the two became.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/LocalReplace.h"
#include "clients/TemporaryFolder.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

void writeInPlace(const fs::path& file, const std::string& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

TEST(LocalReplace, ACopyOverAFileKeepsWhatAWriteInPlaceKeeps) {
  passwd* other = ::getpwnam("nobody");
  group* web = ::getgrnam("www-data");
  ASSERT_TRUE(other && web);
  struct Row {
    const char* what;
    unsigned mode;
    bool foreignOwner = false;  // another user and group own it
    bool hardLink = false;      // "twin.txt" is a second name of it
    bool link = false;          // the copy goes to "cfg.txt" -> "f.txt"
  } rows[] = {
      {"a private file", 0600},
      {"a set-group-id script", 02750},
      {"a file of another user and group", 0640, true},
      {"a file with a second hard link", 0644, false, true},
      {"a link to a private file", 0600, false, false, true},
  };
  ScratchDir dir("local-replace");
  writeFile(dir / "new.txt", "new bytes\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const char* side : {"ours", "plain"}) {
      fs::create_directory(dir / side);
      auto file = dir / side / "f.txt";
      writeFile(file, "old bytes\n");
      if (row.foreignOwner) ASSERT_EQ(::chown(file.c_str(), other->pw_uid, web->gr_gid), 0);
      ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
      if (row.hardLink) fs::create_hard_link(file, dir / side / "twin.txt");
      if (row.link) fs::create_symlink("f.txt", dir / side / "cfg.txt");
    }
    const char* name = row.link ? "cfg.txt" : "f.txt";
    LocalFileSystem::copyFile(dir / "new.txt", dir / "ours" / name, nullptr, {});
    writeInPlace(dir / "plain" / name, "new bytes\n");
    for (const char* each : {"f.txt", "twin.txt", "cfg.txt"}) {
      SCOPED_TRACE(each);
      auto a = dir / "ours" / each, b = dir / "plain" / each;
      ASSERT_EQ(fs::exists(fs::symlink_status(a)), fs::exists(fs::symlink_status(b)));
      if (!fs::exists(fs::symlink_status(a))) continue;
      EXPECT_EQ(readFile(a), "new bytes\n");
      expectKeptAlike(a, b);
    }
    for (const auto& entry : fs::directory_iterator(dir / "ours"))
      EXPECT_FALSE(isPartFile(entry.path())) << entry.path();
    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "plain");
  }
}

// The part is as private as the file before a byte goes in, and a file with
// a second name is never replaced through one.
TEST(LocalReplace, ThePartIsNarrowedBeforeAnyByte) {
  ScratchDir dir("local-part");
  const struct {
    const char* what;
    unsigned mode;
    bool hardLink;
    bool throughPart;
  } rows[] = {
      {"private", 0600, false, true},
      {"shared", 0664, false, true},
      {"hard-linked", 0600, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto file = dir / "f.txt";
    writeFile(file, "old\n");
    ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
    if (row.hardLink) fs::create_hard_link(file, dir / "twin.txt");
    auto part = partFileIn(dir.path());
    EXPECT_EQ(LocalReplace::preparePart(part, file), row.throughPart);
    struct stat st {};
    if (row.throughPart) {
      ASSERT_EQ(::lstat(part.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0);
      EXPECT_EQ(st.st_mode & 07777, row.mode) << std::oct << (st.st_mode & 07777);
      ::unlink(part.c_str());
    } else {
      EXPECT_NE(::lstat(part.c_str(), &st), 0) << "no part is left";
    }
    fs::remove(file);
    fs::remove(dir / "twin.txt");
  }
}

}  // namespace
}  // namespace velto::test
