/*
 * Exercises a session's delete, new-folder and open actions with the user's side scripted: answers
 * and typed text are set beforehand, and the questions shown and files opened are recorded. A test
 * opens a tab, waits for the listing, sets the answers, calls the action, and then waits for the
 * question, the job or the reloaded pane. Checks go to the folders on disk as well as to the
 * session, so a job that merely reports success doesn't pass. Where nothing should happen, settle
 * gives the event loop some turns first, because an immediate check would pass too early.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "FakeAlerts.h"
#include "TabHosts.h"
#include "clients/TemporaryFolder.h"
#include "state/session/ConnectionSession.h"

using namespace velto;
using namespace velto::test;
using Kind = TransferJob::State::Kind;
namespace fs = std::filesystem;

namespace {

// A tab with a fake screen: alerts answered from a list, opened files recorded.
struct Tab {
  std::shared_ptr<ConnectionSession> session;
  // Shared with the session, so a test can set answers and read the recorded questions while the
  // session uses the same object.
  std::shared_ptr<FakeAlerts> alerts = std::make_shared<FakeAlerts>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  Tab(const TabHost& host, const std::string& local, const std::string& remote)
      : session(openSession(host, local, remote)) {
    session->setAlertPresenter(alerts);
    session->setDefaultApplication(opener);
  }
  // The destructor's body runs before the members are released, so the session closes while its
  // alerts and opener still exist. The tests declare the tab after its folders, so it is also gone
  // before they are.
  ~Tab() { session->close(); }
};

// Returns the items in the order of the given names, not in the pane's. A name missing from the
// pane is left out and fails the size check, but the test goes on with the shorter list.
std::vector<FileItem> itemsNamed(const FilePane& pane, std::initializer_list<std::string> names) {
  std::vector<FileItem> items;
  for (const auto& name : names)
    if (const FileItem* item = itemNamed(pane, name)) items.push_back(*item);
  EXPECT_EQ(items.size(), names.size());
  return items;
}

// Lets the tab's tasks run: a question is answered on a later turn.
void settle() {
  // Counts turns instead of time: the condition is false for its first 20 calls and true at the
  // 21st.
  int turns = 0;
  runUntil([&] { return ++turns > 20; });
}

}  // namespace

// Goes through refused questions on both sides. The files are the same in each pane, and none may
// be gone at the end.
TEST(FileActions, TheDeleteQuestionNamesOneItemOrCountsSeveralAndCancelQueuesNothing) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "askdelete");
  folder.add({"a.txt", "b.txt"});
  ScratchDir local("askdelete-local");
  writeFile(local / "a.txt", "a");
  writeFile(local / "b.txt", "b");
  Tab tab(host, local.str(), folder.str());
  ASSERT_TRUE(runUntil([&] { return tab.session->remote().items().size() == 2; }));

  const std::string serverText =
      "This permanently removes them from the server, including everything inside folders. It can't be undone.";
  // One question: the side it is asked on, the items, the scripted answer and the expected
  // wording. The noButton case stands for an alert that ends without a choice, which must count as
  // a refusal too.
  struct Case {
    bool remote;
    std::vector<std::string> names;
    int answer;
    std::string message;
  };
  const std::vector<Case> cases{
      {false, {"a.txt"}, 1001, "Delete “a.txt”?"},
      {false, {"a.txt", "b.txt"}, AlertPresenter::noButton, "Delete 2 items?"},
      {true, {"b.txt"}, 1001, "Delete “b.txt”?"},
      {true, {"a.txt", "b.txt"}, 1001, "Delete 2 items?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FilePane& pane = c.remote ? tab.session->remote() : tab.session->local();
    std::vector<FileItem> items;
    for (const auto& name : c.names) items.push_back(listedItem(pane, name));
    // Cleared per case, so that shown[0] below belongs to this case and a count of one means asked
    // once.
    tab.alerts->shown.clear();
    tab.alerts->answers = {c.answer};
    tab.session->deleteItems(items, pane);
    ASSERT_TRUE(runUntil([&] { return tab.alerts->shown.size() == 1; }));
    // The question is recorded before its answer has taken effect. Without these turns, the empty
    // queue checked below would prove nothing.
    settle();
    const auto& shown = tab.alerts->shown[0];
    EXPECT_TRUE(shown.modal);
    EXPECT_EQ(shown.alert.message, c.message);
    EXPECT_EQ(shown.alert.informative, c.remote ? serverText : "They'll be moved to the Trash.");
    EXPECT_EQ(shown.alert.style, c.remote ? Alert::Style::critical : Alert::Style::warning);
    EXPECT_EQ(shown.alert.buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_TRUE(tab.session->jobQueue().jobs().empty());
  }
  // An empty selection. The list of questions isn't cleared here, so the count stays at the one
  // from the last case if nothing new is asked.
  tab.session->deleteItems({}, tab.session->remote());
  settle();
  EXPECT_EQ(tab.alerts->shown.size(), 1u) << "nothing to delete, nothing asked";
  EXPECT_TRUE(fs::exists(folder.path() / "a.txt") && fs::exists(local / "a.txt"));
}

// Checks the job's progress as well as its result. Progress counts the chosen items: the folder is
// one step, however much lies inside it.
TEST(FileActions, ServerItemsAreDeletedInAJobWithTheItemAsDetailAndProgressInFifths) {
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "delete");
    folder.add({"one.txt", "two.txt", "nested/deeper/file.txt", "nested/empty/", "nested/top.txt", "four.txt",
                "five.txt", "stays.txt"});
    ScratchDir local("delete-local");
    std::string remote = host.serverPath(folder.path());
    Tab tab(host, local.str(), remote);
    // Three of the added paths lie under nested, so the top level shows six entries: nested and
    // five files.
    ASSERT_TRUE(runUntil([&] { return tab.session->remote().items().size() == 6; }));
    // The order given here is the one in which the details are expected below.
    auto items = itemsNamed(tab.session->remote(), {"one.txt", "two.txt", "nested", "four.txt", "five.txt"});
    // In these tests 1000 goes ahead with the action and 1001 calls it off, in line with the order
    // of the two buttons.
    tab.alerts->answers = {1000};
    tab.session->deleteItems(items, tab.session->remote());
    ASSERT_TRUE(runUntil([&] { return !tab.session->jobQueue().jobs().empty(); }));
    auto job = tab.session->jobQueue().jobs().back();
    EXPECT_EQ(job->title(), "Deleting 5 items");
    EXPECT_EQ(job->touched(), (std::vector<TransferJob::Touched>{{true, remote}}));
    std::vector<double> fractions;
    std::vector<std::string> details;
    // Connected as soon as the job shows up in the queue, before the event loop turns again, so
    // that the first item's signals aren't missed. The lists are captured by reference and live
    // until the end of this round.
    QObject::connect(job.get(), &TransferJob::fractionChanged, [&] { fractions.push_back(job->fraction()); });
    QObject::connect(job.get(), &TransferJob::detailChanged, [&] {
      // An empty detail is skipped, which leaves just the item names in the list.
      if (!job->detail().empty()) details.push_back(job->detail());
    });
    ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
    ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
    // An exact comparison of doubles, which holds for a fraction computed as done / total: 3.0 / 5
    // gives the same double as 0.6. Adding 0.2 three times gives 0.6000000000000001 and would
    // fail.
    EXPECT_EQ(fractions, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));
    EXPECT_EQ(details, (std::vector<std::string>{"one.txt", "two.txt", "nested", "four.txt", "five.txt"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"stays.txt"});
    ASSERT_TRUE(runUntil([&] { return tab.session->remote().items().size() == 1; })) << "the pane was reloaded";
  }
}

// Covers a file and a filled folder. Both must leave the local folder and turn up under the Trash
// of this process's XDG data folder.
TEST(FileActions, LocalItemsGoToTheTrashWithTheirTrashInfo) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "trash");
  folder.add({"x.txt"});
  ScratchDir local("trash-local");
  // The Trash may hold items from other tests. A unique name lets the file be looked up there
  // under the name it had.
  std::string name = uniqueName("to-trash") + ".txt";
  writeFile(local / name, "bye");
  fs::create_directories(local / "folder/inner");
  writeFile(local / "folder/inner/f.txt", "f");
  Tab tab(host, local.str(), folder.str());
  ASSERT_TRUE(runUntil([&] { return tab.session->local().items().size() == 2; }));
  tab.alerts->answers = {1000};
  tab.session->deleteItems(tab.session->local().items(), tab.session->local());
  ASSERT_TRUE(runUntil([&] { return !tab.session->jobQueue().jobs().empty(); }));
  auto job = tab.session->jobQueue().jobs().back();
  ASSERT_TRUE(runUntil([&] { return !job->state().isActive(); }));
  ASSERT_EQ(job->state(), TransferJob::State::finished()) << job->state().message;
  EXPECT_FALSE(fs::exists(local / name));
  EXPECT_FALSE(fs::exists(local / "folder"));
  fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
  EXPECT_EQ(readFile(trash / "files" / name), "bye");
  std::string info = readFile(trash / "info" / (name + ".trashinfo"));
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
  // The Trash specification has paths percent-encoded. The plain comparison works as long as the
  // scratch path has no characters that need encoding.
  EXPECT_NE(info.find("Path=" + (local / name).string()), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos);
  EXPECT_TRUE(fs::exists(trash / "files/folder/inner/f.txt"));
  // Checks isLoading too, since a list that is empty while a reload is under way says nothing
  // about its outcome.
  EXPECT_TRUE(runUntil([&] { return tab.session->local().items().empty() && !tab.session->local().isLoading(); }));
}

// First the prompt with good and bad names, then createFolder called directly with a name that is
// taken.
TEST(FileActions, NewFolderNamesAreTrimmedAndCheckedAndTheServersRefusalStaysInTheBanner) {
  for (const auto& host : sshdAndPureFtpd()) {
    SCOPED_TRACE(host.label);
    ServerFolder folder(host.root, host.owner, "newfolder");
    folder.add({"taken/"});
    ScratchDir local("newfolder-local");
    std::string remote = host.serverPath(folder.path());
    Tab tab(host, local.str(), remote);
    struct Case {
      int answer;
      std::string typed;
      std::optional<std::string> made;  // the folder that appears
    };
    // A blank name and one with a slash make no folder and show no error, just like Cancel. Of "
    // \tx \t" the outer blanks and tabs go and "x" remains, while the space inside "two words"
    // stays.
    const std::vector<Case> cases{
        {1000, "   ", std::nullopt}, {1000, "a/b", std::nullopt},      {1001, "cancelled", std::nullopt},
        {1000, " \tx \t", "x"},      {1000, "two words", "two words"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE("“" + c.typed + "”");
      tab.alerts->shown.clear();
      tab.alerts->answers = {c.answer};
      tab.alerts->typed = {c.typed};
      tab.session->promptNewFolder(tab.session->remote());
      ASSERT_TRUE(runUntil([&] { return tab.alerts->shown.size() == 1; }));
      const auto& shown = tab.alerts->shown[0];
      EXPECT_TRUE(shown.modal);
      EXPECT_EQ(shown.alert.message, "New Folder");
      EXPECT_EQ(shown.alert.informative, "");
      EXPECT_EQ(shown.field, "untitled folder");
      EXPECT_EQ(shown.alert.buttons, (std::vector<std::string>{"Create", "Cancel"}));
      // A folder that should appear can be waited for. For the other cases there is no event to
      // wait for, so some turns must do.
      if (c.made) {
        ASSERT_TRUE(runUntil([&] { return itemNamed(tab.session->remote(), *c.made); }));
        EXPECT_TRUE(fs::is_directory(folder.path() / *c.made));
      } else {
        settle();
      }
      EXPECT_EQ(tab.session->remote().error(), std::nullopt);
    }
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(folder.path())) made.push_back(entry.path().filename());
    // directory_iterator gives entries in no fixed order, so they are sorted before the
    // comparison.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"taken", "two words", "x"}));

    // A taken name: the server's refusal, over the reloaded listing.
    writeFile(folder.path() / "late.txt", "added meanwhile");
    giveTo(host.owner, folder.path());
    await([&] { return tab.session->createFolder("taken", tab.session->remotePane()); });
    ASSERT_TRUE(tab.session->remote().error().has_value());
    EXPECT_FALSE(tab.session->remote().error()->empty());
    EXPECT_TRUE(itemNamed(tab.session->remote(), "late.txt")) << "reloaded before the message";
  }
}

// Joining the folder and the name with a slash would give "//name" at the root, so this case has
// its own check.
TEST(FileActions, ANewFolderAtTheServersRootIsSlashAndName) {
  auto host = pureFtpdHost();  // chrooted: its "/" is the shared test root
  ScratchDir local("root-local");
  Tab tab(host, local.str(), "/");
  // The root is shared with other tests, so the name must be unique, and the folder is removed by
  // hand at the end.
  std::string name = uniqueName("rootfolder");
  await([&] { return tab.session->createFolder(name, tab.session->remotePane()); });
  EXPECT_EQ(tab.session->remote().error(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(host.root / name));
  const FileItem* made = itemNamed(tab.session->remote(), name);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, "/" + name);
  fs::remove_all(host.root / name);
}

// A local file is opened where it is, a server file as a private copy. Neither is a transfer for
// the queue.
TEST(FileActions, OpeningALocalFileHandsItOverInPlaceAndAServerFileQueuesNothing) {
  auto host = sshdHost();
  ServerFolder folder(host.root, host.owner, "openlocal");
  folder.add({"remote.txt"});
  ScratchDir local("openlocal-local");
  std::string name = uniqueName("local") + ".txt";
  writeFile(local / name, "here");
  Tab tab(host, local.str(), folder.str());
  ASSERT_TRUE(runUntil([&] { return itemNamed(tab.session->local(), name); }));
  tab.session->openExternally(listedItem(tab.session->local(), name), tab.session->local());
  // Checked with no turn of the event loop in between: a local file is handed over within the call
  // itself, while the server file below has to be waited for.
  EXPECT_EQ(tab.opener->opened, std::vector<fs::path>{local / name});
  EXPECT_TRUE(filesNamed(privateTemporaryFolder(), name).empty()) << "nothing downloaded";

  ASSERT_TRUE(runUntil([&] { return itemNamed(tab.session->remote(), "remote.txt"); }));
  tab.session->openExternally(listedItem(tab.session->remote(), "remote.txt"), tab.session->remote());
  ASSERT_TRUE(runUntil([&] { return tab.opener->opened.size() == 2; }));
  EXPECT_EQ(readFile(tab.opener->opened[1]), "remote.txt");
  // Mode 0600: the copy can be read and written by its owner, and nobody may execute it.
  EXPECT_EQ(fs::status(tab.opener->opened[1]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Gives a job that might still be queued after the opening time to appear before the queue is
  // found empty.
  settle();
  EXPECT_TRUE(tab.session->jobQueue().jobs().empty());
}
