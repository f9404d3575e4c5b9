#include <gtest/gtest.h>

#include <thread>

#include "engines/compare/HashCache.h"

using namespace velto;

namespace {
FileItem file(std::string path, int64_t size, std::optional<double> unixSeconds) {
  std::optional<Date> modified;
  if (unixSeconds) modified = Date::fromUnix(*unixSeconds);
  return FileItem(std::move(path), std::nullopt, false, false, size, modified);
}
}  // namespace

TEST(HashCache, KeyFormTable) {
  struct Case {
    FileItem item;
    const char* key;
  };
  const Case cases[] = {
      {file("/site/index.html", 2048, 10.5), "/site/index.html|2048|10.5"},
      {file("/a", 0, 10.0), "/a|0|10.0"},
      {file("/a", 7, std::nullopt), "/a|7|0.0"},
      {file("/a", -1, -2.25), "/a|-1|-2.25"},
      {file("/a", 1, 1700000000.0), "/a|1|1700000000.0"},
      {file("/a", 1, 1700000000.125), "/a|1|1700000000.125"},
      {file("/a", 1, 0.0), "/a|1|0.0"},
      // Plain notation where a shortest form would switch to an exponent.
      {file("/a", 1, 1e21), "/a|1|1000000000000000000000.0"},
      {file("/a", 1, -1e21), "/a|1|-1000000000000000000000.0"},
      // The path is taken exactly as listed, separators and all.
      {file("/x|y/ä b", 9223372036854775807LL, 1.0), "/x|y/ä b|9223372036854775807|1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(HashCache::key(c.item), c.key);

  // A date from the 2001-based store reads back to the same key: the
  // conversion to 1970 seconds is the plain sum.
  FileItem stored = file("/f", 5, std::nullopt);
  stored.modified = Date{789456123.25};
  EXPECT_EQ(HashCache::key(stored), "/f|5|1767763323.25");
}

TEST(HashCache, SnapshotLookupAndStore) {
  HashCache empty;
  EXPECT_TRUE(empty.snapshot().empty());
  EXPECT_FALSE(empty.lookup("k"));
  empty.store("h1", "k");
  EXPECT_EQ(empty.snapshot(), (HashCache::Map{{"k", "h1"}}));
  empty.store("h2", "k");
  EXPECT_EQ(empty.snapshot(), (HashCache::Map{{"k", "h2"}}));
  EXPECT_EQ(empty.lookup("k"), "h2");

  // Keys of any form are kept unchanged; a later time is a new key beside the old one.
  const HashCache::Map saved = {{"not a key", "x"}, {HashCache::key(file("/f", 3, 100.0)), "old"}};
  HashCache cache(saved);
  EXPECT_EQ(cache.snapshot(), saved);
  auto newer = HashCache::key(file("/f", 3, 101.0));
  EXPECT_FALSE(cache.lookup(newer));
  cache.store("new", newer);
  auto snap = cache.snapshot();
  EXPECT_EQ(snap.size(), 3u);
  EXPECT_EQ(snap.at("/f|3|100.0"), "old");
  EXPECT_EQ(snap.at("/f|3|101.0"), "new");
}

TEST(HashCache, ConcurrentStoresAndSnapshotsAreSerialised) {
  HashCache cache;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        cache.store(std::to_string(t), "k" + std::to_string(i));
        if (i % 100 == 0) (void)cache.snapshot();
        (void)cache.lookup("k" + std::to_string(i / 2));
      }
    });
  threads.clear();
  EXPECT_EQ(cache.snapshot().size(), 2000u);
}
