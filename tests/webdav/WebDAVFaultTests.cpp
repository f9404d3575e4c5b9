// Faults around the real WebDAV server: a connection cut mid-answer, a server
// that goes away, a full local disk and a peer that speaks another protocol.
// Each must end in an error (never success, never a hang), leave no part or
// scratch file and no changed destination, and leave the client usable.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "SmallDisk.h"
#include "TcpRelay.h"
#include "WebDAVTestSupport.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

class WebDAVFaults : public WebDAVServerTest {
 protected:
  // A client of the real server that talks to it through `relay`.
  std::unique_ptr<WebDAVClient> clientThrough(const TcpRelay& relay) { return makeClient(relay.port()); }
};

TEST_F(WebDAVFaults, AnAnswerCutMidBodyIsAnErrorThatChangesNothingAndTheClientRecovers) {
  const std::string content = randomBytes(4 << 20, 41);
  put("big.bin", content);
  TcpRelay relay(port_);
  auto client = clientThrough(relay);
  client->connect();
  auto destination = local_ / "big.bin";

  const struct {
    const char* label;
    std::string before;  // what the destination holds
    int64_t offset;
  } cases[] = {
      {"whole download over an older file", "an older version", 0},
      {"resumed download", content.substr(0, 1 << 20), 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    writeFile(destination, c.before);
    int64_t sentBefore = relay.serverBytes();
    relay.cutAfterServerBytes(1 << 20);
    auto started = Clock::now();
    auto error = veltoErrorOf([&] { client->download(remote("big.bin"), destination, c.offset, nullptr); });
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed) << error.description();
    // The cut did happen inside the body.
    EXPECT_EQ(relay.serverBytes() - sentBefore, 1 << 20);
    EXPECT_TRUE(readFile(destination) == c.before);
    EXPECT_EQ(filesBelow(local_.path()), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(scratchFiles().empty());
  }
  // The same client, its kept connection dead, continues the download from the real server.
  client->download(remote("big.bin"), destination, 1 << 20, nullptr);
  EXPECT_TRUE(readFile(destination) == content);
  EXPECT_EQ(client->list(folder_).size(), 1u);
  EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(WebDAVFaults, AListingOrUploadCutMidwayIsAnErrorNotAShortResult) {
  // A listing long enough that a cut lands inside its answer.
  client_->createDirectory(remote("many"));
  for (int i = 0; i < 1500; ++i) writeServerFile(remote("many/entry-with-a-longish-name-" + std::to_string(i)), "x");
  const std::string content = randomBytes(8 << 20, 45);
  auto source = local_ / "up.bin";
  writeFile(source, content);
  TcpRelay relay(port_);
  auto client = clientThrough(relay);
  client->connect();

  relay.cutAfterServerBytes(64 << 10);
  auto listing = veltoErrorOf([&] { client->list(remote("many")); });
  EXPECT_EQ(listing.kind(), VeltoError::Kind::connectionFailed) << listing.description();

  bool cut = false;
  auto upload = veltoErrorOf([&] {
    client->upload(source, remote("up.bin"), [&](int64_t sent) {
      if (!cut && sent > (1 << 20)) {
        cut = true;
        relay.cutNow();
      }
    });
  });
  EXPECT_TRUE(cut);
  EXPECT_EQ(upload.kind(), VeltoError::Kind::connectionFailed) << upload.description();

  // The same client lists and uploads whole afterwards.
  EXPECT_EQ(client->list(remote("many")).size(), 1500u);
  client->upload(source, remote("up.bin"), nullptr);
  EXPECT_TRUE(get("up.bin") == content);
  // The server drops its temporary file of the cut upload a moment later; a
  // folder delete meanwhile would trip over it.
  auto serverFolder = std::filesystem::path(requireEnv("VELTO_DAV_ROOT")) / folder_.substr(1);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (filesBelow(serverFolder).size() > 1501 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_F(WebDAVFaults, AServerThatGoesAwayIsAConnectionFailure) {
  put("f.txt", "content");
  TcpRelay relay(port_);
  auto client = clientThrough(relay);
  ASSERT_EQ(client->list(folder_).size(), 1u);  // a kept connection through the relay
  relay.closeListener();

  auto destination = local_ / "f.txt";
  writeFile(destination, "keep me");
  const struct {
    const char* label;
    std::function<void()> call;
  } cases[] = {
      {"list", [&] { client->list(folder_); }},
      {"download", [&] { client->download(remote("f.txt"), destination, nullptr); }},
      {"resumed download", [&] { client->download(remote("f.txt"), destination, 3, nullptr); }},
      {"upload", [&] { client->upload(destination, remote("g.txt"), nullptr); }},
      {"new client", [&] { clientThrough(relay)->connect(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto error = veltoErrorOf(c.call);
    EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed) << error.description();
  }
  EXPECT_EQ(readFile(destination), "keep me");
  EXPECT_EQ(filesBelow(local_.path()), std::vector<std::string>{"f.txt"});
  EXPECT_TRUE(scratchFiles().empty());
  EXPECT_EQ(client_->list(folder_).size(), 1u);  // nothing reached the server
}

TEST_F(WebDAVFaults, AFullLocalDiskIsAFileErrorThatLeavesNoPartFile) {
  const std::string content = randomBytes(3 << 20, 43);
  put("three.bin", content);
  for (int64_t offset : {0, 1000}) {
    SCOPED_TRACE(offset);
    SmallDisk full("webdav");
    auto destination = full.path() / "three.bin";
    const std::string before = offset ? content.substr(0, static_cast<size_t>(offset)) : "an older version";
    writeFile(destination, before);
    try {
      client_->download(remote("three.bin"), destination, offset, nullptr);
      ADD_FAILURE() << "a download into a full disk was reported as finished";
    } catch (const FileError& error) {
      EXPECT_EQ(error.errnoValue(), ENOSPC) << error.what();
      EXPECT_EQ(error.path(), destination);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "not a local file error: " << describeError(error);
    }
    // A whole download leaves the older file as it was; a resumed one may
    // have continued it, but only with the file's own next bytes.
    auto after = readFile(destination);
    if (offset)
      EXPECT_TRUE(after.size() >= before.size() && content.compare(0, after.size(), after) == 0);
    else
      EXPECT_EQ(after, before);
    EXPECT_EQ(filesBelow(full.path()), std::vector<std::string>{"three.bin"});
    EXPECT_TRUE(scratchFiles().empty());
  }
  EXPECT_TRUE(get("three.bin") == content);
}

TEST(WebDAVFaultsOfThePeer, APeerThatSpeaksAnotherProtocolFailsToConnect) {
  // Plain HTTP: the peer's greeting is no HTTP answer, a transport error
  // passed on as it is. HTTPS: the peer presents no certificate, so there is
  // nothing the user could be asked to trust.
  const struct {
    const char* label;
    const char* portVariable;
    ProtocolType type;
  } cases[] = {
      {"FTP server", "VELTO_FTP_MLSD_PORT", ProtocolType::webdav},
      {"SSH server", "VELTO_SFTP_PORT", ProtocolType::webdav},
      {"FTP server, HTTPS", "VELTO_FTP_MLSD_PORT", ProtocolType::webdavs},
      {"SSH server, HTTPS", "VELTO_SFTP_PORT", ProtocolType::webdavs},
  };
  std::vector<std::future<void>> runs;
  for (const auto& c : cases) {
    runs.push_back(std::async(std::launch::async, [&c] {
      SCOPED_TRACE(c.label);
      WebDAVClient client(davProfile(c.type, requirePort(c.portVariable)), "p");
      auto started = Clock::now();
      try {
        client.connect();
        ADD_FAILURE() << "connected";
      } catch (const TransportError& error) {
        EXPECT_EQ(c.type, ProtocolType::webdav) << error.what();
        EXPECT_NE(error.code(), 0);
      } catch (const VeltoError& error) {
        EXPECT_EQ(c.type, ProtocolType::webdavs) << error.description();
        EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed) << error.description();
      }
      EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    }));
  }
  for (auto& run : runs) run.get();
}

}  // namespace
}  // namespace velto::test
