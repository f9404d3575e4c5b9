/*
 * Runs FolderComparer over pairs of small disk trees and checks the status, newer side and order
 * of the entries it returns, as well as which server files it had to download. Trees holds both
 * sides: the local one is read through a LocalFileSystem, the other through a ServerView, whose
 * hooks and failure maps inject trouble and whose download log shows when content was needed. A
 * typical test writes files with put, runs compare, and looks entries up with find or paths.
 * Modification times and sizes decide many outcomes, so the times passed to put are part of each
 * case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stop_token>

#include "ComparerTestSupport.h"
#include "clients/TemporaryFolder.h"
#include "engines/compare/FolderComparer.h"

using namespace velto;
using namespace velto::test;

namespace {

constexpr auto same = ComparisonStatus::same;
constexpr auto different = ComparisonStatus::different;
constexpr auto localOnly = ComparisonStatus::localOnly;
constexpr auto remoteOnly = ComparisonStatus::remoteOnly;
constexpr auto unreadable = ComparisonStatus::unreadable;
constexpr auto L = ComparisonSide::local;
constexpr auto R = ComparisonSide::remote;
using Side = std::optional<ComparisonSide>;

// Nothing reads the pointer; it exists so that the call runs during static initialisation, before
// the tests start.
[[maybe_unused]] ::testing::Environment* const privateRuntimeFolder = velto::test::usePrivateRuntimeFolder();

// A local tree and a "server" tree, compared through a LocalFileSystem and a ServerView.
struct Trees {
  ScratchDir localDir{"local"};
  ScratchDir remoteDir{"remote"};
  // Both clients are rooted at "/", so folders are passed as absolute paths, and the failure maps
  // of the server side are keyed by full disk paths too.
  LocalFileSystem local{"/"};
  ServerView remote;
  std::vector<std::string> progress;

  // Clears the reported paths first, so progress describes the latest call. The server's download
  // log is not cleared and adds up over calls; a test that counts downloads per call must use
  // clearDownloads in between.
  std::vector<FolderDifference> compare(const std::string& under = "", HashCache* cache = nullptr,
                                        const std::string& extra = "", std::stop_token stop = {}) {
    progress.clear();
    return FolderComparer::compare(
        localDir.str(), local, remoteDir.str(), remote, under, cache, extra,
        [this](const std::string& path) { progress.push_back(path); }, stop);
  }
};

// The pointer leads into the given vector and dies with it. Passing a temporary result works only
// when the pointer is used within the same expression.
const FolderDifference* find(const std::vector<FolderDifference>& result, const std::string& path) {
  for (const auto& d : result)
    if (d.relativePath == path) return &d;
  return nullptr;
}

// Keeps the order of the result, so comparing with a list checks the sorting as well as the
// members.
std::vector<std::string> paths(const std::vector<FolderDifference>& result) {
  std::vector<std::string> out;
  for (const auto& d : result) out.push_back(d.relativePath);
  return out;
}

// The added slash makes the whole last name match. Without it, a download of "unequal" would also
// count as one of "equal".
bool downloaded(const ServerView& remote, const std::string& suffix) {
  for (const auto& path : remote.downloads())
    if (path.ends_with("/" + suffix)) return true;
  return false;
}

}  // namespace

TEST(FolderComparer, ClassifiesFilePairsBySizeDateAndContent) {
  Trees t;
  struct Case {
    const char* name;
    std::string localContent;
    double localTime;
    std::string remoteContent;
    double remoteTime;
    ComparisonStatus status;
    Side newer;
    // Whether the server's file must have been downloaded, which tells a verdict by content from
    // one by size and date.
    bool hashed;
  };
  const double T = baseTime;
  // Equal sizes with dates up to 2 s apart pass as same unread; a larger gap calls for hashes.
  // Unequal sizes differ without hashing, and the date gap then only picks the newer side. For
  // "apart2_5Differ" both sizes are 4, the gap of 2.5 s is over 2, the hashes differ and the local
  // date is later, so local is newer. In "size1sApart" the sizes differ but 1 s is too little to
  // name a newer side.
  const Case cases[] = {
      {"within2s", "aaaa", T + 2.0, "bbbb", T, same, {}, false},  // content differs, never read
      {"within2sRemoteLater", "aaaa", T, "bbbb", T + 2.0, same, {}, false},
      {"apart2_5Equal", "same", T + 2.5, "same", T, same, {}, true},
      {"apart2_5Differ", "abcd", T + 2.5, "wxyz", T, different, L, true},
      {"apart2_5DifferRemoteLater", "abcd", T, "wxyz", T + 2.5, different, R, true},
      {"sizeLocal10sLater", "longer", T + 10, "short", T, different, L, false},
      {"sizeRemote10sLater", "longer", T, "short", T + 10, different, R, false},
      {"size1sApart", "longer", T + 1, "short", T, different, {}, false},
      {"emptyBoth", "", T, "", T + 100, same, {}, true},
  };
  for (const auto& c : cases) {
    put(t.localDir.path(), c.name, c.localContent, c.localTime);
    put(t.remoteDir.path(), c.name, c.remoteContent, c.remoteTime);
  }
  auto result = t.compare();
  // One entry for each pair, so no name was split into a local and a remote entry. It stops the
  // test here because the lookups below rely on it.
  ASSERT_EQ(result.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* d = find(result, c.name);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, c.status);
    EXPECT_EQ(d->newer, c.newer);
    EXPECT_FALSE(d->isDirectory);
    EXPECT_EQ(downloaded(t.remote, c.name), c.hashed);
    ASSERT_TRUE(d->local && d->remote);
    EXPECT_EQ(d->local->path, (t.localDir / c.name).string());
    EXPECT_EQ(d->remote->path, (t.remoteDir / c.name).string());
  }
}

TEST(FolderComparer, MissingDatesAreSettledByContentWithoutNewerSide) {
  Trees t;
  put(t.localDir.path(), "equal", "xyz", baseTime);
  put(t.remoteDir.path(), "equal", "xyz", baseTime);
  // The files lie 100 s apart on disk, so a newer side would be reported if the server's date were
  // known. The missing side below therefore shows that one date alone is not enough.
  put(t.localDir.path(), "unequal", "xyz", baseTime + 100);
  put(t.remoteDir.path(), "unequal", "abc", baseTime);
  // Four bytes against three settle this pair by size, so it must not be downloaded even without a
  // date.
  put(t.localDir.path(), "sized", "xyzw", baseTime + 100);
  put(t.remoteDir.path(), "sized", "abc", baseTime);
  // Matches bare names and strips the date from the server's listing only; the local items keep
  // theirs.
  t.remote.undated = {"equal", "unequal", "sized"};
  auto result = t.compare();
  for (const char* name : {"equal", "unequal", "sized"}) ASSERT_TRUE(find(result, name)) << name;
  EXPECT_EQ(find(result, "equal")->status, same);
  EXPECT_EQ(find(result, "unequal")->status, different);
  EXPECT_EQ(find(result, "unequal")->newer, std::nullopt);
  EXPECT_EQ(find(result, "sized")->status, different);
  EXPECT_EQ(find(result, "sized")->newer, std::nullopt);
  EXPECT_TRUE(downloaded(t.remote, "equal"));
  EXPECT_FALSE(downloaded(t.remote, "sized"));
}

TEST(FolderComparer, FoldersOneSidedTreesKindsAndLinks) {
  Trees t;
  put(t.localDir.path(), "a/b/c.txt", "c");
  put(t.remoteDir.path(), "r/s.txt", "s");
  // A folder against a file: one entry, nothing below it.
  put(t.localDir.path(), "kind/inner.txt", "i");
  // The entry counts as different and as a folder, though only the local side is one, and
  // "inner.txt" must not appear.
  put(t.remoteDir.path(), "kind", "file");
  // A linked folder on either side is reported but never entered.
  put(t.localDir.path(), "real/x.txt", "x");
  std::filesystem::create_directory_symlink(t.localDir / "real", t.localDir / "link");
  std::filesystem::create_directory(t.remoteDir / "link");
  // Would show up as "link/only-remote.txt" if the walk entered the pair because the server's side
  // is a real folder.
  put(t.remoteDir.path(), "link/only-remote.txt", "o");
  std::filesystem::create_directory(t.remoteDir / "real");
  put(t.remoteDir.path(), "real/x.txt", "x");
  put(t.remoteDir.path(), "both/f", "f");
  put(t.localDir.path(), "both/f", "f");

  auto result = t.compare();
  const std::vector<std::string> expected = {"a",    "a/b", "a/b/c.txt", "both", "both/f",    "kind",
                                             "link", "r",   "r/s.txt",   "real", "real/x.txt"};
  EXPECT_EQ(paths(result), expected);
  struct Row {
    const char* path;
    ComparisonStatus status;
    bool isDirectory;
  };
  const Row rows[] = {{"a", localOnly, true}, {"a/b", localOnly, true},   {"a/b/c.txt", localOnly, false},
                      {"both", same, true},   {"both/f", same, false},    {"kind", different, true},
                      {"link", same, true},   {"r", remoteOnly, true},    {"r/s.txt", remoteOnly, false},
                      {"real", same, true},   {"real/x.txt", same, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto* d = find(result, row.path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, row.status);
    EXPECT_EQ(d->isDirectory, row.isDirectory);
    // Holds for folders as well: their own dates, set by the moment the test made them, must not
    // produce a newer side.
    EXPECT_EQ(d->newer, std::nullopt);
  }
  ASSERT_TRUE(find(result, "a"));
  ASSERT_TRUE(find(result, "link"));
  EXPECT_TRUE(find(result, "a")->local.has_value());
  EXPECT_FALSE(find(result, "a")->remote.has_value());
  ASSERT_TRUE(find(result, "link")->local);
  EXPECT_TRUE(find(result, "link")->local->isSymlink);
  // Progress names every visited path once, before its classification.
  auto reported = t.progress;
  // Reports arrive in the order of the walk, not of the result, so they are sorted first. For
  // these lower-case names a plain byte sort gives the expected order.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, expected);
}

// A local link that can't be followed is unreadable with its reason, whether
// the server holds that name (same size, so only hashes would tell) or not;
// a link to a file is compared as that file.
TEST(FolderComparer, LocalLinksThatLeadNowhereAreUnreadable) {
  Trees t;
  put(t.localDir.path(), "target.txt", "text");
  put(t.remoteDir.path(), "target.txt", "text");
  // Empty on the server, while the local side of this name is a link to itself.
  put(t.remoteDir.path(), "on-both", "");
  put(t.remoteDir.path(), "to-target.txt", "text");
  std::filesystem::create_symlink("missing", t.localDir / "dangling");
  std::filesystem::create_symlink("on-both", t.localDir / "on-both");  // a link to itself
  std::filesystem::create_symlink("loop-b", t.localDir / "loop-a");
  std::filesystem::create_symlink("loop-a", t.localDir / "loop-b");
  // Goes on below a regular file, which the system reports as "not a directory" rather than "no
  // such file". Both count as dangling.
  std::filesystem::create_symlink("target.txt/x", t.localDir / "through-a-file");
  std::filesystem::create_symlink("target.txt", t.localDir / "to-target.txt");
  auto result = t.compare();
  const struct {
    const char* path;
    ComparisonStatus status;
    const char* reason;
  } rows[] = {{"dangling", ComparisonStatus::unreadable, FolderComparer::danglingLinkReason},
              {"loop-a", ComparisonStatus::unreadable, FolderComparer::loopedLinkReason},
              {"loop-b", ComparisonStatus::unreadable, FolderComparer::loopedLinkReason},
              {"on-both", ComparisonStatus::unreadable, FolderComparer::loopedLinkReason},
              {"through-a-file", ComparisonStatus::unreadable, FolderComparer::danglingLinkReason},
              {"target.txt", ComparisonStatus::same, ""},
              {"to-target.txt", ComparisonStatus::same, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto* d = find(result, row.path);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, row.status);
    EXPECT_EQ(d->reason, row.reason);
    EXPECT_EQ(d->newer, std::nullopt);
  }
  // Neither unreadable nor same entries count as differing, so links that lead nowhere mark no
  // path.
  EXPECT_TRUE(FolderComparer::differingPaths(result).empty());
}

TEST(FolderComparer, NamesMatchAcrossUnicodeNormalisation) {
  Trees t;
  put(t.localDir.path(), "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", "same");      // precomposed
  put(t.remoteDir.path(), "cafe\xCC\x81/re\xCC\x81sume\xCC\x81.txt", "same");  // decomposed
  put(t.remoteDir.path(), "only-e\xCC\x81", "x");
  auto result = t.compare();
  // A matched pair is listed under the local spelling, here the precomposed one. A name found only
  // on the server keeps the server's bytes.
  EXPECT_EQ(paths(result),
            (std::vector<std::string>{"caf\xC3\xA9", "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt", "only-e\xCC\x81"}));
  auto* file = find(result, "caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, same);
  // Each side keeps its own spelling in its item.
  ASSERT_TRUE(file->remote);
  EXPECT_EQ(file->remote->path, (t.remoteDir / "cafe\xCC\x81/re\xCC\x81sume\xCC\x81.txt").string());
  ASSERT_TRUE(find(result, "only-e\xCC\x81"));
  EXPECT_EQ(find(result, "only-e\xCC\x81")->status, remoteOnly);
}

TEST(FolderComparer, AlwaysFilteredNamesAndGitFolder) {
  Trees t;
  for (auto* dir : {&t.localDir, &t.remoteDir}) {
    put(dir->path(), ".DS_Store", "x");
    put(dir->path(), "sub/.DS_Store", "x");
    put(dir->path(), ".abc.veltopart", "x");
    put(dir->path(), "sub/file.veltopart", "x");
  }
  put(t.localDir.path(), ".git/HEAD", "ref");
  // Spaces, tabs and line breaks alone count as no rules, so ".git" is still compared.
  auto withoutRules = t.compare("", nullptr, "  \n\t\n");
  // "sub" stays as a folder found on both sides, although everything inside it was filtered out.
  EXPECT_EQ(paths(withoutRules), (std::vector<std::string>{".git", ".git/HEAD", "sub"}));
  // Any non-blank ignore text, even only a comment, skips ".git".
  auto withComment = t.compare("", nullptr, "# nothing here");
  EXPECT_EQ(paths(withComment), (std::vector<std::string>{"sub"}));
}

TEST(FolderComparer, ServerNamesThatLeaveTheFolderAreDropped) {
  Trees t;
  put(t.remoteDir.path(), "ok.txt", "x");
  // Runs for each server listing after the disk was read, so the bad names reach the comparer as
  // if the server had sent them.
  t.remote.listHook = [](const std::string&, std::vector<FileItem>& items) {
    for (const char* bad : {"", ".", "..", "a/b", "../../etc"})
      items.push_back(FileItem("/etc/passwd", std::string(bad), false, false, 1));
    // The length is given because a string built from the bare literal would end at the zero byte
    // and become the harmless name "nul".
    items.push_back(FileItem("/x", std::string("nul\0x", 5), false, false, 1));
  };
  auto result = t.compare();
  EXPECT_EQ(paths(result), (std::vector<std::string>{"ok.txt"}));
}

TEST(FolderComparer, IgnoreFilesAtBothRootsAndExtraRulesInOrder) {
  Trees t;
  put(t.localDir.path(), ".gitignore", "*.log\nbuild/\n");
  put(t.remoteDir.path(), ".gitignore", "!keep.log\n");
  for (auto* dir : {&t.localDir, &t.remoteDir})
    for (const char* name : {"a.log", "keep.log", "sub/keep.log", "secret.txt", "plain.txt"})
      put(dir->path(), name, "x");
  put(t.localDir.path(), "build/out.o", "o");  // a folder here ...
  put(t.remoteDir.path(), "build", "file");    // ... and a file on the server: only the folder rule skips
  // Rules apply in the order local file, server file, extra text, and the last match wins.
  // "keep.log" is ignored by the local "*.log", brought back by the server's "!keep.log" and
  // ignored again by the extra "*.log". "sub/keep.log" takes the same path but is brought back by
  // the final line.
  auto result = t.compare("", nullptr, "secret.txt\n*.log\n!sub/keep.log");
  EXPECT_EQ(paths(result), (std::vector<std::string>{".gitignore", "build", "plain.txt", "sub", "sub/keep.log"}));
  for (const char* name : {"build", ".gitignore"}) ASSERT_TRUE(find(result, name)) << name;
  // "build/" matches folders only, so the local folder is dropped before pairing and the server's
  // file is left without a partner.
  EXPECT_EQ(find(result, "build")->status, remoteOnly);
  EXPECT_FALSE(find(result, "build")->isDirectory);
  EXPECT_EQ(find(result, ".gitignore")->status, different);

  // Without extra rules the server's negation overrides the local file.
  auto plain = t.compare();
  EXPECT_TRUE(find(plain, "keep.log"));
  EXPECT_FALSE(find(plain, "a.log"));
}

TEST(FolderComparer, IgnoreFileThatCannotBeUsedAddsNoRules) {
  Trees t;
  // The line "*" would hide every name, so seeing any entry at all proves that the readable lines
  // of a broken file are not used either.
  put(t.localDir.path(), ".gitignore", "x\xFF\xFE not utf-8\n*\n");  // not UTF-8: no rules at all
  put(t.remoteDir.path(), ".gitignore", "*.log");
  // Elsewhere a transport error ends the comparison; while reading an ignore file it only means no
  // rules. The two ignore files differ in size, so the walk settles them without a download that
  // would hit this failure again.
  t.remote.downloadFailures[(t.remoteDir / ".gitignore").string()] =
      std::make_exception_ptr(TransportError(7, "connection reset"));
  put(t.localDir.path(), "a.log", "x");
  auto result = t.compare();
  EXPECT_TRUE(find(result, "a.log"));
  EXPECT_TRUE(find(result, ".gitignore"));

  // A folder named ".gitignore" on the server is no ignore file.
  Trees u;
  std::filesystem::create_directories(u.remoteDir / ".gitignore");
  put(u.localDir.path(), "a.log", "x");
  EXPECT_TRUE(find(u.compare(), "a.log"));
  // The listing already tells that the name is a folder, so no download is tried.
  EXPECT_TRUE(u.remote.downloads().empty());
}

TEST(FolderComparer, ScopeBelowASubfolder) {
  Trees t;
  // The leading slash ties the rule to the root of the tree, not to the folder the comparison is
  // limited to. It must still hide "docs/tmp" when only "docs" is compared.
  put(t.localDir.path(), ".gitignore", "/docs/tmp\n");
  for (auto* dir : {&t.localDir, &t.remoteDir}) {
    put(dir->path(), "docs/a.txt", "a");
    put(dir->path(), "docs/tmp/t.txt", "t");
    put(dir->path(), "docs/sub/b.txt", "b");
    put(dir->path(), "other.txt", "o");
    put(dir->path(), "docs2/c.txt", "c");
  }
  put(t.localDir.path(), "docs/sub/new.txt", "n");
  auto result = t.compare("docs");
  // Paths stay relative to the root, the scope folder itself gets no entry, and "docs2" must not
  // slip in by sharing the prefix "docs".
  EXPECT_EQ(paths(result), (std::vector<std::string>{"docs/a.txt", "docs/sub", "docs/sub/b.txt", "docs/sub/new.txt"}));
  ASSERT_TRUE(find(result, "docs/sub/new.txt"));
  EXPECT_EQ(find(result, "docs/sub/new.txt")->status, localOnly);

  // The root can end with "/".
  auto slashed = FolderComparer::compare(t.localDir.str() + "/", t.local, t.remoteDir.str() + "/", t.remote, "docs/sub",
                                         nullptr, "", {});
  EXPECT_EQ(paths(slashed), (std::vector<std::string>{"docs/sub/b.txt", "docs/sub/new.txt"}));

  // A missing scope folder on the server ends the comparison with the listing's error.
  std::filesystem::remove_all(t.remoteDir / "docs");
  // Below the scope a missing folder is one unreadable entry, but without the scope folder there
  // is nothing to compare, so the error must reach the caller.
  try {
    t.compare("docs");
    FAIL() << "a missing scope folder must fail";
  } catch (const FileError& e) {
    EXPECT_EQ(e.errnoValue(), ENOENT);
  }
}

TEST(FolderComparer, UnreadableFoldersAndFiles) {
  Trees t;
  for (auto* dir : {&t.localDir, &t.remoteDir}) {
    put(dir->path(), "deep/locked/x.txt", "x");
    put(dir->path(), "deep/open.txt", "o");
    put(dir->path(), "gone.txt", "g", baseTime);
  }
  put(t.remoteDir.path(), "gone.txt", "g", baseTime + 60);  // needs a hash
  // Same size but 60 s apart, so the pair needs hashes and the download failure set below is
  // reached. With close dates it would pass as same unread.
  put(t.remoteDir.path(), "denied.txt", "d", baseTime + 60);
  put(t.localDir.path(), "denied.txt", "d", baseTime);
  put(t.remoteDir.path(), "onlyRemote/inner.txt", "i");
  t.remote.listFailures[(t.remoteDir / "deep/locked").string()] =
      std::make_exception_ptr(VeltoError::permissionDenied("locked"));
  t.remote.listFailures[(t.remoteDir / "onlyRemote").string()] = std::make_exception_ptr(VeltoError::notFound("x"));
  t.remote.downloadFailures[(t.remoteDir / "gone.txt").string()] =
      std::make_exception_ptr(VeltoError::notFound("gone.txt"));
  // A local file that vanished between listing and hashing is unreadable too.
  t.remote.downloadFailures[(t.remoteDir / "denied.txt").string()] =
      std::make_exception_ptr(FileError(EACCES, "denied.txt"));

  auto result = t.compare();
  for (const char* name : {"deep/locked", "deep/open.txt", "deep", "onlyRemote", "gone.txt", "denied.txt"})
    ASSERT_TRUE(find(result, name)) << name;
  EXPECT_EQ(find(result, "deep/locked")->status, unreadable);
  // A folder that can't be listed gives one entry and nothing below it, even though the local side
  // could be read.
  EXPECT_FALSE(find(result, "deep/locked/x.txt"));
  EXPECT_EQ(find(result, "deep/open.txt")->status, same);
  // An unreadable child does not change its parent, which exists on both sides.
  EXPECT_EQ(find(result, "deep")->status, same);
  EXPECT_EQ(find(result, "onlyRemote")->status, unreadable);
  EXPECT_EQ(find(result, "gone.txt")->status, unreadable);
  EXPECT_EQ(find(result, "gone.txt")->newer, std::nullopt);
  EXPECT_EQ(find(result, "denied.txt")->status, unreadable);
  // What couldn't be read is not known to differ, so none of these failures marks a path.
  EXPECT_EQ(FolderComparer::differingPaths(result).size(), 0u);

  // A local hash that fails as unreadable leaves the server file alone.
  Trees u;
  put(u.localDir.path(), "f", "1", baseTime);
  put(u.remoteDir.path(), "f", "2", baseTime + 60);
  int calls = 0;
  u.remote.listHook = [&](const std::string&, std::vector<FileItem>&) {
    // The root is listed once for ".gitignore", then for the walk, after the local listing.
    if (++calls == 2) std::filesystem::remove(u.localDir / "f");
  };
  auto vanished = u.compare();
  ASSERT_TRUE(find(vanished, "f"));
  EXPECT_EQ(find(vanished, "f")->status, unreadable);
  // The local file is hashed first, so its failure settles the pair and spares a download whose
  // result couldn't be used.
  EXPECT_TRUE(u.remote.downloads().empty());
}

TEST(FolderComparer, OtherErrorsEndTheComparison) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    bool onListing;
  };
  // Each of these concerns more than one path: a lost connection, an unexpected server reply or a
  // full disk would hit the next file too, so reporting one entry as unreadable would hide it.
  const Case cases[] = {
      {"lost connection on a listing", std::make_exception_ptr(TransportError(56, "reset")), true},
      {"server error on a listing", std::make_exception_ptr(VeltoError::server("550 weird")), true},
      {"lost connection on a download", std::make_exception_ptr(TransportError(56, "reset")), false},
      {"full disk on a download", std::make_exception_ptr(FileError(ENOSPC, "hash")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // New trees for each row, so a failure set for one row can't affect the next.
    Trees t;
    put(t.localDir.path(), "d/f", "1", baseTime);
    put(t.remoteDir.path(), "d/f", "2", baseTime + 60);
    if (c.onListing)
      t.remote.listFailures[(t.remoteDir / "d").string()] = c.error;
    else
      t.remote.downloadFailures[(t.remoteDir / "d/f").string()] = c.error;
    // The first run proves that an error comes out at all; the second exists to look at it.
    // Without this line, a comparison that didn't throw would pass unnoticed.
    EXPECT_ANY_THROW(t.compare());
    try {
      t.compare();
    } catch (...) {
      EXPECT_FALSE(FolderComparer::isUnreadable(std::current_exception()));
    }
  }
}

TEST(FolderComparer, IsUnreadableTable) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    bool unreadable;
  };
  // Errors that tell of one missing or forbidden path count as unreadable; the rest do not.
  // Cancellation must be among the rest, or a stopped comparison would go on with the next entry.
  // The null pointer needs an answer of its own, since rethrowing it is undefined.
  const Case cases[] = {
      {"not found", std::make_exception_ptr(VeltoError::notFound("a")), true},
      {"permission denied", std::make_exception_ptr(VeltoError::permissionDenied("")), true},
      {"no such file", std::make_exception_ptr(FileError(ENOENT, "a")), true},
      {"no permission", std::make_exception_ptr(FileError(EACCES, "a")), true},
      {"not permitted", std::make_exception_ptr(FileError(EPERM, "a")), true},
      {"server", std::make_exception_ptr(VeltoError::server("x")), false},
      {"connection", std::make_exception_ptr(VeltoError::connectionFailed("x")), false},
      {"full disk", std::make_exception_ptr(FileError(ENOSPC, "a")), false},
      {"transport", std::make_exception_ptr(TransportError(7, "x")), false},
      {"cancellation", std::make_exception_ptr(CancellationError()), false},
      {"other", std::make_exception_ptr(std::runtime_error("x")), false},
      {"none", std::exception_ptr(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(FolderComparer::isUnreadable(c.error), c.unreadable) << c.what;
}

TEST(FolderComparer, CacheSavesDownloads) {
  Trees t;
  put(t.localDir.path(), "f.txt", "content", baseTime);
  // Same size, but 30.5 s apart, so that the pair can't be settled without hashes.
  put(t.remoteDir.path(), "f.txt", "content", baseTime + 30.5);
  HashCache cache;
  auto first = t.compare("", &cache);
  ASSERT_TRUE(find(first, "f.txt"));
  EXPECT_EQ(find(first, "f.txt")->status, same);
  EXPECT_EQ(t.remote.downloads().size(), 1u);
  ASSERT_TRUE(find(first, "f.txt")->remote);
  auto key = HashCache::key(*find(first, "f.txt")->remote);
  // The cache holds the server file's hash alone, stored under a key made from its listed item.
  // The local file's hash can stand in as the expected value because the contents are equal.
  EXPECT_EQ(cache.snapshot(), (HashCache::Map{{key, FolderComparer::hash((t.localDir / "f.txt").string(), t.local)}}));

  t.remote.clearDownloads();
  t.compare("", &cache);
  EXPECT_TRUE(t.remote.downloads().empty());

  // A stored hash is trusted as it stands: a different one makes the pair differ.
  HashCache stale(HashCache::Map{{key, std::string(64, '0')}});
  auto staleResult = t.compare("", &stale);
  ASSERT_TRUE(find(staleResult, "f.txt"));
  EXPECT_EQ(find(staleResult, "f.txt")->status, different);
  // The wrong verdict came from the stored value alone; the server's file was not read again to
  // confirm it.
  EXPECT_TRUE(t.remote.downloads().empty());

  // Without a cache every call downloads.
  t.compare();
  t.compare();
  // The log was still empty after the call with the stale cache, so two means one download for
  // each of the last two calls.
  EXPECT_EQ(t.remote.downloads().size(), 2u);

  // A failed hash stores nothing.
  t.remote.clearDownloads();
  put(t.remoteDir.path(), "f.txt", "content", baseTime + 40);
  t.remote.downloadFailures[(t.remoteDir / "f.txt").string()] = std::make_exception_ptr(VeltoError::notFound("f"));
  HashCache empty;
  t.compare("", &empty);
  // Keeping nothing lets a later comparison try the file again instead of repeating a failure.
  EXPECT_TRUE(empty.snapshot().empty());
}

TEST(FolderComparer, HashTextAndScratchFiles) {
  ScratchDir dir;
  put(dir.path(), "empty", "");
  put(dir.path(), "abc", "abc");
  // Two full chunks of 1 MiB and a tail of 123 bytes, so a hash that dropped or padded the last
  // partial read would show.
  const std::string big = randomBytes(2 * 1024 * 1024 + 123, 7);
  put(dir.path(), "big", big);
  LocalFileSystem local("/");
  ServerView server;
  auto temp = privateTemporaryFolder();
  struct Case {
    const char* name;
    const char* sha256;
  };
  const Case cases[] = {
      {"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderComparer::hash((dir / c.name).string(), local), c.sha256);
    EXPECT_EQ(FolderComparer::hash((dir / c.name).string(), server), c.sha256);
  }
  // Several 1 MiB chunks give the digest of the whole file on either path.
  EXPECT_EQ(FolderComparer::hash((dir / "big").string(), local), FolderComparer::hash((dir / "big").string(), server));
  // Looks for the name "hash" only, because other files may rightly live in the temporary folder.
  for (const auto& file : scratchFiles(temp)) EXPECT_NE(file.filename(), "hash") << file;

  // A named pipe never blocks the hash; it can't be compared.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // No one writes to this pipe, so a plain blocking open for reading would wait forever and hang
  // the test.
  try {
    FolderComparer::hash((dir / "pipe").string(), local);
    FAIL() << "a pipe has no content";
  } catch (const FileError& e) {
    // The error has to be one that counts as unreadable, so a pipe inside a tree costs one entry
    // and not the whole comparison.
    EXPECT_TRUE(FolderComparer::isUnreadable(std::current_exception()));
  }
  // The download fails after hashing has begun, which is the case where a scratch file could be
  // left behind; the loop below looks for one.
  EXPECT_THROW(FolderComparer::hash((dir / "missing").string(), server), FileError);
  for (const auto& file : scratchFiles(temp)) EXPECT_NE(file.filename(), "hash") << file;
}

TEST(FolderComparer, CancellationAtFoldersNamesAndHashChunks) {
  auto temp = privateTemporaryFolder();
  // Stopped before the first folder.
  {
    Trees t;
    put(t.localDir.path(), "a", "a");
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(t.compare("", nullptr, "", source.get_token()), CancellationError);
    // No name was reported, so the stop was noticed before any entry was visited.
    EXPECT_TRUE(t.progress.empty());
  }
  // Stopped while a name is classified: the local hash stops at its first chunk.
  {
    Trees t;
    // Equal sizes and dates 60 s apart force a hash, and 3 MiB span several chunks, so there is a
    // point between reads at which the stop can be seen.
    put(t.localDir.path(), "a", randomBytes(3 * 1024 * 1024), baseTime);
    put(t.remoteDir.path(), "a", randomBytes(3 * 1024 * 1024, 2), baseTime + 60);
    put(t.localDir.path(), "b", "b");
    std::stop_source source;
    std::vector<std::string> seen;
    EXPECT_THROW(FolderComparer::compare(
                     t.localDir.str(), t.local, t.remoteDir.str(), t.remote, "", nullptr, "",
                     [&](const std::string& path) {
                       seen.push_back(path);
                       // Progress is reported before the name is classified, so the stop is
                       // already requested when the local hash starts.
                       source.request_stop();
                     },
                     source.get_token()),
                 CancellationError);
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    // The local hash was cut short, so the server's file was not asked for, and "b" was not
    // reached either.
    EXPECT_TRUE(t.remote.downloads().empty());
  }
  // Stopped while a server file is downloaded for hashing: no scratch file stays,
  // and cancellation never turns into `unreadable`.
  {
    Trees t;
    put(t.localDir.path(), "s/f", randomBytes(3 * 1024 * 1024), baseTime);
    put(t.remoteDir.path(), "s/f", randomBytes(3 * 1024 * 1024, 3), baseTime + 60);
    std::stop_source source;
    t.remote.downloadHook = [&](const std::string&) { source.request_stop(); };
    HashCache cache;
    EXPECT_THROW(t.compare("", &cache, "", source.get_token()), CancellationError);
    EXPECT_EQ(t.remote.downloads().size(), 1u);
    // An interrupted download must leave no hash, or later comparisons would trust a digest of
    // partial data.
    EXPECT_TRUE(cache.snapshot().empty());
    for (const auto& file : scratchFiles(temp)) EXPECT_NE(file.filename(), "hash") << file;
  }
}

TEST(FolderComparer, LocalizedStandardOrder) {
  Trees t;
  // Ten names give eleven entries, since "alpha/x" also creates the folder "alpha". The expected
  // order compares digits by value, so "file2" comes before "file10", puts "B.txt" after "alpha"
  // regardless of case, and places "éclair" right after "e".
  for (const char* name : {"file10", "file2", "B.txt", "a.txt", "file1", "Zeta", "alpha/x", "alpha-b", "éclair", "e"})
    put(t.localDir.path(), name, "x");
  auto result = t.compare();
  // Whole paths are compared: the hyphen sorts before the "/" of a child.
  EXPECT_EQ(paths(result), (std::vector<std::string>{"a.txt", "alpha", "alpha-b", "alpha/x", "B.txt", "e", "éclair",
                                                     "file1", "file2", "file10", "Zeta"}));
}

TEST(FolderComparer, DifferingPathsTable) {
  // Sets just the path and the status; the other fields keep their defaults.
  auto d = [](std::string path, ComparisonStatus status) {
    FolderDifference difference;
    difference.relativePath = std::move(path);
    difference.status = status;
    return difference;
  };
  // A differing entry also marks each folder above it: "a/b/c" adds "a/b" and "a". The unreadable
  // "x" and the equal "y/z" add nothing, not even the parent "y".
  EXPECT_EQ(FolderComparer::differingPaths({d("a/b/c", different), d("x", unreadable), d("y/z", same)}),
            (std::unordered_set<std::string>{"a/b/c", "a/b", "a"}));
  // Entries found on one side only count as differing too, and "r" at the top has no parent to
  // add.
  EXPECT_EQ(FolderComparer::differingPaths({d("p/q", localOnly), d("r", remoteOnly)}),
            (std::unordered_set<std::string>{"p/q", "p", "r"}));
  EXPECT_TRUE(FolderComparer::differingPaths({}).empty());
}
