/*
 * Checks how an EditorDocument loads a file through its pane's client, keeps its text and
 * encoding, and saves it back. Most tests prepare files on this disk, hand them to the server's
 * user, list the folder in a pane and open a document from a listed item. They then edit and save
 * through the document and compare the result with the bytes on disk, which bypasses the client
 * under test. Failures are read from FakeAlerts, which records what would be shown and supplies
 * the answers to questions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QObject>
#include <filesystem>
#include <memory>
#include <string>

#include "FakeAlerts.h"
#include "SmallDisk.h"
#include "TabHosts.h"
#include "clients/LocalFileSystem.h"
#include "clients/TemporaryFolder.h"
#include "state/session/EditorDocument.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

// A document on a file of a listed pane, loaded.
std::shared_ptr<EditorDocument> openDocument(const std::shared_ptr<FilePane>& pane, const std::string& name,
                                             std::shared_ptr<AlertPresenter> alerts) {
  // The name must already be in the pane's listing, because the document is built from the listed
  // item and not from a path.
  const FileItem* item = itemNamed(*pane, name);
  EXPECT_NE(item, nullptr) << name;
  // A function that returns a value can't use ASSERT, so a missing item gives nullptr and the
  // callers assert on that.
  if (!item) return nullptr;
  auto document = std::make_shared<EditorDocument>(*item, pane, std::move(alerts));
  // A document counts as loading from its construction on, even before load() is called.
  EXPECT_TRUE(document->isLoading());
  await([document] { return document->load(); });
  EXPECT_FALSE(document->isLoading());
  return document;
}

bool saved(const std::shared_ptr<EditorDocument>& document) {
  return await([document] { return document->save(); });
}

// Where the panes of a test look: a server folder through sshd or pure-ftpd,
// or a folder on this disk through the local client.
struct Place {
  std::string label;
  std::shared_ptr<FilePane> pane;
  fs::path disk;  // the folder on this disk
};

}  // namespace

TEST(EditorDocument, TextsRoundTripByteForByteInTheirEncodingOnEveryClient) {
  struct File {
    std::string name;
    std::string bytes;
    EditorDocument::Encoding encoding;
    std::string text;  // as the editor sees it (UTF-8)
  };
  // In latin1.txt the byte e9 is followed by a line end, which is not valid UTF-8, so the file is
  // taken as Latin-1 and the editor sees é as the two bytes c3 a9. crlf.txt holds those two bytes
  // itself and stays UTF-8. Line ends must come through unchanged, even when mixed.
  const std::vector<File> files{
      {"latin1.txt", "caf\xe9\r\nna\xefve\r\n", EditorDocument::Encoding::latin1, "café\r\nnaïve\r\n"},
      {"crlf.txt", "line one\r\nline \xc3\xa9\r\n\r\n", EditorDocument::Encoding::utf8, "line one\r\nline é\r\n\r\n"},
      {"mixed.txt", "a\nb\r\nc\rd", EditorDocument::Encoding::utf8, "a\nb\r\nc\rd"},
      {"empty.txt", "", EditorDocument::Encoding::utf8, ""},
  };
  auto alerts = std::make_shared<FakeAlerts>();
  // Holds the server folders beyond the loop that makes them, as the panes still work on them
  // further down.
  std::vector<std::unique_ptr<ServerFolder>> folders;
  ScratchDir localDir("editor-local");
  std::vector<Place> places;
  for (const auto& host : sshdAndPureFtpd()) {
    folders.push_back(std::make_unique<ServerFolder>(host.root, host.owner, "editor"));
    for (const auto& f : files) writeFile(folders.back()->path() / f.name, f.bytes);
    // Comes after the files are written, so that they change hands together with the folder.
    giveTo(host.owner, folders.back()->path());
    // The same folder under two names: the path the server knows it by, for the pane, and the path
    // on this disk, for the checks.
    places.push_back({host.label, serverPane(host, host.serverPath(folders.back()->path())), folders.back()->path()});
  }
  for (const auto& f : files) writeFile(localDir / f.name, f.bytes);
  auto local =
      std::make_shared<FilePane>(std::make_shared<LocalFileSystem>(localDir.str()), false, "Local", localDir.str());
  // A pane built directly has no listing yet, and openDocument() needs one.
  await([local] { return local->reload(); });
  places.push_back({"local", local, localDir.path()});

  for (const auto& place : places) {
    for (const auto& f : files) {
      SCOPED_TRACE(place.label + " " + f.name);
      auto document = openDocument(place.pane, f.name, alerts);
      ASSERT_TRUE(document);
      EXPECT_EQ(document->error(), std::nullopt);
      EXPECT_EQ(document->text(), f.text);
      EXPECT_EQ(document->savedText(), f.text);
      EXPECT_EQ(document->encoding(), f.encoding);
      EXPECT_FALSE(document->isDirty());
      EXPECT_EQ(document->isRemote(), place.pane->isRemote());
      // Saved without edits: the very same bytes.
      writeFile(place.disk / f.name, "changed meanwhile");
      // The file was overwritten just before, so the old bytes can only come back if a save
      // without edits really writes.
      EXPECT_TRUE(saved(document));
      EXPECT_EQ(readFile(place.disk / f.name), f.bytes);
      EXPECT_FALSE(document->isDirty());
      EXPECT_TRUE(filesNamed(privateTemporaryFolder(), f.name).empty()) << "no scratch copy stays";
    }
  }
  EXPECT_TRUE(alerts->shown.empty());
}

TEST(EditorDocument, EditsAreSavedInTheFilesEncodingAndAnUnstorableCharacterFailsTheSave) {
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "encoding");
    folder.add({"notes.txt"});
    writeFile(folder.path() / "notes.txt", "d\xe9j\xe0\n");
    giveTo(host.owner, folder.path());
    auto alerts = std::make_shared<FakeAlerts>();
    auto pane = serverPane(host, host.serverPath(folder.path()));
    auto document = openDocument(pane, "notes.txt", alerts);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->encoding(), EditorDocument::Encoding::latin1);

    // Two signals are expected for the first edit and save: one when the text becomes dirty, one
    // when the save makes it clean.
    int dirtySignals = 0;
    QObject::connect(document.get(), &EditorDocument::dirtyChanged, [&] { ++dirtySignals; });
    document->setText("déjà vu ÿ\n");
    EXPECT_TRUE(document->isDirty());
    EXPECT_TRUE(saved(document));
    // ÿ is U+00FF, the last character Latin-1 can store, and becomes the single byte ff.
    EXPECT_EQ(readFile(folder.path() / "notes.txt"), "d\xe9j\xe0 vu \xff\n");
    EXPECT_FALSE(document->isDirty());
    EXPECT_EQ(dirtySignals, 2);
    // The new text has ten characters and so ten bytes in Latin-1; as UTF-8 the three accented
    // letters would make it 13. The listing showed 5 before, so 10 proves a reload after the save.
    ASSERT_TRUE(runUntil([&] { return itemNamed(*pane, "notes.txt") && itemNamed(*pane, "notes.txt")->size == 10; }))
        << "the pane was reloaded";

    // With the pane gone (its tab closed), a save still goes through the document's client.
    int paneSignals = 0;
    QObject::connect(document.get(), &EditorDocument::paneChanged, [&] { ++paneSignals; });
    std::weak_ptr<FilePane> weakPane = pane;
    pane.reset();
    // The pane can only expire if the document doesn't keep it alive. The wait lets tasks that
    // still hold it finish.
    ASSERT_TRUE(runUntil([&] { return weakPane.expired(); }));
    EXPECT_EQ(paneSignals, 1);
    EXPECT_EQ(document->pane(), nullptr);
    document->setText("déjà vu ÿ!\n");
    EXPECT_TRUE(saved(document));
    EXPECT_EQ(readFile(folder.path() / "notes.txt"), "d\xe9j\xe0 vu \xff!\n");

    document->setText("price: 5 €\n");
    // € is U+20AC and has no Latin-1 byte. The save must fail before anything is written, so the
    // file and the saved text both stay at the last good version.
    EXPECT_FALSE(saved(document));
    EXPECT_TRUE(document->isDirty());
    EXPECT_EQ(document->savedText(), "déjà vu ÿ!\n");
    EXPECT_EQ(readFile(folder.path() / "notes.txt"), "d\xe9j\xe0 vu \xff!\n");
    ASSERT_TRUE(runUntil([&] { return alerts->shown.size() == 1; }));
    EXPECT_EQ(alerts->shown[0].alert.message, "“notes.txt” couldn't be saved.");
    EXPECT_EQ(alerts->shown[0].alert.informative, "This text contains characters the file's encoding can't store.");
    EXPECT_FALSE(alerts->shown[0].modal);

    // Undoing back to the saved text makes it clean again.
    document->setText("déjà vu ÿ!\n");
    // Dirty means that the text differs from the saved text, not that an edit took place.
    EXPECT_FALSE(document->isDirty());
    EXPECT_TRUE(filesNamed(privateTemporaryFolder(), "notes.txt").empty());
  }
}

TEST(EditorDocument, AZeroByteIsBinaryOnlyWithinTheFirst8192Bytes) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "binary");
  // Positions count from 0, so index 8191 is the 8192nd byte and the last one examined, while
  // index 8192 is the first one past the limit.
  std::string at8191(9000, 'a'), at8192(9000, 'a');
  at8191[8191] = '\0';
  at8192[8192] = '\0';
  writeFile(folder.path() / "at8191.txt", at8191);
  writeFile(folder.path() / "at8192.txt", at8192);
  giveTo(host.owner, folder.path());
  auto alerts = std::make_shared<FakeAlerts>();
  auto pane = serverPane(host, folder.str());

  auto binary = openDocument(pane, "at8191.txt", alerts);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->error(), "This looks like a binary file, so it can't be edited as text.");
  EXPECT_EQ(binary->text(), "");
  EXPECT_FALSE(binary->isDirty());
  EXPECT_FALSE(saved(binary)) << "a failed load refuses every save: it would write \"\" over the file";
  EXPECT_EQ(readFile(folder.path() / "at8191.txt"), at8191);
  EXPECT_TRUE(await([binary] { return binary->confirmClose(); })) << "a failed load closes without a question";

  auto text = openDocument(pane, "at8192.txt", alerts);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->error(), std::nullopt);
  EXPECT_EQ(text->text(), at8192);
  EXPECT_TRUE(alerts->shown.empty());
}

TEST(EditorDocument, AFailedLoadShowsWhyAndAFailedUploadKeepsTheDocumentDirty) {
  auto host = pureFtpdHost();
  ServerFolder folder(host.root, host.owner, "fail");
  folder.add({"gone.txt", "kept.txt"});
  auto alerts = std::make_shared<FakeAlerts>();
  auto pane = serverPane(host, host.serverPath(folder.path()));
  // Removed after the pane listed it, so the item is still found and it is the download that
  // fails.
  fs::remove(folder.path() / "gone.txt");
  auto missing = openDocument(pane, "gone.txt", alerts);
  ASSERT_TRUE(missing);
  ASSERT_TRUE(missing->error().has_value());
  EXPECT_FALSE(missing->error()->empty());
  EXPECT_TRUE(filesNamed(privateTemporaryFolder(), "gone.txt").empty());

  auto document = openDocument(pane, "kept.txt", alerts);
  ASSERT_TRUE(document);
  document->setText("new text");
  // The server folder can't take the file any more.
  fs::remove_all(folder.path());
  // The document was loaded while the folder existed, so only the upload can fail here. The edits
  // must survive it, and isSaving() must go back to false on this path too.
  EXPECT_FALSE(saved(document));
  EXPECT_TRUE(document->isDirty());
  EXPECT_FALSE(document->isSaving());
  ASSERT_TRUE(runUntil([&] { return alerts->shown.size() == 1; }));
  EXPECT_EQ(alerts->shown[0].alert.message, "“kept.txt” couldn't be saved.");
  EXPECT_FALSE(alerts->shown[0].alert.informative.empty());
  EXPECT_TRUE(filesNamed(privateTemporaryFolder(), "kept.txt").empty());
}

TEST(EditorDocument, ASecondSaveDuringAnUploadIsRefusedAndTextTypedMeanwhileStaysDirty) {
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "overlap");
    folder.add({"big.txt"});
    auto alerts = std::make_shared<FakeAlerts>();
    auto pane = serverPane(host, host.serverPath(folder.path()));
    auto document = openDocument(pane, "big.txt", alerts);
    ASSERT_TRUE(document);
    // 4 MiB, so that the upload is still under way when the second save and the typing come in.
    std::string first(4 << 20, 'x');
    document->setText(first);

    // On the first turn after the save began its upload: a second save and
    // more typing.
    std::optional<tasks::Task<bool>> second;
    QObject::connect(document.get(), &EditorDocument::isSavingChanged, [&] {
      // The signal also fires when the save ends, and the handler must act only once, so it leaves
      // unless a save is running and no second one was made.
      if (!document->isSaving() || second) return;
      second = tasks::spawn([document] { return document->save(); });
      // Posted rather than called, so the text changes on a later turn and not inside the signal,
      // while the save is being set up.
      tasks::postToMain([&] { document->setText(first + "typed during the upload"); });
    });
    bool result = saved(document);
    ASSERT_TRUE(second);
    ASSERT_TRUE(runUntilDone(*second));
    EXPECT_TRUE(result);
    EXPECT_FALSE(second->result());
    // Compared inside EXPECT_TRUE, so that a failure doesn't print megabytes of text.
    EXPECT_TRUE(readFile(folder.path() / "big.txt") == first);
    // The saved text is what was uploaded, not what the editor holds by now; that difference is
    // what keeps the document dirty.
    EXPECT_TRUE(document->savedText() == first);
    EXPECT_TRUE(document->isDirty());
    EXPECT_TRUE(alerts->shown.empty());
  }
}

TEST(EditorDocument, TheCloseQuestionSavesKeepsOrDropsTheEdits) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "close");
  folder.add({"a.txt"});
  auto pane = serverPane(host, folder.str());
  struct Case {
    int answer;
    bool closes;
    bool saves;
  };
  // The answers 1000, 1001 and 1002 stand for the buttons in their order: Save, Don't Save,
  // Cancel. Save doesn't let the document close at once, and a question that ends without a button
  // counts as Cancel.
  for (const auto& c : {Case{1000, false, true}, Case{1001, true, false}, Case{1002, false, false},
                        Case{AlertPresenter::noButton, false, false}}) {
    SCOPED_TRACE(c.answer);
    // Written anew in each round, because the Save round leaves "after" in the file.
    writeFile(folder.path() / "a.txt", "before");
    auto alerts = std::make_shared<FakeAlerts>();
    auto document = openDocument(pane, "a.txt", alerts);
    ASSERT_TRUE(document);
    EXPECT_TRUE(await([document] { return document->confirmClose(); })) << "a clean document closes at once";
    EXPECT_TRUE(alerts->shown.empty());

    document->setText("after");
    alerts->answers = {c.answer};
    EXPECT_EQ(await([document] { return document->confirmClose(); }), c.closes);
    ASSERT_EQ(alerts->shown.size(), 1u);
    const Alert& alert = alerts->shown[0].alert;
    EXPECT_TRUE(alerts->shown[0].modal);
    EXPECT_EQ(alert.message, "Save changes to “a.txt”?");
    EXPECT_EQ(alert.informative, "");
    EXPECT_EQ(alert.style, Alert::Style::warning);
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
    if (c.saves) {
      // After Save, confirmClose() answers false while the save may still be running, so the test
      // waits until the document is clean and idle.
      ASSERT_TRUE(runUntil([&] { return !document->isDirty() && !document->isSaving(); }));
      EXPECT_EQ(readFile(folder.path() / "a.txt"), "after");
    } else {
      // Don't Save only permits the closing; it neither reverts the text nor touches the file.
      EXPECT_TRUE(document->isDirty());
      EXPECT_EQ(readFile(folder.path() / "a.txt"), "before");
    }
  }
}

TEST(EditorDocument, EncodingHelpersTable) {
  using E = EditorDocument::Encoding;
  struct Case {
    std::string text;
    E encoding;
    std::optional<std::string> bytes;
  };
  // Latin-1 takes code points up to U+00FF, one byte each: c2 80 is U+0080 and becomes 80, c3 bf
  // is U+00FF and becomes ff. U+0100 is the first that doesn't fit, and then there is no result at
  // all rather than a substitute character.
  const std::vector<Case> cases{
      {"plain", E::latin1, "plain"},
      {"\xc2\x80\xc3\xbf", E::latin1, std::string("\x80\xff")},
      {"\xc4\x80", E::latin1, std::nullopt},      // U+0100
      {"\xe2\x82\xac", E::latin1, std::nullopt},  // €
      {"\xf0\x9f\x98\x80", E::latin1, std::nullopt},
      {"\xe2\x82\xac", E::utf8, "\xe2\x82\xac"},
      {"\xff", E::utf8, std::nullopt},  // not UTF-8 at all
  };
  for (const auto& c : cases) EXPECT_EQ(EditorDocument::encode(c.text, c.encoding), c.bytes) << c.text;
  std::string all;
  // Every byte value but zero, which would mark a file as binary. The high bytes in a row are not
  // valid UTF-8, so decode() has to choose Latin-1, and all 255 bytes must come back.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  auto [text, encoding] = EditorDocument::decode(all);
  EXPECT_EQ(encoding, E::latin1);
  EXPECT_EQ(EditorDocument::encode(text, E::latin1), all);
}

// The server's disk fills up halfway through the save.
TEST(EditorDocument, ASaveThatFailsMidUploadLeavesTheServerFileWhole) {
  SmallDisk disk("editor-full");
  auto host = sshdHost();
  const fs::path folder = disk / "doc";
  fs::create_directories(folder);
  writeFile(folder / "notes.txt", "the saved notes\n");
  giveTo(host.owner, disk.path());
  auto alerts = std::make_shared<FakeAlerts>();
  auto pane = serverPane(host, folder.string());
  auto document = openDocument(pane, "notes.txt", alerts);
  ASSERT_TRUE(document);
  // 3 MiB, more than the small disk can take, so the upload starts and then runs out of space.
  document->setText(std::string(3 << 20, 'x'));
  EXPECT_FALSE(saved(document));
  EXPECT_TRUE(document->isDirty());
  EXPECT_TRUE(readFile(folder / "notes.txt") == "the saved notes\n") << "the server's file is not cut short";
  // Counts the folder's entries: notes.txt alone gives 1, and a leftover from the broken upload
  // would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no part file left";
}

// A save replaces the server's file whole, and keeps what the file was: its
// permission bits, and a link with its target.
TEST(EditorDocument, ASaveKeepsTheFilesModeAndItsLink) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "editor-mode");
  folder.add({".env", "real.txt"});
  // Readable and writable for the owner only. A newly created file could easily get wider
  // permissions, so the save has to carry these over.
  fs::permissions(folder.path() / ".env", fs::perms::owner_read | fs::perms::owner_write);
  // The target is relative to the link's own folder, so it holds under the server's path as well
  // as under this disk's.
  fs::create_symlink("real.txt", folder.path() / "cfg.txt");
  giveTo(host.owner, folder.path());
  auto alerts = std::make_shared<FakeAlerts>();
  auto pane = serverPane(host, host.serverPath(folder.path()));
  for (const char* name : {".env", "cfg.txt"}) {
    auto document = openDocument(pane, name, alerts);
    ASSERT_TRUE(document);
    document->setText("SECRET=new\n");
    EXPECT_TRUE(saved(document));
  }
  EXPECT_EQ(readFile(folder.path() / ".env"), "SECRET=new\n");
  EXPECT_EQ(fs::status(folder.path() / ".env").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Renaming a new file onto cfg.txt would replace the link itself, so the save has to follow it
  // and write to real.txt.
  EXPECT_TRUE(fs::is_symlink(folder.path() / "cfg.txt"));
  EXPECT_EQ(readFile(folder.path() / "real.txt"), "SECRET=new\n");
  EXPECT_TRUE(alerts->shown.empty());
}

// A read-only file refuses the save as it refuses a plain upload: the save
// fails, and the file, its inode and its mode stay as they were.
TEST(EditorDocument, AReadOnlyFileRefusesTheSave) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "editor-read-only");
  folder.add({"locked.txt"});
  writeFile(folder.path() / "locked.txt", "as it was\n");
  fs::permissions(folder.path() / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  giveTo(host.owner, folder.path());
  struct stat before {};
  ASSERT_EQ(::stat((folder.path() / "locked.txt").c_str(), &before), 0);
  auto alerts = std::make_shared<FakeAlerts>();
  auto pane = serverPane(host, host.serverPath(folder.path()));
  auto document = openDocument(pane, "locked.txt", alerts);
  ASSERT_TRUE(document);
  document->setText("new text\n");
  // Replacing a file by a rename needs write permission on the folder only, so the file's mode
  // alone would not stop it. The save has to refuse by itself.
  EXPECT_FALSE(saved(document));
  EXPECT_TRUE(runUntil([&] { return alerts->shown.size() == 1; })) << "the refusal is told";
  struct stat after {};
  ASSERT_EQ(::stat((folder.path() / "locked.txt").c_str(), &after), 0);
  EXPECT_EQ(readFile(folder.path() / "locked.txt"), "as it was\n");
  // The same inode shows that the file was not swapped for a new one with equal content.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The mask drops the file type and keeps the permission bits: a regular file's 0100444 becomes
  // 0444.
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "no part left";
}
