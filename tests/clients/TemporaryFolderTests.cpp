#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "TestSupport.h"
#include "clients/TemporaryFolder.h"
#include "model/Errors.h"

using namespace velto;

namespace {
// Runs the body with XDG_RUNTIME_DIR pointing at the given folder.
template <typename F>
void withRuntimeDir(const std::filesystem::path& dir, F body) {
  std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  body();
  if (saved.empty())
    ::unsetenv("XDG_RUNTIME_DIR");
  else
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}
}  // namespace

TEST(TemporaryFolder, CreatedPrivateAndReused) {
  velto::test::ScratchDir run;
  withRuntimeDir(run.path(), [&] {
    auto folder = privateTemporaryFolder();
    EXPECT_EQ(folder, run / "VeltoFTP");
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder of ours with wider rights is narrowed again.
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(privateTemporaryFolder(), folder);
    ::lstat(folder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  });
}

TEST(TemporaryFolder, RefusesALinkOrAFolderOfAnotherUser) {
  velto::test::ScratchDir run;
  velto::test::ScratchDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), run / "VeltoFTP");
  withRuntimeDir(run.path(), [&] { EXPECT_THROW(privateTemporaryFolder(), FileError); });

  velto::test::ScratchDir run2;
  std::filesystem::create_directory(run2 / "VeltoFTP");
  uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid();
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  ASSERT_EQ(::chown((run2 / "VeltoFTP").c_str(), other, other), 0);
  withRuntimeDir(run2.path(), [&] { EXPECT_THROW(privateTemporaryFolder(), FileError); });

  velto::test::ScratchDir run3;
  velto::test::writeFile(run3 / "VeltoFTP", "a plain file");
  withRuntimeDir(run3.path(), [&] { EXPECT_THROW(privateTemporaryFolder(), FileError); });
}

TEST(TemporaryFolder, FallsBackToTmpdirWithTheUserId) {
  velto::test::ScratchDir tmp;
  std::string savedRuntime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto folder = privateTemporaryFolder();
  ::unsetenv("TMPDIR");
  if (!savedRuntime.empty()) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  EXPECT_EQ(folder, tmp / ("VeltoFTP-" + std::to_string(::geteuid())));
}
