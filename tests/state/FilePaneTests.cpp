#include <gtest/gtest.h>
#include <utime.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "TabHosts.h"
#include "clients/LocalFileSystem.h"
#include "state/session/FilePane.h"
#include "state/tasks/Task.h"

using namespace velto;
using namespace velto::test;

namespace {

// A pane over the real sshd, listed once.
struct SftpPane {
  SftpServer server;
  ServerFolder folder{server.root, server.owner, "pane"};
  std::shared_ptr<FilePane> pane;

  explicit SftpPane(std::initializer_list<std::string> entries) {
    folder.add(entries);
    pane = std::make_shared<FilePane>(connected(server.profile(), server.password), true, "sftp", folder.str());
    auto first = tasks::spawn([p = pane] { return p->reload(); });
    runUntilDone(first);
  }
  std::string at(const std::string& name) const { return folder.str() + "/" + name; }
};

}  // namespace

TEST(FilePane, MissingFolderShowsTheErrorKeepsTheItemsAndBackReturns) {
  SftpPane s({"keep.txt", "sub/inner.txt"});
  auto listed = s.pane->items();
  ASSERT_EQ(listed.size(), 2u);

  s.pane->navigate(s.at("missing"));
  EXPECT_EQ(s.pane->path(), s.at("missing"));
  EXPECT_TRUE(s.pane->selection().empty());
  ASSERT_TRUE(runUntil([&] { return s.pane->error().has_value() && !s.pane->isLoading(); }));
  EXPECT_NE(s.pane->error()->find("missing"), std::string::npos) << *s.pane->error();
  EXPECT_EQ(s.pane->items(), listed) << "a failed listing must keep the old items";
  EXPECT_EQ(s.pane->history(), std::vector<std::string>{s.folder.str()});

  s.pane->goBack();
  EXPECT_EQ(s.pane->path(), s.folder.str());
  EXPECT_TRUE(s.pane->history().empty());
  ASSERT_TRUE(runUntil([&] { return !s.pane->error().has_value() && !s.pane->isLoading(); }));
  EXPECT_EQ(s.pane->items(), listed);

  // Back with nothing left, and a navigation to the folder shown, change nothing.
  s.pane->goBack();
  s.pane->navigate(s.folder.str());
  EXPECT_EQ(s.pane->path(), s.folder.str());
  EXPECT_TRUE(s.pane->history().empty());
}

TEST(FilePane, BackAndUpWalkTheHistory) {
  SftpPane s({"a/b/keep.txt"});
  s.pane->navigate(s.at("a"));
  s.pane->navigate(s.at("a/b"));
  s.pane->goUp();
  EXPECT_EQ(s.pane->path(), s.at("a"));
  EXPECT_EQ(s.pane->history(), (std::vector<std::string>{s.folder.str(), s.at("a"), s.at("a/b")}));
  s.pane->goBack();
  EXPECT_EQ(s.pane->path(), s.at("a/b"));
  s.pane->goBack();
  s.pane->goBack();
  EXPECT_EQ(s.pane->path(), s.folder.str());
  ASSERT_TRUE(runUntil([&] { return showsListingOf(*s.pane); }));

  // A server pane at "/" has no parent; a local one goes one folder up.
  auto root = std::make_shared<FilePane>(s.pane->client(), true, "sftp", "/");
  root->goUp();
  EXPECT_EQ(root->path(), "/");
  EXPECT_TRUE(root->history().empty());
  ScratchDir local("up");
  auto localPane = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(local.str()), false, "Local",
                                              (local / "me").string());
  localPane->goUp();
  EXPECT_EQ(localPane->path(), local.str());
}

TEST(FilePane, ReloadKeepsOnlyTheSelectedItemsStillListed) {
  SftpPane s({"a.txt", "b.txt", "c.txt", "sub/keep.txt"});
  s.pane->setSelection({s.at("a.txt"), s.at("b.txt"), s.at("sub")});
  std::filesystem::remove(s.folder.path() / "b.txt");
  auto again = tasks::spawn([p = s.pane] { return p->reload(); });
  runUntilDone(again);
  EXPECT_EQ(s.pane->selection(), (std::set<std::string>{s.at("a.txt"), s.at("sub")}));
  EXPECT_EQ(namesOf(s.pane->selectedItems()).size(), 2u);

  s.pane->navigate(s.at("sub"));
  EXPECT_TRUE(s.pane->selection().empty());
}

TEST(FilePane, RenameTrimsTheNameAndRefusesEmptyUnchangedAndSlashNames) {
  SftpPane s({"old.txt", "taken.txt"});
  FileItem old;
  for (const auto& item : s.pane->items())
    if (item.name == "old.txt") old = item;
  ASSERT_EQ(old.name, "old.txt");

  // Refused names only end the in-place rename; nothing is sent.
  for (const std::string name : {"", "   ", "\t ", "old.txt", " old.txt\t", "a/b"}) {
    s.pane->setRenaming(old.path);
    s.pane->rename(old, name);
    EXPECT_FALSE(s.pane->renaming().has_value()) << "[" << name << "]";
  }
  // A clash with an existing name fails on the server: the listing is
  // refreshed and the message stays over it.
  s.pane->rename(old, "taken.txt");
  ASSERT_TRUE(runUntil([&] { return s.pane->error().has_value() && !s.pane->isLoading(); }));
  EXPECT_TRUE(std::filesystem::exists(s.folder.path() / "old.txt"));

  s.pane->rename(old, "  report.txt\t");
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(s.folder.path() / "report.txt"); }));
  ASSERT_TRUE(runUntil([&] {
    auto names = namesOf(s.pane->items());
    return std::find(names.begin(), names.end(), "report.txt") != names.end() && !s.pane->isLoading();
  }));
  EXPECT_FALSE(std::filesystem::exists(s.folder.path() / "old.txt"));
  EXPECT_FALSE(s.pane->error().has_value()) << "a successful reload clears the banner";
}

TEST(FilePane, RenameAtTheServerRootNeedsNoSecondSlash) {
  FtpServer server;
  std::string name = uniqueName("root-item") + ".txt";
  std::string renamed = uniqueName("report") + ".txt";
  writeFile(server.root / name, "x");
  giveTo(server.owner, server.root / name);
  auto pane = std::make_shared<FilePane>(connected(server.profile(server.port), server.password), true, "ftp", "/");
  FileItem item("/" + name, name, false, false, 1);
  pane->rename(item, renamed);
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(server.root / renamed); }));
  ASSERT_TRUE(runUntil([&] { return !pane->isLoading() && !pane->items().empty(); }));
  EXPECT_FALSE(pane->error().has_value()) << *pane->error();
  std::filesystem::remove(server.root / renamed);
}

// The new name goes into the item's own folder, whatever the pane shows by
// the time the rename is committed.
TEST(FilePane, ARenameStaysInTheItemsOwnFolder) {
  for (const TabHost& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "rename");
    folder.add({"a.txt", "b.txt", "sub/x.txt", "locked/y.txt"});
    // Writable, but no listing: "Permission denied".
    std::filesystem::permissions(folder.path() / "locked",
                                 std::filesystem::perms::owner_write | std::filesystem::perms::owner_exec);
    const std::string at = host.serverPath(folder);
    auto pane = serverPane(host, at);
    ASSERT_EQ(pane->items().size(), 4u);
    const FileItem a = listedItem(*pane, "a.txt");
    const FileItem b = listedItem(*pane, "b.txt");

    // Committed while the pane opens a subfolder.
    pane->navigate(at + "/sub");
    pane->rename(a, "a2.txt");
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(folder.path() / "a2.txt"); }));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "sub/a2.txt"));

    // A row left over from a listing that failed.
    pane->navigate(at);
    ASSERT_TRUE(runUntil([&] { return showsListingOf(*pane) && itemNamed(*pane, "b.txt"); }));
    pane->navigate(at + "/locked");
    ASSERT_TRUE(runUntil([&] { return pane->error().has_value() && !pane->isLoading(); }));
    ASSERT_TRUE(itemNamed(*pane, "b.txt")) << "the old rows stay under the banner";
    pane->rename(b, "b2.txt");
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(folder.path() / "b2.txt"); }));
    std::filesystem::permissions(folder.path() / "locked", std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "locked/b2.txt"));
  }
}

TEST(FilePane, VisibleItemsSortFoldersFirstAndFilterHiddenItems) {
  ScratchDir dir("sort");
  for (const char* folder : {"b-folder", "A-folder", ".git"}) std::filesystem::create_directories(dir / folder);
  writeFile(dir / "file10", std::string(10, 'x'));
  writeFile(dir / "file9", std::string(30, 'x'));
  writeFile(dir / "File2", std::string(20, 'x'));
  writeFile(dir / ".profile", "x");
  auto pane = std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(dir.str()), false, "Local", dir.str());
  auto listing = tasks::spawn([pane] { return pane->reload(); });
  runUntilDone(listing);

  struct Case {
    std::vector<SortComparator> order;
    bool showHidden;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {{{SortKey::name, true}}, false, {"A-folder", "b-folder", "File2", "file9", "file10"}},
      {{{SortKey::name, false}}, false, {"b-folder", "A-folder", "file10", "file9", "File2"}},
      {{{SortKey::name, true}}, true, {".git", "A-folder", "b-folder", ".profile", "File2", "file9", "file10"}},
      {{{SortKey::size, true}, {SortKey::name, true}}, false, {"A-folder", "b-folder", "file10", "File2", "file9"}},
      {{{SortKey::size, false}, {SortKey::name, false}}, false, {"b-folder", "A-folder", "file9", "File2", "file10"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    pane->setSortOrder(cases[i].order);
    EXPECT_EQ(namesOf(pane->visibleItems(cases[i].showHidden)), cases[i].expected) << "case " << i;
  }
  EXPECT_EQ(sizeSortKey(FileItem("/x", "x", true, false, 4096)), -1);
  EXPECT_EQ(modifiedSortKey(FileItem("/x", "x", false, false, 0)), distantPast);
}

namespace {

// A local folder of more entries than a pane sorts at once: files whose names
// sort alike byte by byte and by collation, whose sizes and dates run in other
// orders, every tenth hidden, every fiftieth a folder.
struct LargeFolder {
  struct Entry {
    std::string name;
    bool isDirectory;
    int64_t size;  // -1 for a folder, as the Size column sorts it
    time_t modified;
  };
  ScratchDir dir{"large-sort"};
  std::vector<Entry> entries;

  LargeFolder() {
    const int count = static_cast<int>(FilePane::sortInPlaceLimit) + 1000;
    for (int i = 0; i < count; ++i) add(i);
  }
  void add(int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i);
    const bool folder = i % 50 == 0;
    Entry entry{std::string(i % 10 == 3 ? ".h-"
                            : folder    ? "d-"
                                        : "f-") +
                    number,
                folder, -1, 1'600'000'000 + (i * 7919L) % 100'000};
    const auto path = dir.path() / entry.name;
    if (folder) {
      std::filesystem::create_directory(path);
    } else {
      entry.size = (i * 7919L) % 100'003 + 1;
      writeFile(path, "");
      std::filesystem::resize_file(path, static_cast<uintmax_t>(entry.size));
    }
    struct utimbuf times {
      entry.modified, entry.modified
    };
    ::utime(path.c_str(), &times);
    entries.push_back(entry);
  }
  // The shown names in the order a sort by `order` gives, folders first.
  std::vector<std::string> sorted(const std::vector<SortComparator>& order, bool showHidden) const {
    std::vector<Entry> shown;
    for (const auto& entry : entries)
      if (showHidden || entry.name[0] != '.') shown.push_back(entry);
    std::stable_sort(shown.begin(), shown.end(), [&](const Entry& a, const Entry& b) {
      if (a.isDirectory != b.isDirectory) return a.isDirectory;
      for (const auto& by : order) {
        auto key = [&](const Entry& e) {
          return by.key == SortKey::size       ? std::to_string(1'000'000 + e.size)
                 : by.key == SortKey::modified ? std::to_string(e.modified)
                                               : e.name;
        };
        if (key(a) != key(b)) return by.ascending ? key(a) < key(b) : key(b) < key(a);
      }
      return false;
    });
    std::vector<std::string> names;
    for (const auto& entry : shown) names.push_back(entry.name);
    return names;
  }
};

std::vector<std::string> shownNames(const FilePane& pane, bool showHidden) {
  std::vector<std::string> names;
  for (size_t index : *pane.visibleIndices(showHidden)) names.push_back(pane.items()[index].name);
  return names;
}

// Turns the event loop for a while: anything still on its way arrives.
void settle() {
  bool done = false;
  QTimer::singleShot(300, [&] { done = true; });
  runUntil([&] { return done; });
}

}  // namespace

// A new sort order of a large folder is sorted on the pool thread: the rows
// keep the order they had until the new one is ready, and only the latest
// sort order (or a newer listing) ever applies.
TEST(FilePane, ALargeFolderSortsOffTheMainThreadAndOnlyTheLatestOrderApplies) {
  LargeFolder folder;
  auto pane =
      std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(folder.dir.str()), false, "Local", folder.dir.str());
  int reorders = 0;
  QObject::connect(pane.get(), &FilePane::orderChanged, [&] { ++reorders; });
  await([pane] { return pane->reload(); });
  // The listing arrives sorted, hidden items left out or in.
  const std::vector<SortComparator> byName{{SortKey::name, true}};
  EXPECT_EQ(shownNames(*pane, false), folder.sorted(byName, false));
  EXPECT_EQ(shownNames(*pane, true), folder.sorted(byName, true));

  const std::vector<SortComparator> bySize{{SortKey::size, false}, {SortKey::name, true}};
  const auto before = pane->visibleIndices(false);
  pane->setSortOrder(bySize);
  EXPECT_EQ(pane->sortOrder(), bySize);
  EXPECT_EQ(pane->visibleIndices(false), before) << "sorted on the main thread";
  ASSERT_TRUE(runUntil([&] { return reorders == 1; }));
  EXPECT_EQ(shownNames(*pane, false), folder.sorted(bySize, false));
  EXPECT_EQ(shownNames(*pane, true), folder.sorted(bySize, true));

  // Two clicks in a row: the first one's sort ends up unused.
  const std::vector<SortComparator> byDate{{SortKey::modified, true}, {SortKey::name, true}};
  const std::vector<SortComparator> byNameDown{{SortKey::name, false}};
  pane->setSortOrder(byDate);
  pane->setSortOrder(byNameDown);
  settle();
  EXPECT_EQ(reorders, 2);
  EXPECT_EQ(shownNames(*pane, false), folder.sorted(byNameDown, false));

  // A sort under way when a new listing arrives: the listing, sorted the new way, wins.
  pane->setSortOrder(byDate);
  folder.add(static_cast<int>(folder.entries.size()));
  await([pane] { return pane->reload(); });
  settle();
  EXPECT_EQ(pane->items().size(), folder.entries.size());
  EXPECT_EQ(shownNames(*pane, false), folder.sorted(byDate, false));
  EXPECT_EQ(shownNames(*pane, true), folder.sorted(byDate, true));
}

TEST(FilePane, NavigatingDuringASlowListingEndsOnTheNewFolder) {
  SftpServer server;
  ServerFolder folder(server.root, server.owner, "slow");
  std::filesystem::create_directories(folder.path() / "big");
  for (int i = 0; i < 6000; ++i) writeFile(folder.path() / "big" / ("entry-" + std::to_string(i)), "");
  folder.add({"small/only.txt"});
  auto client = connected(server.profile(), server.password);
  auto pane = std::make_shared<FilePane>(client, true, "sftp", folder.str());

  pane->navigate(folder.str() + "/big");
  ASSERT_TRUE(runUntil([&] { return pane->isLoading(); })) << "the listing of the big folder did not start";
  pane->navigate(folder.str() + "/small");
  ASSERT_TRUE(runUntil([&] { return showsListingOf(*pane); }));
  EXPECT_EQ(namesOf(pane->items()), std::vector<std::string>{"only.txt"});

  // The server answers one request after another, so a listing of the big
  // folder that starts now ends after the pane's own one has come back.
  auto after = tasks::spawn([client, path = folder.str() + "/big"]() -> tasks::Async<size_t> {
    auto list = tasks::background([client, path](std::stop_token stop) { return client->list(path, stop); });
    co_return (co_await list).size();
  });
  runUntilDone(after);
  ASSERT_EQ(after.result(), 6000u);
  bool settled = false;
  tasks::postToMain([&] { settled = true; });
  runUntil([&] { return settled; });
  EXPECT_EQ(pane->path(), folder.str() + "/small");
  EXPECT_EQ(namesOf(pane->items()), std::vector<std::string>{"only.txt"}) << "the stale listing replaced the new one";
  EXPECT_FALSE(pane->isLoading());
}
