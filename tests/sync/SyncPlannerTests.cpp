/*
 * Checks how SyncPlanner::plan turns a list of folder differences into uploads, downloads and
 * skipped paths. The helpers build each difference from two short side descriptions under fixed
 * roots, then build the wanted steps from that same difference, so most tests can compare whole
 * plans. The first test covers the decision for a single difference by status, direction and
 * stamp. The others cover the order of the resulting lists and the joining of destination paths.
 */
#include <gtest/gtest.h>

#include "engines/sync/SyncPlanner.h"

using namespace velto;

namespace {

const std::string localRoot = "/home/u/site";
const std::string remoteRoot = "/srv/www";

// A missing number stays a missing date; it must not become date zero, because the planner treats
// undated files differently.
std::optional<Date> at(std::optional<double> seconds) {
  return seconds ? std::optional<Date>(Date{*seconds}) : std::nullopt;
}

// The path is the root, one slash and rel unchanged, so a rel of "/y" gives a double slash.
FileItem entry(const std::string& root, const std::string& rel, bool dir, int64_t size, std::optional<double> modified,
               bool link = false) {
  return FileItem(root + "/" + rel, std::nullopt, dir, link, size, at(modified));
}

// The defaults describe a plain 10-byte file dated 1000 s. Tests fill the fields by position, so
// their order matters: folder{true, true, 0} is present, a directory and of size 0.
struct Side {
  bool present = true;
  bool dir = false;
  int64_t size = 10;
  std::optional<double> modified = 1000.0;
  bool link = false;
};
// Only the first field is set; diff() ignores the others when a side is not present.
const Side absent{false};

FolderDifference diff(const std::string& rel, ComparisonStatus status, Side l, Side r,
                      std::optional<ComparisonSide> newer = std::nullopt) {
  FolderDifference d;
  d.relativePath = rel;
  // An absent side leaves its optional empty. Both may be absent, which yields a status without
  // the item it speaks of.
  if (l.present) d.local = entry(localRoot, rel, l.dir, l.size, l.modified, l.link);
  if (r.present) d.remote = entry(remoteRoot, rel, r.dir, r.size, r.modified, r.link);
  // One directory is enough, so a file against a folder also counts as a directory difference.
  d.isDirectory = (d.local && d.local->isDirectory) || (d.remote && d.remote->isDirectory);
  d.status = status;
  d.newer = newer;
  return d;
}

// Size, date and kind come from the sending side. value() throws if that item is missing, so a
// test cannot expect an upload that has no source.
TransferStep up(const FolderDifference& d) {
  const FileItem& item = d.local.value();
  return {item.path, remoteRoot + "/" + d.relativePath, item.isDirectory, item.size, item.modified};
}
TransferStep down(const FolderDifference& d) {
  const FileItem& item = d.remote.value();
  return {item.path, localRoot + "/" + d.relativePath, item.isDirectory, item.size, item.modified};
}

enum Outcome { nothing, upload, download, skipped };

// Fills at most one list; the outcome "nothing" stays an empty plan, which is distinct from a path
// listed as skipped.
SyncPlan expected(Outcome outcome, const FolderDifference& d) {
  SyncPlan p;
  if (outcome == upload) p.uploads.push_back(up(d));
  if (outcome == download) p.downloads.push_back(down(d));
  if (outcome == skipped) p.skipped.push_back(d.relativePath);
  return p;
}

}  // namespace

namespace velto {
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of
// SyncPlan. Without it a failed comparison would not show readable steps. A trailing slash marks a
// directory step.
void PrintTo(const SyncPlan& p, std::ostream* os) {
  *os << "uploads:";
  for (const auto& s : p.uploads) *os << " " << s.source << "->" << s.destination << (s.isDirectory ? "/" : "");
  *os << " downloads:";
  for (const auto& s : p.downloads) *os << " " << s.source << "->" << s.destination << (s.isDirectory ? "/" : "");
  *os << " skipped:";
  for (const auto& s : p.skipped) *os << " " << s;
}

}  // namespace velto

TEST(SyncPlanner, EachStatusByDirectionAndBaseline) {
  using S = ComparisonStatus;
  const auto L = ComparisonSide::local, R = ComparisonSide::remote;
  const Side file{}, folder{true, true, 0};
  const Side fileAt = file;
  // Gives the plain file another date, or none at all, and keeps its 10 bytes unless a size is
  // passed.
  auto fileDated = [&](std::optional<double> t, int64_t size = 10) {
    Side s = fileAt;
    s.modified = t;
    s.size = size;
    return s;
  };
  const Side folderLink{true, true, 0, 1000.0, true}, fileLink{true, false, 7, 1000.0, true};
  // Files are dated 1000 unless a case says otherwise. Against that, calm.txt is 1 s off on both
  // sides, which is within the slack, and localmoved.txt is 2.5 s off locally and exact remotely.
  // both.txt ends up 110 s and 100 s off, so both its sides count as changed.
  const SyncBaseline stamps = {
      {"edge.txt", SyncStamp(Date{1002.0}, Date{990.0})},  // local 2.0 s off: unchanged; remote 10 s off: changed
      {"both.txt", SyncStamp(Date{900.0}, Date{900.0})},      {"noremote.txt", SyncStamp(Date{1000.0}, std::nullopt)},
      {"calm.txt", SyncStamp(Date{1001.0}, Date{1001.0})},    {"localmoved.txt", SyncStamp(Date{997.5}, Date{1000.0})},
      {"undated.txt", SyncStamp(Date{1000.0}, Date{1000.0})}, {"sub/other.txt", SyncStamp(Date{1.0}, Date{1.0})},
  };
  struct Case {
    const char* what;
    FolderDifference d;
    Outcome upload, download, both;
  };
  // A one-sided item that the direction does not allow is simply left out, while a differing one
  // that cannot be copied is listed as skipped. A stamp outranks the newer side: edge.txt is
  // marked local newer, but only its remote date moved (1000 against 990), so it is downloaded,
  // and skipped when only uploads are allowed. If neither side moved, the newer side decides; if
  // both did, the path is skipped.
  const Case cases[] = {
      {"same file", diff("a.txt", S::same, file, file), nothing, nothing, nothing},
      {"same folder", diff("d", S::same, folder, folder), nothing, nothing, nothing},
      {"unreadable", diff("u", S::unreadable, file, file), skipped, skipped, skipped},
      {"unreadable on one side", diff("u", S::unreadable, absent, folder), skipped, skipped, skipped},
      {"local-only file", diff("new.txt", S::localOnly, file, absent), upload, nothing, upload},
      {"local-only folder", diff("newdir", S::localOnly, folder, absent), upload, nothing, upload},
      {"local-only link to a file", diff("ln", S::localOnly, fileLink, absent), upload, nothing, upload},
      {"local-only link to a folder", diff("ln", S::localOnly, folderLink, absent), nothing, nothing, nothing},
      {"local-only without its item", diff("x", S::localOnly, absent, absent), nothing, nothing, nothing},
      {"remote-only file", diff("new.txt", S::remoteOnly, absent, file), nothing, download, download},
      {"remote-only folder", diff("newdir", S::remoteOnly, absent, folder), nothing, download, download},
      {"remote-only link to a file", diff("ln", S::remoteOnly, absent, fileLink), nothing, download, download},
      {"remote-only link to a folder", diff("ln", S::remoteOnly, absent, folderLink), nothing, nothing, nothing},
      {"remote-only without its item", diff("x", S::remoteOnly, absent, absent), nothing, nothing, nothing},
      {"local newer, no stamp", diff("a.txt", S::different, fileDated(1010), file, L), upload, skipped, upload},
      {"remote newer, no stamp", diff("a.txt", S::different, file, fileDated(1010), R), skipped, download, download},
      {"no newer side, no stamp", diff("a.txt", S::different, fileDated(1001, 5), file), skipped, skipped, skipped},
      {"file against folder", diff("k", S::different, file, folder, L), skipped, skipped, skipped},
      {"folder against file", diff("k", S::different, folder, file, R), skipped, skipped, skipped},
      {"different without local item", diff("k", S::different, absent, file, R), skipped, skipped, skipped},
      {"different without remote item", diff("k", S::different, file, absent, L), skipped, skipped, skipped},
      {"stamp: only the remote side changed", diff("edge.txt", S::different, file, fileDated(1000, 5), L), skipped,
       download, download},
      {"stamp: both sides changed", diff("both.txt", S::different, fileDated(1010), file, L), skipped, skipped,
       skipped},
      {"stamp: remote date missing in stamp", diff("noremote.txt", S::different, file, fileDated(1000, 5), L), skipped,
       download, download},
      {"stamp: neither changed, newer decides", diff("calm.txt", S::different, file, fileDated(1000, 5), L), upload,
       skipped, upload},
      {"stamp: neither changed, no newer", diff("calm.txt", S::different, file, fileDated(1000, 5)), skipped, skipped,
       skipped},
      {"stamp: only local changed (2.5 s) beats newer remote",
       diff("localmoved.txt", S::different, file, fileDated(1000, 5), R), upload, skipped, upload},
      {"stamp: an undated local file counts as changed",
       diff("undated.txt", S::different, fileDated(std::nullopt), file), upload, skipped, upload},
      {"stamp of another path is not used", diff("other.txt", S::different, fileDated(1010), file, L), upload, skipped,
       upload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One difference per plan, so the comparison also proves that nothing else was planned for it.
    const std::vector<FolderDifference> list{c.d};
    EXPECT_EQ(SyncPlanner::plan(list, SyncDirection::upload, localRoot, remoteRoot, stamps), expected(c.upload, c.d));
    EXPECT_EQ(SyncPlanner::plan(list, SyncDirection::download, localRoot, remoteRoot, stamps),
              expected(c.download, c.d));
    EXPECT_EQ(SyncPlanner::plan(list, SyncDirection::both, localRoot, remoteRoot, stamps), expected(c.both, c.d));
  }
  // Stamps alone plan nothing; entries come only from differences.
  EXPECT_EQ(SyncPlanner::plan({}, SyncDirection::both, localRoot, remoteRoot, stamps), SyncPlan());
}

TEST(SyncPlanner, ShallowPathsFirstAndEachListInPlanningOrder) {
  using S = ComparisonStatus;
  const Side file{}, folder{true, true, 0};
  // The comparer's order: by relative path.
  const std::vector<FolderDifference> tree = {diff("a", S::localOnly, folder, absent),
                                              diff("a/b", S::localOnly, folder, absent),
                                              diff("a/b/c.txt", S::localOnly, file, absent)};
  // A folder must come before its contents, since c.txt can only be written once a and a/b exist
  // at the destination.
  SyncPlan both = SyncPlanner::plan(tree, SyncDirection::both, localRoot, remoteRoot, {});
  EXPECT_EQ(both.uploads, (std::vector<TransferStep>{up(tree[0]), up(tree[1]), up(tree[2])}));
  EXPECT_TRUE(both.uploads[0].isDirectory && both.uploads[1].isDirectory && !both.uploads[2].isDirectory);
  EXPECT_EQ(SyncPlanner::plan(tree, SyncDirection::download, localRoot, remoteRoot, {}), SyncPlan());

  // Depth counts the non-empty parts of a path, so slashes at either end add nothing. The input is
  // deliberately not in depth order.
  const std::vector<FolderDifference> mixed = {
      diff("b/c", S::remoteOnly, absent, file),  // depth 2
      diff("a", S::remoteOnly, absent, folder),  // depth 1
      diff("b", S::unreadable, folder, folder),  // depth 1
      diff("z/", S::localOnly, file, absent),    // depth 1 despite the slash
      diff("/y", S::different, file, Side{true, false, 3, 1100.0}, ComparisonSide::remote),  // depth 1
      diff("a/x/y/z", S::unreadable, absent, file),                                          // depth 4
      diff("a/x", S::different, Side{true, false, 3, 1100.0}, file, ComparisonSide::local),  // depth 2
  };
  SyncPlan plan = SyncPlanner::plan(mixed, SyncDirection::both, localRoot, remoteRoot, {});
  SyncPlan want;
  // Entries 1 and 4 have depth 1 and keep their input order, then comes entry 0 with depth 2.
  // Uploads and skipped paths are ordered by the same rule within their own lists.
  want.downloads = {down(mixed[1]), down(mixed[4]), down(mixed[0])};
  want.uploads = {up(mixed[3]), up(mixed[6])};
  want.skipped = {"b", "a/x/y/z"};
  EXPECT_EQ(plan, want);
}

TEST(SyncPlanner, DestinationsJoinTheRootOnce) {
  const Side file{};
  auto d = diff("docs/a.txt", ComparisonStatus::remoteOnly, absent, file);
  auto e = diff("docs/a.txt", ComparisonStatus::localOnly, file, absent);
  struct Case {
    std::string root;
    std::string destination;
  };
  // A root with or without its closing slash gives the same destination, and the bare root "/"
  // does not produce "//docs".
  const Case cases[] = {{"/home/u", "/home/u/docs/a.txt"}, {"/home/u/", "/home/u/docs/a.txt"}, {"/", "/docs/a.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    auto down = SyncPlanner::plan({d}, SyncDirection::both, c.root, "/unused", {});
    ASSERT_EQ(down.downloads.size(), 1u);
    EXPECT_EQ(down.downloads[0].destination, c.destination);
    // The remote root passed in is "/unused", yet the source is still under /srv/www: it is taken
    // from the item and not rebuilt from the root.
    EXPECT_EQ(down.downloads[0].source, d.remote->path);
    auto upPlan = SyncPlanner::plan({e}, SyncDirection::both, "/unused", c.root, {});
    ASSERT_EQ(upPlan.uploads.size(), 1u);
    EXPECT_EQ(upPlan.uploads[0].destination, c.destination);
  }
}

TEST(SyncPlanner, EqualDepthsKeepTheComparersOrderInLongLists) {
  // Long enough that an unstable sort would reorder equal depths.
  const Side file{};
  std::vector<FolderDifference> list;
  std::vector<std::string> shallow, deep;
  for (int i = 0; i < 200; ++i) {
    // 37 and 200 share no factor, so this visits each number from 0 to 199 once in scrambled
    // order: 0, 37, 74, 111, 148, 185, 22 and so on. Sorting by name would therefore show up as a
    // failure.
    std::string name = std::to_string((i * 37) % 200);
    bool isDeep = i % 3 == 0;
    std::string rel = isDeep ? "f/" + name : name;
    // Unreadable entries are skipped in each direction, so all 200 land in one list whose order
    // can be compared.
    list.push_back(diff(rel, ComparisonStatus::unreadable, file, file));
    (isDeep ? deep : shallow).push_back(rel);
  }
  // Only depth may move an entry: the input f/0, 37, 74, f/111 has to come out as 37, 74, f/0,
  // f/111.
  std::vector<std::string> want = shallow;
  want.insert(want.end(), deep.begin(), deep.end());
  EXPECT_EQ(SyncPlanner::plan(list, SyncDirection::both, localRoot, remoteRoot, {}).skipped, want);
}
