/*
 * Checks where the private temporary folder is placed, which rights it gets and when it is
 * refused, and then how scratch files and part files behave inside it. EnvSetting steers the
 * folder's location by pointing XDG_CACHE_HOME, HOME or TMPDIR at a ScratchDir. Each ScratchDir is
 * declared before the setting that uses it, so the variable is restored before the directory goes.
 * The environment belongs to the whole process, so these tests can't share it with others running
 * at the same time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "TestSupport.h"
#include "clients/TemporaryFolder.h"
#include "model/Errors.h"

using namespace velto;

namespace {
// Sets (or, given nothing, unsets) an environment variable for one scope.
class EnvSetting {
 public:
  // Keeps the pointer to the name, not a copy, so the name must outlive the object, as a string
  // literal does. The old value is copied before setenv, which may invalidate what getenv
  // returned.
  EnvSetting(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // A variable that was unset is unset again rather than left empty. Two settings of one name
  // unwind in reverse order, each putting back what it found.
  ~EnvSetting() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Uses lstat, so a link would report its own mode and not its target's. A missing path gives 0,
// which fails a comparison with 0700 or 0600.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
}  // namespace

TEST(TemporaryFolder, CreatedPrivateInTheCacheHomeAndReused) {
  velto::test::ScratchDir cache;
  EnvSetting home("XDG_CACHE_HOME", (cache / "missing/cache").string());
  auto folder = privateTemporaryFolder();
  EXPECT_EQ(folder, cache / "missing/cache/VeltoFTP/tmp");
  // Every level made on the way is the user's alone.
  for (const auto& made : {cache / "missing", cache / "missing/cache", cache / "missing/cache/VeltoFTP", folder})
    EXPECT_EQ(modeOf(made), 0700u) << made;
  // A folder of ours with wider rights is narrowed again.
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(privateTemporaryFolder(), folder);
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(TemporaryFolder, TheCacheHomeDefaultsToTheHomeFolder) {
  velto::test::ScratchDir home;
  EnvSetting noCache("XDG_CACHE_HOME", std::nullopt);
  EnvSetting homeDir("HOME", home.path().string());
  EXPECT_EQ(privateTemporaryFolder(), home / ".cache/VeltoFTP/tmp");
  // A relative cache home is no cache home.
  EnvSetting relative("XDG_CACHE_HOME", "relative/cache");
  EXPECT_EQ(privateTemporaryFolder(), home / ".cache/VeltoFTP/tmp");
}

TEST(TemporaryFolder, RefusesALinkOrAFolderOfAnotherUser) {
  velto::test::ScratchDir cache;
  velto::test::ScratchDir elsewhere;
  std::filesystem::create_directories(cache / "VeltoFTP");
  // The target is an ordinary folder of this user, so a check that followed the link would accept
  // it.
  std::filesystem::create_directory_symlink(elsewhere.path(), cache / "VeltoFTP/tmp");
  {
    EnvSetting home("XDG_CACHE_HOME", cache.path().string());
    EXPECT_THROW(privateTemporaryFolder(), FileError);
  }

  velto::test::ScratchDir cache3;
  std::filesystem::create_directories(cache3 / "VeltoFTP");
  velto::test::writeFile(cache3 / "VeltoFTP/tmp", "a plain file");
  {
    EnvSetting home("XDG_CACHE_HOME", cache3.path().string());
    EXPECT_THROW(privateTemporaryFolder(), FileError);
  }

  // The skip leaves the test at once, so the checks that work without root must come before it.
  if (::geteuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  velto::test::ScratchDir cache2;
  std::filesystem::create_directories(cache2 / "VeltoFTP/tmp");
  ASSERT_EQ(::chown((cache2 / "VeltoFTP/tmp").c_str(), 65534, 65534), 0);
  EnvSetting home("XDG_CACHE_HOME", cache2.path().string());
  EXPECT_THROW(privateTemporaryFolder(), FileError);
}

TEST(TemporaryFolder, FallsBackToTmpdirWithTheUserIdWithoutAnyHome) {
  velto::test::ScratchDir tmp;
  EnvSetting noCache("XDG_CACHE_HOME", std::nullopt);
  EnvSetting noHome("HOME", std::nullopt);
  EnvSetting tmpdir("TMPDIR", tmp.path().string());
  // TMPDIR may be shared between users, so the name carries the effective user id: id 1000 gives
  // "VeltoFTP-1000".
  EXPECT_EQ(privateTemporaryFolder(), tmp / ("VeltoFTP-" + std::to_string(::geteuid())));
}

TEST(ScratchFile, PrivateWhileItLivesAndGoneWithItsFolderAfter) {
  velto::test::ScratchDir cache;
  EnvSetting home("XDG_CACHE_HOME", cache.path().string());
  std::filesystem::path path;
  {
    ScratchFile scratch("hash");
    path = scratch.path();
    EXPECT_EQ(path.filename(), "hash");
    // Two levels up, because each scratch file sits in a folder of its own inside the temporary
    // folder.
    EXPECT_EQ(path.parent_path().parent_path(), privateTemporaryFolder());
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // A client's part file beside it goes too.
    velto::test::writeFile(partFileIn(path.parent_path()), "part");
  }
  // The folder can vanish only if both the scratch file and the part file beside it were removed.
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));

  // Errors about the scratch file or its folder name the file the user knows;
  // others pass unchanged.
  ScratchFile scratch("resume");
  struct Case {
    std::filesystem::path errorPath;
    std::filesystem::path shown;
  };
  const Case cases[] = {
      {scratch.path(), "/srv/big.iso"},
      {partFileIn(scratch.path().parent_path()), "/srv/big.iso"},
      {"/home/u/target.iso", "/home/u/target.iso"},
  };
  for (const auto& c : cases) {
    try {
      scratch.fill("/srv/big.iso", [&] { throw FileError(ENOSPC, c.errorPath); });
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "the error went missing";
    } catch (const FileError& error) {
      EXPECT_EQ(error.path(), c.shown);
      EXPECT_EQ(error.errnoValue(), ENOSPC);
    }
  }
  // A refused folder makes no scratch file.
  velto::test::ScratchDir linked;
  velto::test::ScratchDir elsewhere;
  std::filesystem::create_directory(linked / "VeltoFTP");
  std::filesystem::create_directory_symlink(elsewhere.path(), linked / "VeltoFTP/tmp");
  EnvSetting refused("XDG_CACHE_HOME", linked.path().string());
  EXPECT_THROW(ScratchFile("hash"), FileError);
  // Nothing was written through the link before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}

TEST(PartFile, NamesAreHiddenAndAResumeKeyGivesTheSameNameAgain) {
  auto fresh = partFileIn("/data/folder");
  EXPECT_EQ(fresh.parent_path(), "/data/folder");
  // Without a key, two calls for one folder give two names, so parallel transfers don't share a
  // part.
  EXPECT_NE(fresh, partFileIn("/data/folder"));
  auto keyed = partFileIn("/data/folder", "/remote/a.bin\n/data/folder/a.bin");
  EXPECT_EQ(keyed, partFileIn("/data/folder", "/remote/a.bin\n/data/folder/a.bin"));
  EXPECT_NE(keyed, partFileIn("/data/folder", "/remote/b.bin\n/data/folder/b.bin"));

  struct Case {
    std::filesystem::path file;
    bool isPart;
  };
  // The accepted literal has a leading dot, 24 hex digits and the suffix. The rejected rows break
  // that form in one or more places.
  const Case cases[] = {
      {fresh, true},
      {keyed, true},
      {"/x/.0cecc693f4327e0f3c3a5900.veltopart", true},
      {"/x/0cecc693f4327e0f3c3a5900.veltopart", false},  // not hidden
      {"/x/.notes.veltopart", false},                    // a user's own name
      {"/x/.0cecc693f4327e0f3c3a590.veltopart", false},  // 23 digits
      {"/x/.veltopart", false},
      {"/x/a.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPartFile(c.file), c.isPart) << c.file;
}
