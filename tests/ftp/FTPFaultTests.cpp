// Faults on the real FTP servers: a server session that dies mid-transfer, a
// folder the server may not write, a full local disk and a peer that speaks
// another protocol. Each must end in an error (never success, never a hang)
// and leave the client usable.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <set>

#include "FTPServers.h"
#include "ServerSessions.h"
#include "SmallDisk.h"
#include "TestSupport.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the owner as "user:group" and splits it at the first colon; a text without a colon serves
// as both names, since npos + 1 wraps to 0. An unknown name or a failed chown ends this helper
// alone: ASSERT returns from the function it stands in, so the calling test goes on with the
// failure recorded.
void chownTo(const std::filesystem::path& path, const std::string& owner) {
  auto colon = owner.find(':');
  passwd* user = ::getpwnam(owner.substr(0, colon).c_str());
  group* grp = ::getgrnam(owner.substr(colon + 1).c_str());
  ASSERT_TRUE(user && grp) << owner;
  ASSERT_EQ(::chown(path.c_str(), user->pw_uid, grp->gr_gid), 0) << path;
}

// One row of the suite. The server is held as a function, so it is made anew by each fixture and
// not while the tests are being registered. ownerVariable names the environment variable that
// holds the "user:group" text for chownTo.
struct FaultServer {
  const char* name;
  FTPServer (*server)();
  ProtocolType type;
  const char* ownerVariable;
};

// GoogleTest finds this by argument lookup; without it a failing case would show the parameter as
// raw bytes.
void PrintTo(const FaultServer& server, std::ostream* out) { *out << server.name; }

// Members are built in the order they stand and destroyed in reverse: folder and client both read
// server, so server must stay first, and the client is gone before the folder is.
class FTPFaultTest : public ::testing::TestWithParam<FaultServer> {
 protected:
  FTPServer server = GetParam().server();
  ServerFolder folder{server, "fault"};
  std::unique_ptr<FTPClient> client = makeClient();
  ScratchDir local;

  std::unique_ptr<FTPClient> makeClient() const {
    auto profile = server.profile(GetParam().type);
    // The FTPS rows set both fields: the flag that accepts a certificate failing validation and
    // the fingerprint of the one expected here. The plain FTP row needs neither.
    if (GetParam().type == ProtocolType::ftps) {
      profile.trustsInvalidCertificate = true;
      profile.trustedCertificate = pemFingerprint(requireEnv("VELTO_FTP_CERT"));
    }
    return std::make_unique<FTPClient>(profile, server.password);
  }

  // Makes the remote folder through the client, so every test starts after a first successful
  // request. The folder must exist before a test creates entries below folder.disk(), because
  // create_directory makes no missing parents.
  void SetUp() override { client->createDirectory(folder.path()); }
};

// Uses 16 MiB (16 << 20 bytes) so that much of the file is still to come when the first chunk is
// reported. Both passes share one client, so the upload pass also starts on a client that has
// already recovered once.
TEST_P(FTPFaultTest, AServerSessionKilledMidTransferIsAnErrorAndTheClientRecovers) {
  const std::string bytes = randomBytes(16 << 20, 21);
  writeFile(local / "big", bytes);
  client->upload(local / "big", folder.path("big.bin"), nullptr);

  for (bool isDownload : {true, false}) {
    SCOPED_TRACE(isDownload ? "download" : "upload");
    size_t killed = 0;
    int64_t seenWhenKilled = -1;
    // Runs on the client's worker thread, so the transfer waits while the session goes.
    auto killOnFirstChunk = [&](int64_t value) {
      // Kills once per pass: -1 means nothing was killed yet, reports of 0 are passed over because
      // no byte has moved, and after the first positive value later calls return at once.
      if (seenWhenKilled >= 0 || value <= 0) return;
      seenWhenKilled = value;
      killed = killOwnServerSessions(server.port);
    };
    auto started = Clock::now();
    // Never success, and not the last reply of the server ("150 Opening ..."), which tells nothing.
    auto error = veltoErrorOf([&] {
      if (isDownload)
        client->download(folder.path("big.bin"), local / "cut", killOnFirstChunk);
      else
        client->upload(local / "big", folder.path("cut.bin"), killOnFirstChunk);
    });
    // Measured after the call has returned, so this catches an error that came only after a long
    // wait.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    // With no session killed, the checks below would prove nothing about a dying server, so the
    // test stops here.
    ASSERT_GT(killed, 0u) << "no server session found to kill";
    // A first report that already counted the whole file would mean the kill came after the last
    // byte and not mid-transfer.
    EXPECT_LT(seenWhenKilled, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed) << error.description();

    // The same client object opens a new session for the next requests.
    auto items = client->list(folder.path());
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const FileItem& item) { return item.name == "big.bin"; }));
    client->download(folder.path("big.bin"), local / "whole", nullptr);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 16 MiB strings.
    EXPECT_TRUE(readFile(local / "whole") == bytes);
  }
}

TEST_P(FTPFaultTest, AFolderTheServerMayNotWriteRefusesUploadsFoldersAndRenames) {
  // Made on disk, owned by the server's user, read-only to it (the tests run as root).
  auto readOnly = folder.disk() / "locked";
  std::filesystem::create_directory(readOnly);
  writeFile(readOnly / "inside.txt", "inside");
  chownTo(readOnly / "inside.txt", requireEnv(GetParam().ownerVariable));
  chownTo(readOnly, requireEnv(GetParam().ownerVariable));
  // 0555 leaves read and search but no write: entries can be listed and opened, but none can be
  // added, removed or renamed. That is why renaming out of the folder must fail as well as
  // renaming into it.
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  writeFile(local / "up", randomBytes(100'000, 4));
  // The source of the "rename into" case; it has to be there before the loop and still be there
  // after each case.
  client->upload(local / "up", folder.path("outside.txt"), nullptr);

  // The cases run in order on the same two files, so each relies on the earlier ones having
  // changed nothing.
  const struct {
    const char* label;
    std::function<void()> call;
  } cases[] = {
      {"upload", [&] { client->upload(local / "up", folder.path("locked/new.bin"), nullptr); }},
      {"folder", [&] { client->createDirectory(folder.path("locked/sub")); }},
      {"rename inside", [&] { client->rename(folder.path("locked/inside.txt"), folder.path("locked/moved.txt")); }},
      {"rename into", [&] { client->rename(folder.path("outside.txt"), folder.path("locked/outside.txt")); }},
      {"rename out of", [&] { client->rename(folder.path("locked/inside.txt"), folder.path("taken.txt")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto error = veltoErrorOf(c.call);
    // The server's refusal reaches the user with its code.
    EXPECT_EQ(error.kind(), VeltoError::Kind::server) << error.description();
    // Wants a single line that starts with a 4xx or 5xx code and ends with one in brackets, such
    // as "550 Denied [550]". The two codes aren't compared with each other.
    EXPECT_TRUE(std::regex_search(error.text(), std::regex(R"(^[45][0-9][0-9] .*\[[45][0-9][0-9]\]$)")))
        << error.text();
    // Read from the disk and not through the server, as a set, so an entry that was added, lost or
    // renamed shows up whatever the order.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(readOnly)) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"inside.txt"});
    EXPECT_EQ(readFile(readOnly / "inside.txt"), "inside");
    EXPECT_TRUE(std::filesystem::exists(folder.disk() / "outside.txt"));
  }
  EXPECT_EQ(client->list(folder.path("locked")).size(), 1u);
}

// The last argument names each case after its server instead of by index; GoogleTest allows only
// letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Servers, FTPFaultTest,
    ::testing::Values(FaultServer{"PureFTPdExplicitTLS", &FTPServer::mlsd, ProtocolType::ftps, "VELTO_FTP_MLSD_OWNER"},
                      FaultServer{"Vsftpd", &FTPServer::list, ProtocolType::ftp, "VELTO_FTP_LIST_OWNER"},
                      FaultServer{"ProFTPDExplicitTLS", &FTPServer::proftpd, ProtocolType::ftps,
                                  "VELTO_PROFTPD_OWNER"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FTPFaultsOnTheLocalDisk, LocalFileFailuresAreFileErrorsWithTheLocalPath) {
  auto server = FTPServer::mlsd();
  ServerFolder folder(server, "full");
  auto client = server.client();
  ScratchDir local;
  const std::string bytes = randomBytes(3 << 20, 31);
  writeFile(local / "src", bytes);
  client->createDirectory(folder.path());
  client->upload(local / "src", folder.path("three.bin"), nullptr);

  // 0 is a fresh download, 1000 a resumed one whose first 1000 bytes are already on the disk. Both
  // must report the full disk in the same way.
  for (int64_t offset : {0, 1000}) {
    SCOPED_TRACE(offset);
    SmallDisk full("ftp");
    auto destination = full.path() / "three.bin";
    // A resume continues an existing file, so the part on disk has to be the true beginning of the
    // remote one.
    if (offset) writeFile(destination, bytes.substr(0, static_cast<size_t>(offset)));
    try {
      client->download(folder.path("three.bin"), destination, offset, nullptr);
      ADD_FAILURE() << "a download into a full disk was reported as finished";
    } catch (const FileError& error) {
      EXPECT_EQ(error.errnoValue(), ENOSPC) << error.what();
      EXPECT_EQ(error.path(), destination);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "not a local file error: " << describeError(error);
    }
  }
  // A folder as the source of an upload: refused before the server makes a file.
  try {
    client->upload(local.path(), folder.path("folder.bin"), nullptr);
    ADD_FAILURE() << "a folder was uploaded as a file";
  } catch (const FileError& error) {
    EXPECT_EQ(error.errnoValue(), EISDIR);
    EXPECT_EQ(error.path(), local.path());
  }
  EXPECT_FALSE(std::filesystem::exists(folder.disk() / "folder.bin"));

  // The client is still connected and whole.
  client->download(folder.path("three.bin"), local / "back", nullptr);
  EXPECT_TRUE(readFile(local / "back") == bytes);
}

TEST(FTPFaultsOfThePeer, APeerThatSpeaksAnotherProtocolFailsToConnect) {
  const struct {
    const char* label;
    const char* portVariable;
    ProtocolType type;
  } cases[] = {
      {"HTTP server", "VELTO_DAV_PORT", ProtocolType::ftp},
      {"SSH server", "VELTO_SFTP_PORT", ProtocolType::ftp},
      {"HTTP server, FTPS", "VELTO_DAV_PORT", ProtocolType::ftps},
      {"SSH server, FTPS", "VELTO_SFTP_PORT", ProtocolType::ftps},
  };
  // The cases wait for a greeting that never comes: run them side by side.
  std::vector<std::future<void>> runs;
  for (const auto& c : cases) {
    // launch::async forces a thread for each case; the default policy may put the work off until
    // get() and run the cases one after another. Capturing c by reference is fine because it
    // refers to an element of cases, which outlives the futures.
    runs.push_back(std::async(std::launch::async, [&c] {
      ConnectionProfile profile(c.label, c.type, "127.0.0.1", requirePort(c.portVariable), "u", false, "", "");
      FTPClient client(profile, "p");
      auto started = Clock::now();
      auto error = veltoErrorOf([&] { client.connect(); });
      EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed) << c.label << ": " << error.description();
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(40)) << c.label;
    }));
  }
  // get() also rethrows what a case threw outside veltoErrorOf, for example from requirePort,
  // which would otherwise be lost with the future.
  for (auto& run : runs) run.get();
}

}  // namespace
}  // namespace velto::test
