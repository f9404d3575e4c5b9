#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// relative() and resolve() are each other's inverse; staysInside() is the check made before a relative path
// from disk or a server names a file to write.
TEST(RemotePath, RelativePathsUnderARootTable) {
  struct Case {
    const char* path;
    const char* root;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {"/var/www", "/var/www", ""},
      {"/var/www/a", "/var/www", "a"},
      {"/var/www/a/b.txt", "/var/www/", "a/b.txt"},
      {"/var/wwwroot/a", "/var/www", std::nullopt},
      {"/var", "/var/www", std::nullopt},
      {"/a", "/", "a"},
      {"/", "/", ""},
      {"relative/x", "relative", "x"},
      {"/srv", "/srv/x", std::nullopt},
      // A trailing "/" on either side counts for nothing.
      {"/srv/x", "/srv/x/", ""},
      {"/srv/x/", "/srv/x", ""},
      {"/srv/x/a/", "/srv/x/", "a"},
      {"/srv/xy", "/srv/x/", std::nullopt},
      // A folder watcher's reports: the watched folder as given, joined with the path below it by one more "/".
      {"/home/u/a/b.txt", "/home/u", "a/b.txt"},
      {"/home/u", "/home/u", ""},
      {"/home/u//a", "/home/u/", "a"},
      {"/home/user/a", "/home/u", std::nullopt},
      {"/srv/a", "/home/u", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + c.root);
    EXPECT_EQ(RemotePath::relative(c.path, c.root), c.relative);
    if (c.relative && !std::string_view(c.root).ends_with('/') && !std::string_view(c.path).ends_with('/'))
      EXPECT_EQ(RemotePath::resolve(c.root, *c.relative), c.path);
  }
  EXPECT_EQ(RemotePath::resolve("/r/", "a/b"), "/r/a/b");
  EXPECT_EQ(RemotePath::resolve("/r/", ""), "/r/");
  EXPECT_EQ(RemotePath::resolve("/", "a"), "/a");
  EXPECT_EQ(RemotePath::resolve("/srv/x/", "a/b.txt"), "/srv/x/a/b.txt") << "no doubled slash";
}

TEST(RemotePath, StaysInsideTable) {
  struct Case {
    std::string relative;
    bool inside;
  };
  const Case cases[] = {
      {"a", true},
      {"a/b/c.txt", true},
      {".hidden/x", true},
      {"a..b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../evil.txt", false},
      {"a/../../b", false},
      {"a/./b", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {"..a/b", true},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    EXPECT_EQ(RemotePath::staysInside(c.relative), c.inside);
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

TEST(FileItem, PermissionBitsOfEveryListingsForm) {
  const std::vector<std::pair<std::string, std::optional<uint32_t>>> cases{
      {"644", 0644},
      {"0755", 0755},
      {"4750", 04750},
      {"-rw-------", 0600},
      {"-rwxr-xr-x", 0755},
      {"-rwsr-x---", 04750},
      {"drwxrwxrwt", 01777},
      {"-rwSr-----", 04640},
      {"lrwxrwxrwx", 0777},
      {"", std::nullopt},
      {"8", std::nullopt},
      {"07777x", std::nullopt},
      {"-rwxr-xr-", std::nullopt},
      {"-rwxq-xr-x", std::nullopt},
  };
  for (const auto& [text, bits] : cases) EXPECT_EQ(permissionBits(text), bits) << text;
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
