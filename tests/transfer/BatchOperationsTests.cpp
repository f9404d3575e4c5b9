/*
 * Checks how a selection is planned into transfer steps, how one step is carried out, and how
 * items are deleted, either directly or as the last part of a move. Planning turns folder listings
 * into an ordered list of steps; execution takes one such step with its source and destination
 * clients; the move test feeds a checkpoint of planned and completed steps to the deletion. The
 * fake server serves a scratch folder as "/", so effects can be read back from the disk. It also
 * logs the calls made to it, and many tests compare that log exactly, so one extra listing or a
 * changed order fails them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "FakeServer.h"
#include "TestSupport.h"
#include "clients/TemporaryFolder.h"
#include "engines/transfer/BatchOperations.h"

using namespace velto;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using velto::test::FakeServer;
using velto::test::ScratchDir;

namespace {

// No name is passed here, so the item's name has to come from its path: "/srv/a.txt" is expected
// to be planned under the name "a.txt".
FileItem fileItem(const std::string& path, int64_t size = 1, std::optional<Date> modified = std::nullopt) {
  return FileItem(path, std::nullopt, false, false, size, modified);
}
FileItem folderItem(const std::string& path) { return FileItem(path, std::nullopt, true, false, 0); }
// Sets the link flag in both cases and the directory flag only for a link to a folder, the
// difference that decides whether planning skips the link or copies it. The size 9 is looked for
// again in the planned step.
FileItem linkItem(const std::string& path, bool toFolder) { return FileItem(path, std::nullopt, toFolder, true, 9); }
// Takes path and name separately so that the two can disagree, as they may in a listing that a
// server sends.
FileItem named(const std::string& path, const std::string& name, bool isDirectory = false) {
  return FileItem(path, name, isDirectory, false, 1);
}

// Reduces steps to source and destination, so that a test of order and paths need not spell out
// sizes and dates.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<TransferStep>& steps) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : steps) out.emplace_back(s.source, s.destination);
  return out;
}

using Pair = std::pair<std::string, std::string>;

}  // namespace

TEST(BatchPlan, JoinsNamesToTheTargetFolderWithoutDoubledSlashes) {
  ScratchDir dir;
  FakeServer server(dir.path());
  struct Case {
    std::string into;
    std::string expected;
  };
  // A separator is added only where the target lacks one: "/home/u" and "/home/u/" both give
  // "/home/u/a.txt", and "/" gives "/a.txt" rather than "//a.txt".
  for (const auto& c :
       std::vector<Case>{{"/home/u", "/home/u/a.txt"}, {"/", "/a.txt"}, {"/home/u/", "/home/u/a.txt"}}) {
    auto steps = BatchOperations::plan({fileItem("/srv/a.txt", 12, Date{5})}, server, c.into);
    ASSERT_EQ(steps.size(), 1u);
    // The whole step is compared, so the size 12 and the date must also pass from the item into
    // the step unchanged.
    EXPECT_EQ(steps[0], (TransferStep{"/srv/a.txt", c.expected, false, 12, Date{5}})) << c.into;
  }
  EXPECT_THAT(BatchOperations::plan({}, server, "/x"), IsEmpty());
  EXPECT_THAT(server.log(), IsEmpty());  // files and an empty selection need no listing
}

TEST(BatchPlan, ExpandsFoldersDepthFirstInListingOrderAndSkipsLinksToFolders) {
  ScratchDir dir;
  FakeServer server(dir.path());
  server.script("/r", {folderItem("/r/sub"), fileItem("/r/z"), linkItem("/r/linkdir", true),
                       linkItem("/r/linkfile", false), folderItem("/r/empty")});
  server.script("/r/sub", {fileItem("/r/sub/deep"), folderItem("/r/sub/inner")});
  server.script("/r/sub/inner", {});
  server.script("/r/empty", {});

  // "/top" is a link to a folder picked directly by the user; it yields no step, just like
  // "/r/linkdir" found inside a listing. "/f" must come after everything below "/r", since the
  // selection's own order is kept too.
  auto steps = BatchOperations::plan({folderItem("/r"), linkItem("/top", true), fileItem("/f")}, server, "/d");
  // Each folder stands before its contents, so steps run in this order create "/d/r/sub" before a
  // file is written into it. "/r/sub" is finished completely before its sibling "/r/z" begins.
  EXPECT_THAT(pairs(steps),
              ElementsAre(Pair{"/r", "/d/r"}, Pair{"/r/sub", "/d/r/sub"}, Pair{"/r/sub/deep", "/d/r/sub/deep"},
                          Pair{"/r/sub/inner", "/d/r/sub/inner"}, Pair{"/r/z", "/d/r/z"},
                          Pair{"/r/linkfile", "/d/r/linkfile"}, Pair{"/r/empty", "/d/r/empty"}, Pair{"/f", "/d/f"}));
  // Step 5 is "/r/linkfile": a link to a file is planned as a plain file and keeps the size its
  // listing gave, here 9.
  EXPECT_TRUE(steps[0].isDirectory);
  EXPECT_FALSE(steps[5].isDirectory);
  EXPECT_EQ(steps[5].size, 9);
  // Links to folders are never listed.
  EXPECT_THAT(server.log(), ElementsAre("list /r", "list /r/sub", "list /r/sub/inner", "list /r/empty"));
}

TEST(BatchPlan, HostileListingNamesNeverLeaveTheSelection) {
  ScratchDir dir;
  FakeServer server(dir.path());
  // An entry earns a step only if its name is a single plain path component and its path lies
  // directly below the listed folder. A name such as "../escape" joined to "/d/r" would otherwise
  // be written outside the target, and "self", whose path is "/r" again, would make the expansion
  // go round without end.
  server.script("/r", {
                          named("/r/../escape", "../escape"),
                          named("/r/a/b", "a/b"),
                          named("/r/..", "..", true),
                          named("/r/.", ".", true),
                          named("/r/", ""),
                          named(std::string("/r/n\0ul", 6), std::string("n\0ul", 4)),
                          named("/etc/passwd", "passwd"),  // a path outside the folder
                          named("/r", "self", true),       // a folder that points back at its parent
                          named("/r/ok", "ok"),
                      });
  // The second item is selected directly and appears in no listing, which shows that names in the
  // selection go through the same check as listed ones.
  auto steps = BatchOperations::plan({folderItem("/r"), named("/x/../y", "../y")}, server, "/d");
  EXPECT_THAT(pairs(steps), ElementsAre(Pair{"/r", "/d/r"}, Pair{"/r/ok", "/d/r/ok"}));
  EXPECT_THAT(server.log(), ElementsAre("list /r"));
}

TEST(BatchPlan, ListingFailureAndCancellationEndThePlan) {
  ScratchDir dir;
  FakeServer server(dir.path());
  // The refused folder is one level down: a failure there must end the whole plan with the error,
  // not return the steps gathered so far, which would look like a complete copy.
  server.script("/r", {folderItem("/r/bad")});
  server.refuseListing("/r/bad");
  EXPECT_THROW(BatchOperations::plan({folderItem("/r")}, server, "/d"), TransportError);

  // The stop is requested beforehand and the selection is a single file that needs no listing, so
  // the token has to be looked at even when no server call is made.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(BatchOperations::plan({fileItem("/a")}, server, "/d", stop.get_token()), CancellationError);
}

TEST(BatchExists, MatchesNameAndKind) {
  ScratchDir dir;
  FakeServer server(dir.path());
  server.script("/p", {fileItem("/p/file"), folderItem("/p/folder")});
  struct Case {
    const char* path;
    bool isDirectory;
    bool expected;
  };
  for (const auto& c : std::vector<Case>{{"/p/file", false, true},
                                         {"/p/file", true, false},
                                         {"/p/folder", true, true},
                                         {"/p/folder", false, false},
                                         {"/p/other", false, false}})
    EXPECT_EQ(BatchOperations::exists(c.path, c.isDirectory, server), c.expected) << c.path << " " << c.isDirectory;
  // A parent that cannot be listed leaves the answer unknown. The error must reach the caller,
  // because a plain false would read as "nothing is there".
  server.refuseListing("/q");
  EXPECT_THROW(BatchOperations::exists("/q/x", false, server), TransportError);
}

TEST(BatchExecute, FolderStepCreatesOnlyWhatIsMissing) {
  ScratchDir dir;
  FakeServer server(dir.path());
  LocalFileSystem local("/");
  // This listing is not scripted, so the server answers from the real folder on disk, where "have"
  // already exists.
  std::filesystem::create_directory(dir / "have");
  velto::test::writeFile(dir / "file", "");
  BatchOperations::execute({"/src", "/have", true, 0, {}}, local, server, {});
  BatchOperations::execute({"/src", "/new", true, 0, {}}, local, server, {});
  // The first listing finds "have" and the step ends there; the second does not find "new", so the
  // folder is made. The log is compared before the failing step below adds to it.
  EXPECT_THAT(server.log(), ElementsAre("list /", "list /", "mkdir /new"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new"));
  // A file of that name is not the folder: creation is tried, and its error surfaces.
  EXPECT_THROW(BatchOperations::execute({"/src", "/file", true, 0, {}}, local, server, {}), FileError);
}

TEST(BatchExecute, ServerToServerGoesThroughAScratchFileAndCountsOnlyTheUpload) {
  ScratchDir a, b;
  FakeServer from(a.path()), to(b.path());
  auto bytes = velto::test::randomBytes(1000);
  std::string name = "f.bin";
  velto::test::writeFile(a / name, bytes);
  std::vector<std::string> events;
  // Both servers write into one event list, which makes the order between the download and the
  // upload visible.
  from.onStart = [&](auto&, auto&, int64_t) { events.push_back("download"); };
  to.onStart = [&](auto&, auto&, int64_t) { events.push_back("upload"); };
  std::vector<int64_t> progress;
  BatchOperations::execute({"/" + name, "/copy", false, 1000, {}}, from, to, [&](int64_t n) {
    progress.push_back(n);
    events.push_back("progress");
  });
  EXPECT_EQ(velto::test::readFile(b / "copy"), bytes);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], "download");
  EXPECT_EQ(events[1], "upload");  // nothing reported before the upload began
  // Only the upload's bytes count, so a file of 1000 bytes ends at 1000; adding the download would
  // give 2000 and overshoot the step's size.
  EXPECT_EQ(progress.back(), 1000);

  // The scratch copy is private and gone after success and after a failed upload.
  to.failUploads();
  EXPECT_THROW(BatchOperations::execute({"/" + name, "/other", false, 1000, {}}, from, to, {}), TransportError);
  EXPECT_FALSE(std::filesystem::exists(b / "other"));
  EXPECT_THAT(to.log(), ElementsAre("upload /copy 0", "upload /other 0"));
  auto scratches = from.localFiles();
  ASSERT_EQ(scratches.size(), 2u);
  // Each scratch file sits one folder below the private temporary folder and keeps the source's
  // name, and it must be gone whether its upload succeeded or failed.
  for (const auto& scratch : scratches) {
    EXPECT_EQ(scratch.filename(), name);
    EXPECT_EQ(scratch.parent_path().parent_path(), privateTemporaryFolder());
    EXPECT_FALSE(std::filesystem::exists(scratch));
  }
  // The upload must have read the very files the downloads wrote, in the same order.
  EXPECT_EQ(to.localFiles(), scratches);
}

TEST(BatchExecute, DownloadIsAtomicAndLeavesNoPartBehind) {
  ScratchDir server, target;
  FakeServer from(server.path());
  LocalFileSystem local("/");
  auto bytes = velto::test::randomBytes(1000, 3);
  velto::test::writeFile(server / "f", bytes);
  velto::test::writeFile(target / "f", "old contents");

  // The connection ends after 500 of 1000 bytes. The old target has to survive that, so the new
  // bytes cannot be written straight over it.
  from.cutAt(500);
  EXPECT_THROW(BatchOperations::execute({"/f", (target / "f").string(), false, 1000, {}}, from, local, {}),
               TransportError);
  EXPECT_EQ(velto::test::readFile(target / "f"), "old contents");
  // Counts the entries in the target folder; the empty braces stand for the end iterator. Just "f"
  // may be there, so a leftover partial file under another name would fail this.
  EXPECT_THAT(std::vector(std::filesystem::directory_iterator(target.path()), {}), ::testing::SizeIs(1));

  int64_t last = 0;
  BatchOperations::execute({"/f", (target / "f").string(), false, 1000, {}}, from, local, [&](int64_t n) { last = n; });
  EXPECT_EQ(velto::test::readFile(target / "f"), bytes);
  EXPECT_EQ(last, 1000);
  EXPECT_THAT(std::vector(std::filesystem::directory_iterator(target.path()), {}), ::testing::SizeIs(1));
}

TEST(BatchExecute, LocalDestinationOutsideItsFolderIsRefused) {
  ScratchDir server, target;
  FakeServer from(server.path());
  LocalFileSystem local("/");
  velto::test::writeFile(server / "f", "payload");
  std::filesystem::create_directory(target / "in");
  // Joining paths with "/" does not normalise them, so the ".." and "." components reach the code
  // as written. The third destination is refused because it is relative and would depend on the
  // process's working directory.
  for (std::string destination :
       {(target / "in/../escape").string(), (target / "in/./escape").string(), std::string("relative/escape")}) {
    EXPECT_THROW(BatchOperations::execute({"/f", destination, false, 7, {}}, from, local, {}), FileError)
        << destination;
    // The same destinations are tried as a folder step, which creates a directory instead of
    // downloading and so must apply the check as well.
    EXPECT_THROW(BatchOperations::execute({"/f", destination, true, 0, {}}, from, local, {}), FileError) << destination;
  }
  EXPECT_FALSE(std::filesystem::exists(target / "escape"));
  // The refusal has to come before the source is contacted, so not even a download may have
  // started.
  EXPECT_THAT(from.log(), IsEmpty());
}

TEST(BatchDelete, ServerFoldersAreEmptiedDeepestFirstAndHostileEntriesAreLeftAlone) {
  ScratchDir dir;
  FakeServer server(dir.path());
  // The last two entries do not belong to "/r": one has a path elsewhere, the other a name that
  // climbs out. Neither may be listed or deleted, as following "/etc" would empty a folder the
  // user did not pick.
  server.script("/r", {folderItem("/r/sub"), fileItem("/r/a"), linkItem("/r/link", true), named("/etc", "etc", true),
                       named("/r/../x", "../x")});
  server.script("/r/sub", {fileItem("/r/sub/b")});
  BatchOperations::deleteItem(folderItem("/r"), server);
  // Contents go before the folder that holds them, so "/r/sub/b" precedes "/r/sub" and "/r" comes
  // last. "/r/link" is deleted without being listed, which leaves the folder it leads to
  // untouched.
  EXPECT_THAT(server.log(), ElementsAre("list /r", "list /r/sub", "delete /r/sub/b", "delete /r/sub", "delete /r/a",
                                        "delete /r/link", "delete /r"));
}

TEST(BatchDelete, LinksAreRemovedAsLinksAndCancellationStopsBeforeAnything) {
  ScratchDir dir;
  FakeServer server(dir.path());
  // The directory flag is set on this link, yet no listing may appear in the log: going into it
  // would delete the files of the folder it leads to.
  BatchOperations::deleteItem(linkItem("/l", true), server);
  EXPECT_THAT(server.log(), ElementsAre("delete /l"));

  server.script("/r", {fileItem("/r/a")});
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(BatchOperations::deleteItem(folderItem("/r"), server, stop.get_token()), CancellationError);
  // The log is the same as before the cancelled call, so not even the listing of "/r" was
  // requested.
  EXPECT_THAT(server.log(), ElementsAre("delete /l"));
}

TEST(BatchDelete, LocalFolderGoesInOneCall) {
  ScratchDir dir;
  LocalFileSystem local("/");
  std::filesystem::create_directories(dir / "tree/sub");
  velto::test::writeFile(dir / "tree/sub/f", "x");
  // The item comes from a real listing, and the folder is deliberately not empty: one delete has
  // to take the nested file along with it.
  auto items = local.list(dir.str());
  ASSERT_EQ(items.size(), 1u);
  BatchOperations::deleteItem(items[0], local);
  EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
}

TEST(BatchUniqueName, NumbersFromTwoAndKeepsTheExtension) {
  struct Case {
    const char* name;
    bool isDirectory;
    std::unordered_set<std::string> taken;
    const char* expected;
  };
  // The number goes before the last dot, so "a.b.c" becomes "a.b 2.c". A leading dot starts no
  // extension (".bashrc 2"), and a folder's name is never split ("docs-1.5 2"). Counting begins at
  // 2 even when nothing is taken, and the comparison is case-sensitive: "NOEXT 4" does not block
  // "noext 4".
  std::vector<Case> cases = {
      {"report.pdf", false, {"report 2.pdf"}, "report 3.pdf"},
      {"report.pdf", false, {}, "report 2.pdf"},
      {"a.b.c", false, {}, "a.b 2.c"},
      {".bashrc", false, {}, ".bashrc 2"},
      {"name.", false, {}, "name 2."},
      {"docs-1.5", true, {}, "docs-1.5 2"},
      {"noext", false, {"noext 2", "noext 3", "NOEXT 4"}, "noext 4"},
      {"x.tar.gz", false, {"x.tar 2.gz"}, "x.tar 3.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(BatchOperations::uniqueName(c.name, c.isDirectory, c.taken), c.expected);
}

// A move's two sides after its copy: each case is a source of the move and what became of it, or of its copy,
// since planning.
TEST(BatchMoveSources, OnlyUnchangedCopiedFilesWhoseCopiesStandAndFoldersLeftEmptyAreDeleted) {
  struct Case {
    std::string path;
    bool isDirectory;
    bool copied;                            // the step is complete
    std::function<void(FakeServer&)> then;  // what happened to it, or to its copy, after planning
    bool stays;
  };
  // The returned function captures path and bytes by value, since it runs long after this call. It
  // writes to the disk behind the server, as a change made by someone else would.
  auto rewrite = [](const std::string& path, std::string bytes) {
    return [path, bytes](FakeServer& server) { velto::test::writeFile(server.disk(path), bytes); };
  };
  auto remove = [](const std::string& path) {
    return [path](FakeServer& server) { std::filesystem::remove_all(server.disk(path)); };
  };
  // Files start as "v1", 2 bytes. The rewritten source and the cut copy ("v", 1 byte) differ in
  // size, so noticing them does not depend on how fine the file dates are. Folders follow their
  // contents: "emptied" goes once its only file has gone, "grown" stays for a file the plan knows
  // nothing of, and "copies-gone" stays because its inner file does.
  const std::vector<Case> cases{
      {"/src", true, true, nullptr, true},  // it still holds what stayed
      {"/src/copied.txt", false, true, nullptr, false},
      {"/src/saved-again.txt", false, true, rewrite("/src/saved-again.txt", "longer than before"), true},
      {"/src/not-copied.txt", false, false, nullptr, true},
      {"/src/gone.txt", false, true, remove("/src/gone.txt"), false},
      {"/src/copy-deleted.txt", false, true, remove("/dst/src/copy-deleted.txt"), true},
      {"/src/copy-cut.txt", false, true, rewrite("/dst/src/copy-cut.txt", "v"), true},
      {"/src/emptied", true, true, nullptr, false},
      {"/src/emptied/inner.txt", false, true, nullptr, false},
      {"/src/grown", true, true, rewrite("/src/grown/added.txt", "new"), true},
      {"/src/vanished", true, true, remove("/src/vanished"), false},
      {"/src/copies-gone", true, true, remove("/dst/src/copies-gone"), true},
      {"/src/copies-gone/inner.txt", false, true, nullptr, true},
  };
  ScratchDir dir;
  FakeServer server(dir.path());
  for (const auto& c : cases) {
    if (c.isDirectory)
      std::filesystem::create_directories(server.disk(c.path));
    else
      velto::test::writeFile(server.disk(c.path), "v1");
  }
  std::vector<FileItem> selection;
  // The selection is taken from a listing instead of being built by hand, so it carries what the
  // server itself reports.
  for (auto& item : server.list("/", {}))
    if (item.name == "src") selection.push_back(item);
  // Planning must come before the changes below: the checkpoint is the only record of how the
  // sources looked that the deletion is given.
  TransferCheckpoint copied(BatchOperations::plan(selection, server, "/dst"));
  ASSERT_EQ(copied.steps.size(), cases.size());
  for (size_t i = 0; i < copied.steps.size(); ++i) {
    const auto& step = copied.steps[i];
    // Steps follow the listing's order, not the table's, so each one is matched to its case by
    // source path. With the equal counts checked above, this ties every case to a step.
    auto c = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.path == step.source; });
    ASSERT_NE(c, cases.end()) << step.source;
    // An uncopied step gets neither a completed mark nor a file at its destination. Its source
    // must stay, and it appears in neither of the lists checked below.
    if (!c->copied) continue;
    copied.completed.insert(static_cast<int64_t>(i));
    if (step.isDirectory)
      std::filesystem::create_directories(server.disk(step.destination));
    else
      velto::test::writeFile(server.disk(step.destination), "v1");
  }
  // The changes wait until all copies exist; made earlier, a removed or shortened copy would
  // simply be written again by the loop above.
  for (const auto& c : cases)
    if (c.then) c.then(server);

  auto check = [&] {
    // One server plays both sides of the move, with the sources below "/src" and the copies below
    // "/dst/src".
    auto kept = BatchOperations::deleteMovedSources(copied, server, server);
    EXPECT_THAT(kept.changed, ElementsAre("/src/saved-again.txt"));
    // Files alone are reported: the folder "/src/copies-gone" stays as well but is not named, and
    // neither is "/src/grown".
    EXPECT_THAT(kept.withoutCopy,
                UnorderedElementsAre("/src/copy-deleted.txt", "/src/copy-cut.txt", "/src/copies-gone/inner.txt"));
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(server.disk(c.path)), c.stays) << c.path;
  };
  check();
  // Once more, as Resume after a failure halfway through does: what is gone counts as deleted.
  check();
}
