/*
 * Checks where temporary files are placed and what remains after removal. Each test points
 * XDG_CACHE_HOME at its own scratch directory just around the temporaryFile calls and then
 * restores it, so the paths land in a tree the test can inspect. The returned path is examined
 * first and written to afterwards, which shows whether its folder accepts files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "TestSupport.h"
#include "engines/transfer/BatchOperations.h"
#include "model/Uuid.h"

using namespace velto;

TEST(TemporaryFile, FreshPrivateFolderPerCallAndRemovalKeepsTheFolder) {
  velto::test::ScratchDir run;
  std::string saved = std::getenv("XDG_CACHE_HOME");
  ::setenv("XDG_CACHE_HOME", run.path().c_str(), 1);
  auto a = BatchOperations::temporaryFile("resume");
  auto b = BatchOperations::temporaryFile("resume");
  ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);

  EXPECT_NE(a, b);
  EXPECT_EQ(a.filename(), "resume");
  EXPECT_EQ(a.parent_path().parent_path(), run / "VeltoFTP/tmp");
  EXPECT_TRUE(Uuid::parse(a.parent_path().filename().string()).has_value());
  EXPECT_FALSE(std::filesystem::exists(a));
  struct stat st {};
  ASSERT_EQ(::stat(a.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  velto::test::writeFile(a, "scratch");
  BatchOperations::removeTemporary(a);
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_TRUE(std::filesystem::is_directory(a.parent_path()));
  BatchOperations::removeTemporary(a);  // a missing file is no error
}

TEST(TemporaryFile, RefusedFolderGivesAPathWhereWritesFail) {
  velto::test::ScratchDir run;
  velto::test::ScratchDir elsewhere;
  std::filesystem::create_directory(run / "VeltoFTP");
  // The link leads to a real, writable directory, so the write below can fail only if the linked
  // folder is refused, and a followed link would leave a trace in elsewhere.
  std::filesystem::create_directory_symlink(elsewhere.path(), run / "VeltoFTP/tmp");
  std::string saved = std::getenv("XDG_CACHE_HOME");
  ::setenv("XDG_CACHE_HOME", run.path().c_str(), 1);
  auto file = BatchOperations::temporaryFile("hash");
  ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
  EXPECT_EQ(file.filename(), "hash");
  std::ofstream out(file);
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}
