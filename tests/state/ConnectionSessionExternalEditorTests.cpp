/*
 * Exercises what a session does with a server file opened in an outside application: the file is
 * downloaded to a private copy, the copy is watched, and a save to it goes back to the server as a
 * queued job. The first test lets xdg-open start a registered editor; the others use a recording
 * opener, which tells them where the copy lies so that they can play the editor themselves. The
 * watch runs on the test's own thread, so the event loop has to turn (runUntil, await, waitFor)
 * before a save is noticed. Outcomes are read in two places: the job's state in the queue, and the
 * server's folder directly on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FakeAlerts.h"
#include "SmallDisk.h"
#include "TabHosts.h"
#include "TcpRelay.h"
#include "clients/TemporaryFolder.h"
#include "state/session/ConnectionSession.h"
#include "state/tasks/Timing.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Kind = TransferJob::State::Kind;
namespace fs = std::filesystem;

namespace {

// The desktop's way: xdg-open picks the default application of the file's
// type from the XDG folders of this test process.
struct XdgOpen : DefaultApplication {
  // Starts the program detached, so it outlives the local QProcess and the call returns without
  // waiting for the editor. A true result means that xdg-open was started, not that the file was
  // opened; the test learns that from the changed file. The child gets the environment of this
  // process, including the XDG folders that registerAppendingEditor fills, with DISPLAY replaced
  // by the test's own.
  void open(const fs::path& file) override {
    QProcess process;
    process.setProgram("xdg-open");
    process.setArguments({QString::fromStdString(file.string())});
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", QString::fromStdString(requireEnv("VELTO_DISPLAY")));
    process.setProcessEnvironment(environment);
    EXPECT_TRUE(process.startDetached());
  }
};

// A test editor registered as the default application for text/plain: it
// appends one line to the file it is given.
void registerAppendingEditor() {
  // Both variables must be set before this runs: std::getenv returns null for an unset one, and a
  // path can't be built from null.
  fs::path data = std::getenv("XDG_DATA_HOME");
  fs::path config = std::getenv("XDG_CONFIG_HOME");
  fs::path program = scratchRoot() / "append-line.sh";
  // The script takes the file as its first argument, which the %f in the desktop entry's Exec line
  // supplies. The quotes around $1 keep a path with spaces in one piece.
  writeFile(program, "#!/bin/sh\nprintf 'added by the test editor\\n' >> \"$1\"\n");
  // The execute bit is needed because the Exec line names the script itself and not a shell that
  // reads it.
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(data / "applications");
  // This file's name is the identifier that mimeapps.list uses below, so the two have to be
  // changed together.
  writeFile(data / "applications/velto-test-append.desktop",
            "[Desktop Entry]\nType=Application\nName=Velto test editor\nExec=" + program.string() +
                " %f\nMimeType=text/plain;\nNoDisplay=true\n");
  fs::create_directories(config);
  writeFile(config / "mimeapps.list", "[Default Applications]\ntext/plain=velto-test-append.desktop\n");
}

// Runs the event loop for a while (the watch looks once per interval).
void waitFor(std::chrono::milliseconds span) {
  // Sleeping would block the thread the watch runs on, and nothing could be noticed meanwhile. A
  // timer that sets a flag lets the loop go on turning until the span is over.
  bool done = false;
  QTimer::singleShot(span, [&] { done = true; });
  runUntil([&] { return done; });
}

// Writes the copy the way an editor saves, with a new modification time.
void saveCopy(const fs::path& copy, const std::string& bytes) {
  // The wait comes before the write, so the event loop doesn't turn between the write and the
  // caller's next line. Callers rely on this when they check the state before the watch has
  // looked.
  waitFor(20ms);  // past the file system's clock tick
  writeFile(copy, bytes);
}

// Finished and failed jobs remain in the queue and are counted too, so the tests wait for totals
// of 1, 2 and 3 as saves follow one another. The shared pointers keep a found job usable while the
// test waits for its end.
std::vector<std::shared_ptr<TransferJob>> jobsTitled(const ConnectionSession& session, const std::string& title) {
  std::vector<std::shared_ptr<TransferJob>> found;
  for (const auto& job : session.jobQueue().jobs())
    if (job->title() == title) found.push_back(job);
  return found;
}

}  // namespace

// The whole round trip with a separate program as the editor: download, xdg-open, a save by the
// script, upload, reload of the pane.
TEST(ExternalEditor, TheDefaultApplicationsSaveIsUploadedThroughEachServer) {
  registerAppendingEditor();
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "xdg");
    folder.add({"appended.txt"});
    writeFile(folder.path() / "appended.txt", "first line\n");
    // Comes after the write, so that the rewritten file belongs to the server's account as well
    // and the write-back may change it.
    giveTo(host.owner, folder.path());
    ScratchDir local("xdg-local");
    // The path as the server sees it, which may differ from the one on disk: the Pure-FTPd host
    // shows its test root as "/". The session gets this form, while the checks below use the
    // folder on disk.
    std::string remote = host.serverPath(folder.path());
    auto session = openSession(host, local.str(), remote);
    session->setDefaultApplication(std::make_shared<XdgOpen>());
    // The listing arrives after the session has opened, and listedItem below needs the entry to be
    // there.
    ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "appended.txt"); }));
    // Not awaited: the download and the editor's start go on in the event loop, so the test waits
    // for their effect on the server's file.
    session->openExternally(listedItem(session->remote(), "appended.txt"), session->remote());
    // Read while the write-back runs: a failed read counts as not yet there.
    auto contents = [&]() -> std::string {
      try {
        return readFile(folder.path() / "appended.txt");
      } catch (...) {
        return "";
      }
    };
    ASSERT_TRUE(runUntil([&] { return contents().find("added") != std::string::npos; }));
    EXPECT_EQ(readFile(folder.path() / "appended.txt"), "first line\nadded by the test editor\n");
    auto jobs = jobsTitled(*session, "Saving appended.txt");
    ASSERT_EQ(jobs.size(), 1u);
    // The job reports the folder that holds the file, not the file's own path.
    EXPECT_EQ(jobs[0]->touched(), (std::vector<TransferJob::Touched>{{true, remote}}));
    // The new text can be on the server before the job has ended, so the end needs a wait of its
    // own before the state is compared.
    ASSERT_TRUE(runUntil([&] { return !jobs[0]->state().isActive(); }));
    EXPECT_EQ(jobs[0]->state(), TransferJob::State::finished()) << jobs[0]->state().message;
    EXPECT_TRUE(runUntil([&] {
      auto item = itemNamed(session->remote(), "appended.txt");
      // "first line" with its newline is 11 bytes and the editor's line is 25, together 36. The
      // listing from before the save had 11, so 36 can come only from a new one.
      return item && item->size == 36;
    })) << "the pane was reloaded";
    session->close();
  }
}

// Follows one copy through its life: opened, saved twice at once, removed, written anew, and then
// joined by a second copy of the same file.
TEST(ExternalEditor, SavesWithinOneIntervalMakeOneJobAndAVanishedCopyPausesTheWatch) {
  tasks::Timing quick;
  // With a look every 200 ms, the 600 ms waits below span about three intervals, enough for a
  // wrongly queued job to show up.
  quick.editorWatch = 200ms;
  // Made before the sessions are opened and kept in scope until the test ends, so both hosts run
  // with the short interval.
  tasks::TimingOverride override(quick);
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "watch");
    folder.add({"page.html"});
    ScratchDir local("watch-local");
    auto session = openSession(host, local.str(), host.serverPath(folder.path()));
    auto opener = std::make_shared<RecordingOpener>();
    session->setDefaultApplication(opener);
    ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "page.html"); }));
    // Held by value, because the same item is used again further down, after write-backs have
    // changed the file and the pane.
    FileItem item = listedItem(session->remote(), "page.html");
    await([&] { return session->openInExternalEditor(item, session->remotePane()); });
    ASSERT_EQ(opener->opened.size(), 1u);
    fs::path copy = opener->opened[0];
    EXPECT_EQ(copy.filename(), "page.html");
    // Between the private folder and the copy lies one more folder. It lets several copies of one
    // server file keep the name page.html without colliding.
    EXPECT_EQ(copy.parent_path().parent_path(), privateTemporaryFolder());
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits besides the usual nine, so any extra bit
    // fails the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "private and never executable";
    waitFor(600ms);
    EXPECT_TRUE(session->jobQueue().jobs().empty()) << "opening queues nothing";
    EXPECT_TRUE(session->unsavedExternalEdits().empty());

    // Two saves with no look of the watch between them (it runs on this thread).
    // Until their write-back has ended, a quit would ask about the file.
    saveCopy(copy, "one");
    // Written directly and not with saveCopy, whose wait would let the watch look in between and
    // might turn the two saves into two jobs. Both texts are three bytes long, so their size
    // doesn't tell them apart.
    writeFile(copy, "two");
    // No turn of the event loop lies between the write and this call, so the answer has to come
    // from the copy's present state and not from the watch's last look.
    EXPECT_EQ(session->unsavedExternalEdits(), std::vector<std::string>{"page.html"}) << "a save not taken up yet";
    ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving page.html").size() == 1; }));
    auto first = session->jobQueue().jobs().back();
    EXPECT_EQ(session->unsavedExternalEdits(), std::vector<std::string>{"page.html"}) << "a write-back under way";
    ASSERT_TRUE(runUntil([&] { return !first->state().isActive(); }));
    EXPECT_EQ(first->state(), TransferJob::State::finished()) << first->state().message;
    EXPECT_TRUE(session->unsavedExternalEdits().empty()) << "the edit is on the server";
    EXPECT_EQ(readFile(folder.path() / "page.html"), "two");
    waitFor(600ms);
    // Counted after three more intervals, since a late second job for the same save would come
    // with a later look.
    EXPECT_EQ(jobsTitled(*session, "Saving page.html").size(), 1u) << "two saves in one interval, one job";

    fs::remove(copy);
    waitFor(600ms);
    EXPECT_EQ(jobsTitled(*session, "Saving page.html").size(), 1u) << "a vanished copy queues nothing";
    // The path exists again with new contents. The job that follows shows that the watch was kept
    // while the copy was missing.
    saveCopy(copy, "three");
    ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving page.html").size() == 2; }));
    ASSERT_TRUE(runUntil([&] { return !session->jobQueue().jobs().back()->state().isActive(); }));
    EXPECT_EQ(readFile(folder.path() / "page.html"), "three");

    // Opened again: a second copy with a watch of its own.
    await([&] { return session->openInExternalEditor(item, session->remotePane()); });
    ASSERT_EQ(opener->opened.size(), 2u);
    EXPECT_NE(opener->opened[1], copy);
    EXPECT_EQ(readFile(opener->opened[1]), "three");
    saveCopy(opener->opened[1], "four");
    ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving page.html").size() == 3; }));
    ASSERT_TRUE(runUntil([&] { return !session->jobQueue().jobs().back()->state().isActive(); }));
    EXPECT_EQ(readFile(folder.path() / "page.html"), "four");
    session->close();
  }
}

// The watch must not keep a closed session alive, and a save made after the session is gone must
// not reach the server. The user's text stays in the copy, which is then the one place that has
// it.
TEST(ExternalEditor, AfterTheTabIsClosedAndReleasedNothingIsUploadedAndTheCopyStays) {
  auto host = pureFtpdHost();
  ServerFolder folder(host.root, host.owner, "released");
  folder.add({"keep.txt"});
  ScratchDir local("released-local");
  auto session = openSession(host, local.str(), host.serverPath(folder.path()));
  auto opener = std::make_shared<RecordingOpener>();
  session->setDefaultApplication(opener);
  ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "keep.txt"); }));
  FileItem item = listedItem(session->remote(), "keep.txt");
  await([&] { return session->openInExternalEditor(item, session->remotePane()); });
  ASSERT_EQ(opener->opened.size(), 1u);
  // The weak pointer shows when the last owner has let go. After reset() the test holds no
  // reference itself, so a watch or task that still owned the session would keep this from
  // expiring.
  std::weak_ptr<ConnectionSession> weak = session;
  session->close();
  session.reset();
  ASSERT_TRUE(runUntil([&] { return weak.expired(); }));
  waitFor(1500ms);  // the watch's next look finds the tab gone
  saveCopy(opener->opened[0], "too late");
  // This test runs without a shortened interval, so it waits longer before it concludes that no
  // upload came.
  waitFor(2500ms);
  // ServerFolder::add fills a file with its own name, so "keep.txt" is the untouched content.
  EXPECT_EQ(readFile(folder.path() / "keep.txt"), "keep.txt");
  EXPECT_EQ(readFile(opener->opened[0]), "too late");
}

// The connection runs through a relay, so that it can be cut after the download while the server's
// file stays readable on disk.
TEST(ExternalEditor, WithTheServerDownTheSaveFailsAndTheWatchGoesOn) {
  auto host = sshdHost();
  // The relay needs the server's real port, so it is built before the next line puts the relay's
  // own port into the profile.
  TcpRelay relay(host.profile.port);
  host.profile.port = relay.port();
  ServerFolder folder(host.root, host.owner, "down");
  folder.add({"down.txt"});
  ScratchDir local("down-local");
  auto session = openSession(host, local.str(), folder.str());
  auto opener = std::make_shared<RecordingOpener>();
  session->setDefaultApplication(opener);
  ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "down.txt"); }));
  await(
      [&] { return session->openInExternalEditor(listedItem(session->remote(), "down.txt"), session->remotePane()); });
  ASSERT_EQ(opener->opened.size(), 1u);
  // Refused from here to the end of the test: the file had to be downloaded first, and both saves
  // below must fail.
  relay.refuse(true);
  saveCopy(opener->opened[0], "lost");
  ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving down.txt").size() == 1; }));
  auto failed = session->jobQueue().jobs().back();
  ASSERT_TRUE(runUntil([&] { return !failed->state().isActive(); }));
  // Compares the kind alone, because the message text depends on how the connection broke; the
  // next line asks just that there is one.
  EXPECT_EQ(failed->state().kind, Kind::failed);
  EXPECT_FALSE(failed->state().message.empty());
  EXPECT_EQ(session->unsavedExternalEdits(), std::vector<std::string>{"down.txt"}) << "the edit is not on the server";
  saveCopy(opener->opened[0], "again");
  ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving down.txt").size() == 2; }))
      << "the watch goes on after a failed upload";
  // The second job is waited for as well, so that the file is read when no upload is under way any
  // more.
  ASSERT_TRUE(runUntil([&] { return !session->jobQueue().jobs().back()->state().isActive(); }));
  EXPECT_EQ(readFile(folder.path() / "down.txt"), "down.txt");
  session->close();
}

// Covers refusal by different signs: tool.jar holds nothing but its own name as text, so its name
// must give it away, while tool has no extension and must be known by its contents.
TEST(ExternalEditor, ProgramsScriptsAndLaunchersAreNeverHandedToTheDesktop) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "runnable");
  folder.add({"evil.desktop", "run.sh", "tool.jar", "readme.txt"});
  writeFile(folder.path() / "evil.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
  writeFile(folder.path() / "run.sh", "#!/bin/sh\necho hi\n");
  fs::copy_file("/bin/true", folder.path() / "tool");  // an ELF program without an extension
  giveTo(host.owner, folder.path());
  ScratchDir local("runnable-local");
  auto session = openSession(host, local.str(), folder.str());
  auto opener = std::make_shared<RecordingOpener>();
  session->setDefaultApplication(opener);
  // Four files from add plus the copied tool make five.
  ASSERT_TRUE(runUntil([&] { return session->remote().items().size() == 5; }));
  for (std::string name : {"evil.desktop", "run.sh", "tool.jar", "tool"}) {
    SCOPED_TRACE(name);
    // Clears the banner, so that the message checked next comes from this name and not from an
    // earlier one.
    session->remote().setError(std::nullopt);
    await([&] { return session->openInExternalEditor(listedItem(session->remote(), name), session->remotePane()); });
    EXPECT_EQ(session->remote().error(), "“" + name +
                                             "” is a program, script or launcher, so it isn't opened from "
                                             "the server.");
    EXPECT_TRUE(filesNamed(privateTemporaryFolder(), name).empty());
  }
  EXPECT_TRUE(opener->opened.empty());
  await([&] {
    return session->openInExternalEditor(listedItem(session->remote(), "readme.txt"), session->remotePane());
  });
  EXPECT_EQ(opener->opened.size(), 1u) << "a text file opens";

  // A file gone from the server since the listing: the failure in the banner, nothing opened.
  FileItem gone = listedItem(session->remote(), "readme.txt");
  fs::remove(folder.path() / "readme.txt");
  // Without this, a message left over from the loop above could pass for the failure expected
  // here.
  session->remote().setError(std::nullopt);
  await([&] { return session->openInExternalEditor(gone, session->remotePane()); });
  ASSERT_TRUE(session->remote().error().has_value());
  EXPECT_FALSE(session->remote().error()->empty());
  EXPECT_EQ(opener->opened.size(), 1u);
  EXPECT_TRUE(session->jobQueue().jobs().empty());
  session->close();
}

// The server's disk fills up halfway through the write-back.
TEST(ExternalEditor, AWriteBackThatFailsMidUploadLeavesTheServerFileWhole) {
  // Declared first and so destroyed last, after the session that works on it.
  SmallDisk disk("external-full");
  auto host = sshdHost();
  const fs::path folder = disk / "site";
  fs::create_directories(folder);
  writeFile(folder / "page.html", "<p>whole</p>\n");
  giveTo(host.owner, disk.path());
  ScratchDir local("external-full-local");
  auto session = openSession(host, local.str(), folder.string());
  auto opener = std::make_shared<RecordingOpener>();
  session->setDefaultApplication(opener);
  ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "page.html"); }));
  await(
      [&] { return session->openInExternalEditor(listedItem(session->remote(), "page.html"), session->remotePane()); });
  ASSERT_EQ(opener->opened.size(), 1u);
  // 3 << 20 is 3,145,728 bytes, against 13 in the original page. The original fits on the disk and
  // the new text doesn't.
  saveCopy(opener->opened[0], std::string(3 << 20, 'x'));
  ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving page.html").size() == 1; }));
  auto job = session->jobQueue().jobs().back();
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state().kind, Kind::failed);
  // Compared inside EXPECT_TRUE, so a mismatch doesn't print megabytes of text as EXPECT_EQ would.
  EXPECT_TRUE(readFile(folder / "page.html") == "<p>whole</p>\n") << "the server's file is not cut short";
  // One entry means that page.html is alone in the folder; an unfinished upload under another name
  // would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no part file left";
  session->close();
}

// The write-back replaces the server's file whole and keeps its permission bits.
TEST(ExternalEditor, AWriteBackKeepsTheFilesMode) {
  auto host = pureFtpdHost();
  ServerFolder folder(host.root, host.owner, "external-mode");
  folder.add({"secret.txt"});
  writeFile(folder.path() / "secret.txt", "token=old\n");
  // Mode 0600 is narrower than what a newly made file commonly gets, so a replacement that lost
  // the old bits would show.
  fs::permissions(folder.path() / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  giveTo(host.owner, folder.path());
  ScratchDir local("external-mode-local");
  auto session = openSession(host, local.str(), host.serverPath(folder.path()));
  auto opener = std::make_shared<RecordingOpener>();
  session->setDefaultApplication(opener);
  ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "secret.txt"); }));
  await([&] {
    return session->openInExternalEditor(listedItem(session->remote(), "secret.txt"), session->remotePane());
  });
  ASSERT_EQ(opener->opened.size(), 1u);
  saveCopy(opener->opened[0], "token=new\n");
  ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving secret.txt").size() == 1; }));
  auto job = jobsTitled(*session, "Saving secret.txt")[0];
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  EXPECT_EQ(readFile(folder.path() / "secret.txt"), "token=new\n");
  // Compared without a mask, so bits gained count as a failure just like bits lost.
  EXPECT_EQ(fs::status(folder.path() / "secret.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  session->close();
}

// A read-only file refuses the write-back as it refuses a plain upload: the
// job fails and the file stays as it was.
TEST(ExternalEditor, AReadOnlyFileRefusesTheWriteBack) {
  auto host = pureFtpdHost();
  ServerFolder folder(host.root, host.owner, "external-read-only");
  folder.add({"locked.txt"});
  writeFile(folder.path() / "locked.txt", "as it was\n");
  // Mode 0444. On a POSIX system, replacing a file by a rename needs write permission on the
  // folder and not on the file, so these bits alone wouldn't stop a write-back that works that
  // way.
  fs::permissions(folder.path() / "locked.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  giveTo(host.owner, folder.path());
  ScratchDir local("external-read-only-local");
  auto session = openSession(host, local.str(), host.serverPath(folder.path()));
  auto opener = std::make_shared<RecordingOpener>();
  session->setDefaultApplication(opener);
  ASSERT_TRUE(runUntil([&] { return itemNamed(session->remote(), "locked.txt"); }));
  await([&] {
    return session->openInExternalEditor(listedItem(session->remote(), "locked.txt"), session->remotePane());
  });
  ASSERT_EQ(opener->opened.size(), 1u);
  // The copy can be written although the server's file can't: its mode doesn't follow the
  // original, and the refusal comes with the upload.
  saveCopy(opener->opened[0], "new text\n");
  ASSERT_TRUE(runUntil([&] { return jobsTitled(*session, "Saving locked.txt").size() == 1; }));
  auto job = jobsTitled(*session, "Saving locked.txt")[0];
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  EXPECT_EQ(job->state().kind, TransferJob::State::Kind::failed);
  EXPECT_EQ(readFile(folder.path() / "locked.txt"), "as it was\n");
  EXPECT_EQ(fs::status(folder.path() / "locked.txt").permissions() & fs::perms::mask, static_cast<fs::perms>(0444));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << "no part left";
  session->close();
}
