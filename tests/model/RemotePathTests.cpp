#include <gtest/gtest.h>

#include "model/FileItem.h"
#include "model/RemotePath.h"

using namespace velto;

TEST(RemotePath, NormalizeNameParentTable) {
  struct Case {
    const char* input;
    const char* normalized;
    const char* name;
    const char* parent;
  };
  const Case cases[] = {
      {"", "/", "/", "/"},
      {"/", "/", "/", "/"},
      {"a//b", "/a/b", "b", "/a"},
      {".", "/", ".", "/"},
      {"..", "/", "..", "/"},
      {"/a/../../b", "/b", "b", "/a/../.."},
      {"/a/b/", "/a/b", "b", "/a"},
      {"/a/./b/../c", "/a/c", "c", "/a/./b/.."},
      {"/a/..", "/", "..", "/a"},
      {"x/..", "/", "..", "/x"},
      {"///", "/", "/", "/"},
      {"/srv/data/", "/srv/data", "data", "/srv"},
      {"/a b/c#d", "/a b/c#d", "c#d", "/a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(RemotePath::normalize(c.input), c.normalized);
    EXPECT_EQ(RemotePath::name(c.input), c.name);
    EXPECT_EQ(RemotePath::parent(c.input), c.parent);
  }
}

TEST(RemotePath, JoinTable) {
  struct Case {
    const char* base;
    const char* name;
    const char* result;
  };
  const Case cases[] = {
      {"/", "x", "/x"}, {"/a", "x", "/a/x"}, {"/a/", "x", "/a/x"},
      {"", "x", "/x"},  {"/a", "", "/a/"},   {"/a", "/x", "/a//x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.name);
    EXPECT_EQ(RemotePath::join(c.base, c.name), c.result);
  }
}

TEST(RemotePath, NormalizedPathsNeverHoldDotOrEmptyComponents) {
  for (const char* input : {"../../etc/passwd", "/a/./../..//b/.", "a/b/../../../c", "//..//..//"}) {
    auto out = RemotePath::normalize(input);
    SCOPED_TRACE(input);
    ASSERT_EQ(out.front(), '/');
    EXPECT_EQ(out.find("//"), std::string::npos);
    for (auto& piece : RemotePath::components(out)) {
      EXPECT_NE(piece, ".");
      EXPECT_NE(piece, "..");
    }
  }
}

TEST(FileItem, NameDefaultsToLastComponentAndHiddenUsesNameOnly) {
  EXPECT_EQ(FileItem("/srv/data/", std::nullopt, true, false, 0).name, "data");
  EXPECT_EQ(FileItem("/", std::nullopt, true, false, 0).name, "/");
  EXPECT_TRUE(FileItem("/h/.profile", std::nullopt, false, false, 1).isHidden());
  EXPECT_FALSE(FileItem("/h/a.b", std::nullopt, false, false, 1).isHidden());
  EXPECT_FALSE(FileItem("/h/.config/a", std::nullopt, false, false, 1).isHidden());
}

TEST(FileItem, EqualityCoversOptionalsButIdentityIsThePath) {
  FileItem a("/x/f", std::nullopt, false, false, 5);
  FileItem b = a;
  b.created = Date{12.5};
  EXPECT_NE(a, b);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(std::hash<FileItem>()(a), std::hash<FileItem>()(b));
  b.created.reset();
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<FileItem>()(a), std::hash<FileItem>()(b));
}
