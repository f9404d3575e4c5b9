/*
 * Drives FTPClient against an in-process scripted server, to pin down replies and listings that a
 * real server would rarely give on demand. A test sets canned replies or listings, makes a client
 * for the server's port, runs operations, and then checks the result or error together with the
 * commands the server recorded. Replies must be set before the operation that triggers them. The
 * cases cover login, path and listing safety, the choice between MLSD and LIST, and reconnecting
 * after idle closes or failures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ScriptedFTPServer.h"
#include "TestSupport.h"
#include "clients/ftp/FTPClient.h"

namespace velto::test {
namespace {

ConnectionProfile profileFor(const ScriptedFTPServer& server, ProtocolType type = ProtocolType::ftp) {
  return ConnectionProfile("scripted", type, "127.0.0.1", server.port(), "user", false, "", "");
}

using velto::test::ProgressLog;
using velto::test::veltoErrorOf;

// Compares whole command lines, argument included: "MKD /a" doesn't match a recorded "MKD /a/b".
bool sent(const ScriptedFTPServer& server, const std::string& command) {
  auto commands = server.commands();
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

long countOf(const ScriptedFTPServer& server, const std::string& command) {
  auto commands = server.commands();
  return std::count(commands.begin(), commands.end(), command);
}

TEST(FTPScriptedServerTest, FTPSAgainstAServerWithoutTLSFailsBeforeTheLogin) {
  ScriptedFTPServer server;
  FTPClient client(profileFor(server, ProtocolType::ftps), "secret");
  auto error = veltoErrorOf([&] { client.connect(); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed);
  EXPECT_EQ(error.text(), "This server doesn't support FTP-SSL.");
  EXPECT_TRUE(sent(server, "AUTH TLS"));
  // rfind(prefix, 0) can match at position 0 only, so a result of 0 means the command starts with
  // that prefix.
  for (const auto& command : server.commands()) {
    EXPECT_NE(command.rfind("USER", 0), 0u) << "the user name went out in the clear";
    EXPECT_NE(command.rfind("PASS", 0), 0u) << "the password went out in the clear";
  }
}

TEST(FTPScriptedServerTest, HostileListingNamesAreNeverYielded) {
  // Besides the folder's own entries, these names climb up ("../x"), hold a slash ("a/b"), are
  // absolute or are empty. Only "fine" is a plain child name and may come through.
  const std::string mlsd =
      "type=cdir; .\r\ntype=pdir; ..\r\ntype=file; .\r\ntype=file;size=1; ../x\r\ntype=file; a/b\r\n"
      "type=dir; /abs\r\ntype=file; \r\ntype=file;size=5; fine\r\n";
  // The same kinds of names in both Unix and DOS style lines, plus a link whose own name holds a
  // slash.
  const std::string list =
      "drwxr-xr-x 2 u g 0 Jan 5 2020 .\r\n-rw-r--r-- 1 u g 1 Jan 5 2020 ../x\r\n"
      "-rw-r--r-- 1 u g 1 Jan 5 2020 a/b\r\nlrwxrwxrwx 1 u g 1 Jan 5 2020 l/k -> /etc/passwd\r\n"
      "01-05-24 03:45PM <DIR> .\r\n01-05-24 03:45PM <DIR> ..\r\n01-05-24 03:45PM 3 ..\\..\\ok\\fine\r\n"
      "01-05-24 03:45PM 7 ../dos\r\n-rw-r--r-- 1 u g 5 Jan 5 2020 fine\r\n";
  for (bool withMLSD : {true, false}) {
    SCOPED_TRACE(withMLSD ? "MLSD" : "LIST");
    ScriptedFTPServer server;
    if (withMLSD)
      server.listing("MLSD", mlsd);
    else
      server.listing("LIST -a", list);
    FTPClient client(profileFor(server), "p");
    std::vector<std::string> names;
    for (const auto& item : client.list("/in")) names.push_back(item.name);
    std::vector<std::string> expected = {"fine"};
    if (!withMLSD) expected = {"..\\..\\ok\\fine", "fine"};  // a backslash is an ordinary character here
    EXPECT_EQ(names, expected);
  }
}

TEST(FTPScriptedServerTest, ListingBytesThatAreNotUTF8AreReplaced) {
  ScriptedFTPServer server;
  // The lone E9 becomes one U+FFFD (EF BF BD), and C3 A9 is valid and stays. The cut sequence E2
  // 82 is replaced as a unit, giving one U+FFFD and not two.
  server.listing("MLSD", "type=file;size=1; caf\xE9.txt\r\ntype=file; ok-\xC3\xA9\r\ntype=file; cut\xE2\x82\r\n");
  FTPClient client(profileFor(server), "p");
  std::vector<std::string> names;
  for (const auto& item : client.list("/")) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xEF\xBF\xBD.txt", "ok-\xC3\xA9", "cut\xEF\xBF\xBD"}));
}

TEST(FTPScriptedServerTest, PathsWithLineBreaksOrNULAreRefusedBeforeAnythingIsSent) {
  ScriptedFTPServer server;
  FTPClient client(profileFor(server), "p");
  ScratchDir local;
  writeFile(local / "f", "x");
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL, which a plain C string would lose. The
  // literals are split before "b" because a hex escape would otherwise take that b as another
  // digit.
  for (const std::string& bad : {"/a\nDELE b"s, "/a\rb"s, "/a\vb"s, "/a\fb"s,
                                 "/a\xC2\x85"
                                 "b"s,
                                 "/a\xE2\x80\xA8"
                                 "b"s,
                                 "/a\xE2\x80\xA9"
                                 "b"s,
                                 "/a\0../../b"s}) {
    SCOPED_TRACE(bad);
    // rename appears twice so that both its source and its target are checked, and deleteItem runs
    // with both values of its flag.
    const std::vector<std::function<void()>> operations = {
        [&] { client.createDirectory(bad); },
        [&] { client.deleteItem(bad, false); },
        [&] { client.deleteItem(bad, true); },
        [&] { client.rename(bad, "/ok"); },
        [&] { client.rename("/ok", bad); },
        [&] { client.list(bad); },
        [&] { client.download(bad, local / "d", nullptr); },
        [&] { client.upload(local / "f", bad, nullptr); },
    };
    for (const auto& operation : operations)
      EXPECT_EQ(veltoErrorOf(operation).kind(), VeltoError::Kind::invalidConfiguration);
  }
  EXPECT_EQ(veltoErrorOf([&] { client.createDirectory("/a\nb"); }).text(), "File names can't contain line breaks.");
  // Zero connections shows that the paths are checked before the client even connects, so no part
  // of a bad path can reach the server. The missing file "d" shows the same for the local side of
  // the download.
  EXPECT_EQ(server.connections(), 0);
  EXPECT_FALSE(std::filesystem::exists(local / "d"));
}

TEST(FTPScriptedServerTest, CommandsCarryNormalizedPaths) {
  ScriptedFTPServer server;
  auto profile = profileFor(server);
  profile.anonymous = true;
  FTPClient client(profile, "never sent");
  server.listing("MLSD", "");  // the rename looks for its target first (in a listing of "/")
  // Paths are made absolute and resolved first: "a//b/" becomes /a/b, "/d/./e/.." becomes /d, and
  // "x/../y" becomes /y. The flag turns the deletion into RMD or DELE.
  client.createDirectory("a//b/");
  client.deleteItem("/d/./e/..", true);
  client.deleteItem("x/../y", false);
  client.rename("/old name", "new/../n e w");
  std::vector<std::string> commands;
  // Keeps just the commands under test: those without an argument, and PASS, CWD and TYPE, are
  // left out. USER stays, to show the anonymous login.
  for (const auto& command : server.commands())
    if (command.find(' ') != std::string::npos && command.rfind("PASS", 0) != 0 && command.rfind("CWD", 0) != 0 &&
        command.rfind("TYPE", 0) != 0)
      commands.push_back(command);
  EXPECT_EQ(commands, (std::vector<std::string>{"USER anonymous", "MKD /a/b", "RMD /d", "DELE /y", "RNFR /old name",
                                                "RNTO /n e w"}));
  auto commandsWithPass = server.commands();
  auto pass = std::find_if(commandsWithPass.begin(), commandsWithPass.end(),
                           [](const std::string& c) { return c.rfind("PASS ", 0) == 0; });
  ASSERT_NE(pass, commandsWithPass.end());
  EXPECT_EQ(pass->size(), 5u + 9u);  // a fixed nine-character text, never the password
  EXPECT_EQ(pass->find("never sent"), std::string::npos);
}

TEST(FTPScriptedServerTest, ARefusedCommandReportsTheServersLine) {
  ScriptedFTPServer server;
  server.reply("MKD", "550 Can't create that");
  FTPClient client(profileFor(server), "p");
  auto error = veltoErrorOf([&] { client.createDirectory("/x"); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::server);
  EXPECT_EQ(error.text(), "550 Can't create that [550]");

  // The first client has already logged in, so the changed PASS reply is met by a new client. A
  // refused login has its own error kind, distinct from the server kind above.
  server.reply("PASS", "530 Login incorrect");
  FTPClient refused(profileFor(server), "p");
  EXPECT_EQ(veltoErrorOf([&] { refused.connect(); }).kind(), VeltoError::Kind::authenticationFailed);
}

TEST(FTPScriptedServerTest, TheStartDirectoryComesFromTheProfileOrTheServersReply) {
  // A path in the profile wins over the PWD reply and is normalized, so "a/../b" gives "/b".
  // Without one, the quoted part of the reply is used, or "/" if nothing is quoted.
  const struct {
    const char* profilePath;
    const char* pwdReply;
    const char* expected;
  } cases[] = {
      {"a/../b", "257 \"/home/u\" is current", "/b"},
      {"", "257 \"/home/u\" is current", "/home/u"},
      {"", "257 \"/with space/x\"\"y\" is current", "/with space/x"},
      {"", "257 no quotes here", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pwdReply);
    ScriptedFTPServer server;
    server.reply("PWD", c.pwdReply);
    server.listing("LIST", "");  // connect lists the login folder with the library's own command
    auto profile = profileFor(server);
    profile.path = c.profilePath;
    FTPClient client(profile, "p");
    EXPECT_EQ(client.connect(), c.expected);
  }
}

TEST(FTPScriptedServerTest, OnlyARefusalOfMLSDSwitchesTheClientToLIST) {
  const std::string list = "-rw-r--r-- 1 u g 5 Jan 5 2020 from-list\r\n";
  for (const char* refusal : {"500 Unknown command", "501 No", "502 Not implemented", "504 No", "202 Superfluous"}) {
    SCOPED_TRACE(refusal);
    ScriptedFTPServer server;
    server.reply("MLSD", refusal);
    server.listing("LIST -a", list);
    FTPClient client(profileFor(server), "p");
    EXPECT_EQ(client.list("/").at(0).name, "from-list");
    // The second listing must go straight to LIST: the refusal is remembered for this client,
    // hence one MLSD but two LIST commands in the counts below.
    EXPECT_EQ(client.list("/").at(0).name, "from-list");
    EXPECT_EQ(countOf(server, "MLSD"), 1);
    EXPECT_EQ(countOf(server, "LIST -a"), 2);
  }

  ScriptedFTPServer server;
  // 550 is about this request, not about the command itself, so it must surface as an error. MLSD
  // is then tried again on the next call, giving a count of two and no LIST.
  server.reply("MLSD", "550 Not now");
  server.listing("LIST -a", list);
  FTPClient client(profileFor(server), "p");
  auto error = veltoErrorOf([&] { client.list("/"); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::server);
  EXPECT_EQ(error.text(), "550 Not now [550]");
  EXPECT_THROW(client.list("/"), VeltoError);
  EXPECT_EQ(countOf(server, "MLSD"), 2);
  EXPECT_EQ(countOf(server, "LIST -a"), 0);
}

}  // namespace
}  // namespace velto::test

namespace velto::test {
namespace {

// Waits until the scripted server has closed `count` idle control connections.
bool waitForIdleCloses(const ScriptedFTPServer& server, int count) {
  // Polls up to 400 times at 25 ms, about 10 seconds. The count is read once more after the loop,
  // so a close during the last sleep still counts.
  for (int i = 0; i < 400 && server.idleCloses() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return server.idleCloses() >= count;
}

TEST(FTPScriptedServerTest, AnIdleConnectionTheServerClosedIsReplacedOnceBeforeAnyAnswer) {
  const struct {
    const char* label;
    const char* mkdReply;  // the answer to the request after the idle close, on the fresh connection
    bool succeeds;
  } cases[] = {{"answered", "257 Created", true}, {"refused", "550 Exists", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedFTPServer server;
    server.closeWhenIdle(std::chrono::milliseconds(300), "421 Timeout - closing control connection");
    FTPClient client(profileFor(server), "p");
    client.createDirectory("/first");
    // Without this wait the second request could go out on the connection while it is still open,
    // and no replacement would be tested.
    ASSERT_TRUE(waitForIdleCloses(server, 1));
    // Set for this path alone, so the answer belongs to the second request. The refused case shows
    // that an error reply also counts as an answer and must not cause a retry.
    server.reply("MKD /second", c.mkdReply);
    if (c.succeeds) {
      EXPECT_NO_THROW(client.createDirectory("/second"));
    } else {
      auto error = veltoErrorOf([&] { client.createDirectory("/second"); });
      EXPECT_EQ(error.text(), "550 Exists [550]");
    }
    // One fresh connection; the command reached the server once, after its answer nothing was repeated.
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(countOf(server, "MKD /second"), 1);
  }
}

}  // namespace
}  // namespace velto::test

namespace velto::test {
namespace {

// A server that drops a data connection says so unasked; the failed request leaves that reply, or
// the answer to its own last command, unread. The next request must not take it for its answer.
TEST(FTPScriptedServerTest, AfterAFailureWhoseRepliesCouldBeOutOfStepTheNextRequestConnectsAfresh) {
  ScriptedFTPServer server;
  server.dropFirstDataConnection("425 Unable to build data connection");
  server.reply("MKD /exists", "550 Exists");
  server.listing("MLSD", "type=file;size=1; f\r\n");
  FTPClient client(profileFor(server), "p");
  EXPECT_THROW(client.list("/"), VeltoError);

  // If the leftover 425 or another late reply were read here, the text would differ from the 550
  // scripted for this path.
  auto refused = veltoErrorOf([&] { client.createDirectory("/exists"); });
  EXPECT_EQ(refused.text(), "550 Exists [550]");
  // Only the first data connection is dropped, so this listing succeeds and shows that the client
  // is usable again.
  EXPECT_EQ(client.list("/").at(0).name, "f");
  EXPECT_EQ(countOf(server, "MKD /exists"), 1);
}

}  // namespace
}  // namespace velto::test
