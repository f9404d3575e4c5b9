/*
 * Checks that saved connections live in a JSON list on disk while their passwords live in the
 * desktop keyring, and that the two stay in step through saving, editing and deleting. The helpers
 * spawn a library task, turn the event loop until it ends and let its failure come out of
 * result(). Tests then look at the outcome from outside: the file's bytes, a second library built
 * from the same file, or the secret-tool program. The data folder is emptied before each test, but
 * keyring items are not, so they stay apart only through the distinct id of each profile.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QSignalSpy>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "QtEventLoop.h"
#include "TestSupport.h"
#include "model/ConnectionProfile.h"
#include "model/VeltoError.h"
#include "state/stores/AppFolders.h"
#include "state/stores/ConnectionLibrary.h"
#include "state/stores/Preferences.h"
#include "state/tasks/Task.h"

using namespace velto;
using velto::test::readFile;
using velto::test::runUntilDone;

namespace {

// Writes a file, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  // SetUp removes the data folder, so a test that plants a file before building a library has to
  // make the folder here. A folder that already exists is no error.
  std::filesystem::create_directories(path.parent_path());
  test::writeFile(path, bytes);
}

struct Command {
  std::string output;
  // Stays -1 when the command could not be started or did not exit normally, so a comparison with
  // 0 treats both as failures.
  int status = -1;
};

// Runs a shell command with `input` on its standard input; its output and exit status.
Command shell(const std::string& command, const std::string& input = {}) {
  // popen opens one direction only, so the input goes through a file. It is complete before the
  // command starts, and neither side can block waiting for the other.
  const std::filesystem::path in = test::scratchRoot() / ("stdin-" + newUuidText());
  writeFile(in, input);
  Command result;
  // The redirection is appended to the command's text, so the command should be a single one: in a
  // pipeline the input would reach only the last part.
  FILE* pipe = ::popen((command + " < '" + in.string() + "'").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  // pclose returns an encoded wait status (on Linux, exit code 1 arrives as 256), and WEXITSTATUS
  // has a meaning only after a normal exit.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove(in);
  return result;
}

// What the desktop's own tool finds in the keyring for a connection; nothing when it finds no item.
std::optional<std::string> keyringItem(const Uuid& id) {
  // The attributes must match those the library stores under, or each lookup would find nothing.
  // Success with no output gives an empty string, not nullopt, which is how an empty password is
  // told from a missing one.
  Command c = shell("secret-tool lookup service com.orvandel.VeltoFTP.connection account " + id.text());
  if (c.status != 0) return std::nullopt;
  return c.output;
}

// T has to be named by the caller, since only Maker can be deduced. The lambdas from save and
// remove capture by reference, so their arguments must outlive the task; waiting here instead of
// returning the task keeps them alive meanwhile.
template <typename T, typename Maker>
T await(Maker maker) {
  auto task = tasks::spawn(std::move(maker));
  runUntilDone(task);
  return task.result();
}

void save(ConnectionLibrary& library, const ConnectionProfile& profile, std::optional<std::string> password) {
  await<void>([&]() { return library.save(profile, password); });
}

void remove(ConnectionLibrary& library, const ConnectionProfile& profile) {
  await<void>([&]() { return library.remove(profile); });
}

// The lookup is static, so it needs no library object and also works for an id that was never
// saved as a profile.
std::optional<std::string> password(const Uuid& id) {
  return await<std::optional<std::string>>([id]() { return ConnectionLibrary::password(id); });
}

// Two calls give two different ids, even for the same name. A test that wants records sharing an
// id has to reuse one object.
ConnectionProfile profileNamed(const std::string& name) {
  return ConnectionProfile(name, ProtocolType::sftp, "127.0.0.1", 2222, "user", false, "/", "");
}

class ConnectionLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes the folder itself and not just its contents, because the first test expects a new
    // library to create it.
    std::filesystem::remove_all(AppFolders::data());
    // A fatal failure in SetUp makes googletest skip the test body, so no keyring call is made
    // without a bus address.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "the keyring tests run inside tests/servers/desktop-session.sh";
  }
  std::filesystem::path file() const { return AppFolders::connectionsFile(); }
};

}  // namespace

TEST_F(ConnectionLibraryTest, PasswordGoesToTheKeyringAndNeverToTheFile) {
  ConnectionLibrary library;
  EXPECT_TRUE(library.profiles().empty());
  EXPECT_TRUE(std::filesystem::is_directory(AppFolders::data()));  // created by the library

  ConnectionProfile profile = profileNamed("Staging");
  const std::string secret = "pässwörd \"quoted\" 42";
  // Attached after the library is built and before the save, so the count of 1 belongs to the save
  // alone.
  QSignalSpy changed(&library, &ConnectionLibrary::profilesChanged);
  save(library, profile, secret);

  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(keyringItem(profile.id), secret);
  EXPECT_EQ(password(profile.id), secret);
  const std::string stored = readFile(file());
  // Searches for the first word only. JSON writes the quotes in the secret as \", so a search for
  // the whole text could miss a leaked password.
  EXPECT_EQ(stored.find("pässwörd"), std::string::npos) << stored;
  EXPECT_NE(stored.find(profile.id.text()), std::string::npos);

  // The file holds the list in its record form: a new library reads it back as it was.
  ConnectionLibrary reread;
  ASSERT_EQ(reread.profiles().size(), 1u);
  EXPECT_EQ(reread.profiles()[0], profile);
}

// A given password replaces the item, the empty one included; none keeps it.
TEST_F(ConnectionLibraryTest, PasswordReplacementTable) {
  struct Case {
    const char* name;
    std::optional<std::string> first, second, expected;
  };
  const Case cases[] = {
      {"no password keeps the item", "old", std::nullopt, "old"},
      {"the empty text replaces it", "old", "", ""},
      {"a new password replaces it", "old", "new", "new"},
      {"no password stores no item", std::nullopt, std::nullopt, std::nullopt},
      {"the empty text is an item of its own", std::nullopt, "", ""},
  };
  // One library serves all the cases. Each profile has a new id and is appended, so back() is the
  // record of the current case.
  ConnectionLibrary library;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionProfile profile = profileNamed(c.name);
    save(library, profile, c.first);
    // The host changes between the saves so that the last check proves the record was rewritten
    // even when no password came along. In the first case "old" is stored, nullopt follows, and
    // both lookups still give "old" while the host is "localhost".
    profile.host = "localhost";
    save(library, profile, c.second);
    EXPECT_EQ(keyringItem(profile.id), c.expected);
    EXPECT_EQ(password(profile.id), c.expected);
    EXPECT_EQ(library.profiles().back().host, "localhost");
  }
}

// Trust was given to one server: a saved edit of protocol, host or port
// drops it, any other edit keeps it.
TEST_F(ConnectionLibraryTest, EditingTheServerDropsItsTrust) {
  struct Case {
    const char* name;
    std::function<void(ConnectionProfile&)> edit;
    bool keepsTrust;
  };
  const Case cases[] = {
      {"protocol", [](ConnectionProfile& p) { p.protocolType = ProtocolType::ftps; }, false},
      {"host", [](ConnectionProfile& p) { p.host = "localhost"; }, false},
      {"port", [](ConnectionProfile& p) { p.port = 2223; }, false},
      {"name, user and folders", [](ConnectionProfile& p) { p.name = "n", p.username = "v", p.path = "/x"; }, true},
  };
  ConnectionLibrary library;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionProfile profile = profileNamed(c.name);
    profile.trustsInvalidCertificate = true;
    profile.trustedCertificate = "AB:CD";
    profile.trustedHostKey = "ssh-ed25519 AAAA";
    save(library, profile, std::nullopt);
    // The edited profile still carries all its trust when it is saved again, so the library itself
    // must notice the change against the stored record. For the port case 2222 is stored and 2223
    // arrives, and the record ends up with false and two empty optionals.
    c.edit(profile);
    save(library, profile, std::nullopt);
    const ConnectionProfile& saved = library.profiles().back();
    EXPECT_EQ(saved.trustsInvalidCertificate, c.keepsTrust);
    EXPECT_EQ(saved.trustedCertificate.has_value(), c.keepsTrust);
    EXPECT_EQ(saved.trustedHostKey.has_value(), c.keepsTrust);
    EXPECT_EQ(ConnectionLibrary().profiles().back(), saved);
  }
}

TEST_F(ConnectionLibraryTest, UndecodableKeyringBytesReadAsReplacementCharacters) {
  const Uuid id;
  // Stored with the outside tool to get bytes that are not valid UTF-8 into the keyring. The
  // literal is split before "cd" because c and d are hex digits and would otherwise extend the
  // \xfe escape.
  Command stored = shell("secret-tool store --label=test service com.orvandel.VeltoFTP.connection account " + id.text(),
                         std::string("ab\xff\xfe"
                                     "cd",
                                     6));
  ASSERT_EQ(stored.status, 0) << stored.output;
  // Each invalid byte becomes one U+FFFD, which is EF BF BD in UTF-8, so the 6 stored bytes come
  // back as 2 + 3 + 3 + 2 = 10.
  EXPECT_EQ(password(id), std::string("ab\xEF\xBF\xBD\xEF\xBF\xBD"
                                      "cd"));
}

TEST_F(ConnectionLibraryTest, SaveKeepsPositionsAndReplacesOnlyTheFirstOfTwins) {
  ConnectionProfile a = profileNamed("a"), b = profileNamed("b"), twin = profileNamed("twin");
  // Serialising one profile twice gives two records with the same id, at positions 1 and 3.
  Json list = Json::array({a.toJson(), twin.toJson(), b.toJson(), twin.toJson()});
  writeFile(file(), list.dump());
  ConnectionLibrary library;
  ASSERT_EQ(library.profiles().size(), 4u);

  // Saving matches by id and stops at the first hit: position 1 gets the new name and position 3
  // keeps "twin". The id of c is unknown to the list, so c goes to the end.
  twin.name = "renamed twin";
  save(library, twin, std::nullopt);
  ConnectionProfile c = profileNamed("c");
  save(library, c, std::nullopt);
  std::vector<std::string> names;
  for (const auto& p : library.profiles()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "renamed twin", "b", "twin", "c"}));

  remove(library, twin);  // both twins go
  names.clear();
  ConnectionLibrary reread;
  for (const auto& p : reread.profiles()) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ConnectionLibraryTest, DeleteRemovesPasswordAndComparisonAndKeepsTheRest) {
  ConnectionLibrary library;
  ConnectionProfile gone = profileNamed("gone"), kept = profileNamed("kept");
  save(library, gone, "secret");
  save(library, kept, "other");
  const auto comparison = ConnectionLibrary::comparisonFile(gone.id);
  EXPECT_EQ(comparison.parent_path(), AppFolders::comparisonsFolder());
  writeFile(comparison, "{}");
  writeFile(ConnectionLibrary::comparisonFile(kept.id), "{}");
  // The journal, the sync profiles and the ignore rules are bystanders. The journal and the rules
  // are filed under the deleted id and must survive all the same.
  const auto journal = AppFolders::transfersFolder() / (gone.id.text() + ".json");
  writeFile(journal, "[]");
  const auto syncProfiles = AppFolders::syncFolder() / "profiles.json";
  writeFile(syncProfiles, "[]");
  Preferences preferences(AppFolders::config() / "preferences.json");
  preferences.setIgnoreRules(gone.id, "*.tmp");

  remove(library, gone);

  ASSERT_EQ(library.profiles().size(), 1u);
  EXPECT_EQ(library.profiles()[0].id, kept.id);
  EXPECT_EQ(ConnectionLibrary().profiles(), library.profiles());
  EXPECT_EQ(keyringItem(gone.id), std::nullopt);
  EXPECT_EQ(password(gone.id), std::nullopt);
  EXPECT_EQ(keyringItem(kept.id), "other");
  EXPECT_FALSE(std::filesystem::exists(comparison));
  EXPECT_TRUE(std::filesystem::exists(ConnectionLibrary::comparisonFile(kept.id)));
  EXPECT_TRUE(std::filesystem::exists(journal));
  EXPECT_TRUE(std::filesystem::exists(syncProfiles));
  // A second Preferences object reads the file again, so the rule is checked on disk and not in
  // the first object's memory.
  EXPECT_EQ(Preferences(AppFolders::config() / "preferences.json").ignoreRules(gone.id), "*.tmp");
}

// A connection deleted while its password is being stored stays deleted, and
// its password goes with it.
TEST_F(ConnectionLibraryTest, DeleteDuringASaveIsNotUndone) {
  ConnectionLibrary library;
  ConnectionProfile profile = profileNamed("short-lived");
  // Both tasks are spawned before the test waits for either, so the removal is requested without
  // waiting for the save. Both lambdas refer to locals, so both tasks must end before the test
  // returns.
  auto saving = tasks::spawn([&]() { return library.save(profile, "secret"); });
  auto deleting = tasks::spawn([&]() { return library.remove(profile); });
  runUntilDone(saving);
  runUntilDone(deleting);
  // Neither task may fail: result() would throw here and end the test.
  saving.result();
  deleting.result();
  EXPECT_TRUE(library.profiles().empty());
  EXPECT_TRUE(ConnectionLibrary().profiles().empty());
  EXPECT_EQ(keyringItem(profile.id), std::nullopt);
}

// One bad record: the library starts empty, and the user's file is moved aside
// before the next save writes a new one.
TEST_F(ConnectionLibraryTest, FileWithABadRecordIsKeptAside) {
  // The text stays valid JSON and only the type of one field is wrong, so the failure comes from
  // decoding the record and not from parsing. The good record in front of it is not loaded either.
  Json bad = profileNamed("bad").toJson();
  bad["port"] = "not a number";
  const std::string original = Json::array({profileNamed("good").toJson(), bad}).dump();
  writeFile(file(), original);

  ConnectionLibrary library;
  EXPECT_TRUE(library.profiles().empty());
  ConnectionProfile fresh = profileNamed("fresh");
  save(library, fresh, std::nullopt);

  // The name of the moved file has a varying end, so it is found by its prefix. Exactly one match
  // means that loading and saving did not put it aside twice.
  std::vector<std::filesystem::path> aside;
  for (const auto& entry : std::filesystem::directory_iterator(AppFolders::data()))
    if (entry.path().filename().string().starts_with("connections.json.unreadable-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), original);
  ASSERT_EQ(ConnectionLibrary().profiles().size(), 1u);
  EXPECT_EQ(ConnectionLibrary().profiles()[0], fresh);
}

// Without a Secret Service on the session bus a password is refused with a
// clear message: the connection is not saved and the password is written
// nowhere. Runs in a child process of its own, whose bus address points nowhere
// before anything reaches the bus.
TEST_F(ConnectionLibraryTest, NoSecretServiceRefusesThePassword) {
  // In this style googletest starts the test program anew for the child instead of carrying on
  // from a fork, so no bus connection from earlier tests is inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Expectations failing in the child would not reach the parent, so the result travels as one
  // line on standard error, which the pattern matches together with exit code 0.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-no-bus", 1);
        ConnectionLibrary library;
        ConnectionProfile profile = profileNamed("no keyring");
        std::string message;
        auto task = tasks::spawn([&]() { return library.save(profile, "never-stored"); });
        runUntilDone(task);
        try {
          task.result();
        } catch (const VeltoError& e) {
          // Had the save succeeded, the message would stay empty and the pattern would not match.
          message = e.description();
        }
        bool untouched = library.profiles().empty() && !std::filesystem::exists(file());
        fprintf(stderr, "%s|untouched=%d\n", message.c_str(), untouched ? 1 : 0);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0),
      "The password could not be saved: the desktop keyring \\(Secret Service\\) is not available.*\\|untouched=1");
}
