// The WebDAV client against the real test server (Apache with mod_dav).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "WebDAVTestSupport.h"
#include "clients/TemporaryFolder.h"

namespace velto {
namespace {

using test::davLogLines;
using test::davProfile;
using test::readFile;
using test::requireEnv;
using test::requirePort;
using test::ScratchDir;
using test::uniqueName;
using test::writeFile;

using velto::test::ProgressLog;
using velto::test::veltoErrorOf;

using WebDAVServer = test::WebDAVServerTest;

TEST_F(WebDAVServer, ConnectReturnsTheNormalisedStartFolder) {
  // An empty path and "/" both mean the root, and a trailing "/" is dropped. In the last row the
  // leading "/" is missing: with a folder "/t" the input is "t/./x/..", where "." vanishes and
  // ".." cancels "x", leaving "/t".
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"}, {"/", "/"}, {folder_ + "/", folder_}, {folder_.substr(1) + "/./x/..", folder_}};
  for (const auto& [path, start] : cases) {
    WebDAVClient client(davProfile(ProtocolType::webdav, port_, path), password_);
    EXPECT_EQ(client.connect(), start) << path;
  }
  WebDAVClient missing(davProfile(ProtocolType::webdav, port_, folder_ + "/nothing//"), password_);
  auto error = veltoErrorOf([&] { missing.connect(); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::notFound);
  // The error names the normalised path, without the two slashes that were passed at the end.
  EXPECT_EQ(error.text(), folder_ + "/nothing");
}

TEST_F(WebDAVServer, ListsOnlyTheChildrenWithDecodedNames) {
  put("a b#c.txt", "abc");
  put("100% ü?.bin", std::string(1000, 'x'));
  client_->createDirectory(remote("sub"));
  put("sub/deeper.txt", "d");

  // A PROPFIND answer also describes the folder itself, which must not appear among its children.
  // Three items are expected: two files and "sub", but not deeper.txt from the level below.
  auto items = client_->list(folder_ + "/");
  // The server promises no order, so the items are sorted by name to match the expected table.
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(items.size(), 3u);
  struct Expected {
    std::string name;
    bool isDirectory;
    int64_t size;
  };
  const Expected expected[] = {{"100% ü?.bin", false, 1000}, {"a b#c.txt", false, 3}, {"sub", true, 0}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(items[i].name, expected[i].name);
    EXPECT_EQ(items[i].path, remote(expected[i].name));
    EXPECT_EQ(items[i].isDirectory, expected[i].isDirectory);
    EXPECT_EQ(items[i].size, expected[i].size);
    ASSERT_TRUE(items[i].modified.has_value());
    // An hour of tolerance absorbs clock differences and slow runs, yet a date converted from the
    // wrong epoch would be off by years.
    EXPECT_LT(std::abs(items[i].modified->secondsSince2001 - Date::now().secondsSince2001), 3600);
    EXPECT_FALSE(items[i].isSymlink);
  }
  // The names travel percent-encoded; the folder is asked for as a collection.
  EXPECT_EQ(davLogLines("\"PUT " + folder_ + "/a%20b%23c.txt HTTP/1.1\" 201", 1).size(), 1u);
  // The percent sign itself becomes %25, the space %20, "ü" its two UTF-8 bytes %C3%BC and "?"
  // %3F. An unescaped "?" would begin a query and cut the name short.
  EXPECT_EQ(davLogLines("\"PUT " + folder_ + "/100%25%20%C3%BC%3F.bin HTTP/1.1\" 201", 1).size(), 1u);
  EXPECT_FALSE(davLogLines("\"PROPFIND " + folder_ + "/ HTTP/1.1\" 207", 1).empty());
  EXPECT_EQ(get("a b#c.txt"), "abc");
}

TEST_F(WebDAVServer, CreatesRenamesAndDeletes) {
  put("x.txt", "first");
  put("y.txt", "second");
  client_->createDirectory(remote("d"));
  put("d/inner.txt", "inner");

  // Renaming onto an existing name is refused and changes neither file.
  auto refused = veltoErrorOf([&] { client_->rename(remote("x.txt"), remote("y.txt")); });
  EXPECT_EQ(refused.kind(), VeltoError::Kind::server);
  EXPECT_EQ(refused.description(), "The server replied with HTTP 412.");
  EXPECT_EQ(get("x.txt"), "first");
  EXPECT_EQ(get("y.txt"), "second");

  client_->rename(remote("x.txt"), remote("z z.txt"));
  EXPECT_EQ(get("z z.txt"), "first");
  auto again = veltoErrorOf([&] { client_->createDirectory(remote("d")); });
  // Creating a folder that exists is reported as a failure, so callers can't use createDirectory
  // as "make sure it exists".
  EXPECT_EQ(again.description(), "The server replied with HTTP 405.");

  // A folder goes with its contents, addressed with its trailing "/".
  client_->deleteItem(remote("d"), true);
  EXPECT_EQ(davLogLines("\"DELETE " + folder_ + "/d/ HTTP/1.1\" 204", 1).size(), 1u);
  client_->deleteItem(remote("y.txt"), false);
  EXPECT_EQ(davLogLines("\"DELETE " + folder_ + "/y.txt HTTP/1.1\" 204", 1).size(), 1u);

  std::vector<std::string> names;
  for (auto& item : client_->list(folder_)) names.push_back(item.name);
  // One name is left: x.txt was renamed to it, and y.txt and the folder d were deleted.
  EXPECT_EQ(names, std::vector<std::string>{"z z.txt"});

  // Missing items carry the caller's own path.
  const std::string missing = folder_ + "//gone.txt";
  // The path holds a double slash on purpose. Had the client reported its normalised form, the
  // comparison with the caller's spelling would fail.
  for (auto& [label, op] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"delete", [&] { client_->deleteItem(missing, false); }},
           {"rename", [&] { client_->rename(missing, remote("other")); }},
           {"mkcol", [&] { client_->createDirectory(missing + "/sub"); }}}) {
    auto error = veltoErrorOf(op);
    SCOPED_TRACE(label);
    // MKCOL below a missing parent is answered with 409 and not 404, so it surfaces as a server
    // error without a path.
    if (std::string(label) == "mkcol") {
      EXPECT_EQ(error.description(), "The server replied with HTTP 409.");  // no parent
    } else {
      EXPECT_EQ(error.kind(), VeltoError::Kind::notFound);
      EXPECT_EQ(error.text(), missing);
    }
  }
}

TEST_F(WebDAVServer, WrongPasswordIsOfferedOnceAndFails) {
  WebDAVClient wrong(davProfile(ProtocolType::webdav, port_), "not-" + password_);
  // The unique name ties the log lines to this test, since the log is shared by all requests to
  // the server.
  const std::string probe = remote(uniqueName("probe"));
  auto error = veltoErrorOf([&] { wrong.list(probe); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::authenticationFailed);
  EXPECT_EQ(error.description(), "The server rejected the username or password.");
  // One request without credentials (the challenge), one with them; no more.
  auto lines = davLogLines("\"PROPFIND " + probe + "/ ", 2);
  // The log is read again after a pause, so a third attempt arriving late would still break the
  // count of two. Repeating a wrong password could lock an account on some servers.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lines = davLogLines("\"PROPFIND " + probe + "/ ", 2);
  ASSERT_EQ(lines.size(), 2u);
  // The access log writes "-" where no user was given and the user name where credentials were
  // sent, which tells the challenge apart from the answer to it.
  EXPECT_NE(lines[0].find(" - ["), std::string::npos);
  EXPECT_NE(lines[1].find(" " + requireEnv("VELTO_DAV_USER") + " ["), std::string::npos);
  for (auto& line : lines) EXPECT_NE(line.find("\" 401 "), std::string::npos) << line;

  auto file = local_ / "f.txt";
  writeFile(file, "data");
  EXPECT_EQ(veltoErrorOf([&] { wrong.upload(file, remote("f.txt"), nullptr); }).kind(),
            VeltoError::Kind::authenticationFailed);
  // The leading "/" is cut off because joining a path with an absolute one would discard the
  // server root and look in the wrong place.
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(requireEnv("VELTO_DAV_ROOT")) / folder_.substr(1) / "f.txt"));
}

// The same operations behind Digest: every request, uploads with their
// bodies included, must survive the challenge and carry the right bytes.
TEST_F(WebDAVServer, DigestProtectedFolderCarriesEveryOperation) {
  const std::filesystem::path root = requireEnv("VELTO_DAV_DIGEST_ROOT");
  const std::string folder = "/digest/" + uniqueName("dg");
  WebDAVClient digest(davProfile(ProtocolType::webdav, port_, "/digest"), password_);
  EXPECT_EQ(digest.connect(), "/digest");
  digest.createDirectory(folder);
  auto data = test::randomBytes(300 * 1000 + 7);
  writeFile(local_ / "up.bin", data);
  digest.upload(local_ / "up.bin", folder + "/up.bin", nullptr);
  // The eight characters removed are "/digest/", since the root already points at the folder
  // served under that name. The file is compared on the server's disk, independently of the
  // client's own download.
  EXPECT_EQ(readFile(root / folder.substr(8) / "up.bin"), data);
  digest.rename(folder + "/up.bin", folder + "/moved.bin");
  auto items = digest.list(folder);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "moved.bin");
  EXPECT_EQ(items[0].size, static_cast<int64_t>(data.size()));
  digest.download(folder + "/moved.bin", local_ / "down.bin", nullptr);
  EXPECT_EQ(readFile(local_ / "down.bin"), data);
  // The local file holds the first 1000 bytes, so the resumed download has to add the remaining
  // 299007 of 300007.
  writeFile(local_ / "part.bin", data.substr(0, 1000));
  digest.download(folder + "/moved.bin", local_ / "part.bin", 1000, nullptr);
  EXPECT_EQ(readFile(local_ / "part.bin"), data);

  WebDAVClient wrong(davProfile(ProtocolType::webdav, port_, "/digest"), "not-" + password_);
  EXPECT_EQ(veltoErrorOf([&] { wrong.list(folder); }).kind(), VeltoError::Kind::authenticationFailed);
  EXPECT_EQ(veltoErrorOf([&] { wrong.upload(local_ / "up.bin", folder + "/wrong.bin", nullptr); }).kind(),
            VeltoError::Kind::authenticationFailed);
  // A refused upload must not leave even an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(root / folder.substr(8) / "wrong.bin"));

  digest.deleteItem(folder, true);
  EXPECT_FALSE(std::filesystem::exists(root / folder.substr(8)));
}

TEST_F(WebDAVServer, ResumedDownloadAppendsA206AndTakesAWhole200) {
  const std::string content = test::randomBytes(5000, 7);
  // A folder on another file system than the scratch files, where the whole
  // answer can't simply be renamed into place.
  std::string otherDevice = "/dev/shm/velto-webdav-XXXXXX";
  // mkdtemp writes the generated name into the string itself, so otherDevice holds the real path
  // afterwards. Where /dev/shm is missing, the extra case is left out instead of failing.
  bool haveOtherDevice = std::filesystem::is_directory("/dev/shm") && ::mkdtemp(otherDevice.data()) != nullptr;
  struct Case {
    const char* label;
    int port;
    std::string localStart;  // what the local file holds before
    const char* status;
    std::filesystem::path localFolder;
  };
  // For the 206 case the local file holds the true beginning. For the 200 cases it holds question
  // marks, so a client that appended the whole answer, or kept the old bytes, would produce the
  // wrong content.
  std::vector<Case> cases = {
      {"server honours Range", port_, content.substr(0, 1000), "206", local_.path()},
      {"server ignores Range", requirePort("VELTO_DAV_NORANGE_PORT"), std::string(1000, '?'), "200", local_.path()},
  };
  if (haveOtherDevice)
    cases.push_back({"server ignores Range, local file on another file system", requirePort("VELTO_DAV_NORANGE_PORT"),
                     std::string(1000, '?'), "200", otherDevice});
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    // A separate name per row keeps the log count below from matching requests of an earlier row.
    const std::string name = "r" + std::to_string(i) + ".bin";
    put(name, content);
    auto client = makeClient(c.port);
    auto file = c.localFolder / "resumed.bin";
    writeFile(file, c.localStart);
    ProgressLog progress;
    client->download(remote(name), file, 1000, progress.observer());
    EXPECT_EQ(readFile(file), content);
    ASSERT_FALSE(progress.values.empty());
    // Counts are of the whole file: never past its end, from 1000 upward on a 206.
    EXPECT_EQ(progress.values.back(), 5000);
    EXPECT_LE(*std::max_element(progress.values.begin(), progress.values.end()), 5000);
    if (std::string(c.status) == "206") {
      // The 1000 bytes already on disk count as done, so the first report must lie above them.
      EXPECT_GT(progress.values.front(), 1000);
    }
    auto lines = davLogLines("port=" + std::to_string(c.port) + " range=\"bytes=1000-\"", 0);
    auto match = std::count_if(lines.begin(), lines.end(), [&](auto& line) {
      return line.find("\"GET " + remote(name) + " HTTP/1.1\" " + c.status) != std::string::npos;
    });
    // Exactly one matching GET: a server that ignores the range doesn't cause a second request,
    // because its whole answer is used.
    EXPECT_EQ(match, 1);
    // No temporary file may remain beside the destination, whether the data was appended or put in
    // place as a whole.
    EXPECT_EQ(test::filesBelow(c.localFolder), std::vector<std::string>{"resumed.bin"});
    std::filesystem::remove(file);
  }
  if (haveOtherDevice) std::filesystem::remove_all(otherDevice);
  EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(WebDAVServer, FailedDownloadLeavesTheDestinationUntouched) {
  auto destination = local_ / "keep.txt";
  // Offset 0 takes the plain download and 3 the resumed one. Both must leave the existing file
  // alone when the server has nothing to send.
  for (int64_t offset : {0, 3}) {
    SCOPED_TRACE(offset);
    writeFile(destination, "keep me");
    auto error = veltoErrorOf([&] { client_->download(folder_ + "/./missing.bin", destination, offset, nullptr); });
    EXPECT_EQ(error.kind(), VeltoError::Kind::notFound);
    // Here the error carries the normalised path: the "/./" that was passed in is gone.
    EXPECT_EQ(error.text(), remote("missing.bin"));
    EXPECT_EQ(readFile(destination), "keep me");
    EXPECT_EQ(test::filesBelow(local_.path()), std::vector<std::string>{"keep.txt"});
  }
  EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(WebDAVServer, CancelledTransfersLeaveNoScratchFile) {
  // 16 MiB is large enough that a stop requested after about 1 MiB comes well before the end.
  const int64_t size = 16 << 20;
  test::writeServerFile(remote("big.bin"), std::string(static_cast<size_t>(size), 'b'));
  auto destination = local_ / "big.bin";
  for (int64_t offset : {0, 1000}) {
    SCOPED_TRACE(offset);
    if (offset) writeFile(destination, std::string(1000, 'b'));
    std::stop_source stop;
    int64_t last = 0;
    ProgressObserver cancelSoon = [&](int64_t bytes) {
      last = bytes;
      // Reported counts include the offset, so it is added to the limit. With offset 1000 the stop
      // is requested once more than 1049576 bytes are reported.
      if (bytes > offset + (1 << 20)) stop.request_stop();
    };
    EXPECT_THROW(client_->download(remote("big.bin"), destination, offset, cancelSoon, stop.get_token()),
                 CancellationError);
    EXPECT_LT(last, size);
    // A cancelled fresh download leaves no file, while a cancelled resume keeps the one that was
    // there. Its size stays at 1000 bytes, so what arrived before the stop isn't appended.
    EXPECT_EQ(std::filesystem::exists(destination), offset > 0);
    if (offset) {
      EXPECT_EQ(std::filesystem::file_size(destination), 1000u);
    }
    auto left = test::filesBelow(local_.path());
    EXPECT_EQ(left.size(), offset ? 1u : 0u);
    EXPECT_TRUE(scratchFiles().empty());
  }
  // A cancelled upload ends with the cancellation too.
  auto source = local_ / "up.bin";
  writeFile(source, std::string(static_cast<size_t>(size), 'u'));
  std::stop_source stop;
  ProgressObserver cancelSoon = [&](int64_t bytes) {
    if (bytes > (1 << 20)) stop.request_stop();
  };
  EXPECT_THROW(client_->upload(source, remote("up.bin"), cancelSoon, stop.get_token()), CancellationError);
  // The server notices the broken-off upload a moment later and removes its
  // own temporary file then; a folder delete meanwhile would trip over it.
  EXPECT_FALSE(davLogLines("\"PUT " + remote("up.bin") + " ", 1).empty());
  auto serverFolder = std::filesystem::path(requireEnv("VELTO_DAV_ROOT")) / folder_.substr(1);
  // Waits at most 250 times 20 ms, or five seconds, until big.bin is the only file left in the
  // server folder.
  for (int i = 0; i < 250 && test::filesBelow(serverFolder).size() > 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A request whose token has already fired is not sent at all.
  std::stop_source fired;
  fired.request_stop();
  // The token is checked before anything is sent, so even a short listing ends with the
  // cancellation.
  EXPECT_THROW(client_->list(folder_, fired.get_token()), CancellationError);
}

TEST_F(WebDAVServer, UploadsTheWholeFileWhateverTheOffset) {
  const std::string content = test::randomBytes(300000, 3);
  auto source = local_ / "src.bin";
  writeFile(source, content);
  // A WebDAV PUT replaces the whole resource, so the offset is ignored. Sending only the rest
  // would leave a one-byte file for offset 299999.
  for (int64_t offset : {0, 3, 299999}) {
    SCOPED_TRACE(offset);
    ProgressLog progress;
    client_->upload(source, remote("u.bin"), offset, progress.observer());
    EXPECT_EQ(get("u.bin"), content);
    ASSERT_FALSE(progress.values.empty());
    // Progress also counts the whole file and ends at 300000, whatever the offset was.
    EXPECT_EQ(progress.values.back(), 300000);
  }
  writeFile(source, "");
  // An empty source must still create the remote file, although there are no bytes to send.
  client_->upload(source, remote("empty.bin"), nullptr);
  EXPECT_EQ(get("empty.bin"), "");
}

TEST_F(WebDAVServer, ConcurrentTransfersOnOneClient) {
  ASSERT_TRUE(client_->supportsConcurrentOperations());
  constexpr int workers = 8;
  std::vector<std::future<bool>> results;
  for (int i = 0; i < workers; ++i) {
    results.push_back(std::async(std::launch::async, [this, i] {
      // Length and seed both depend on the worker, from 200000 bytes for the first to 207000 for
      // the last, so data mixed up between transfers can't compare equal.
      std::string bytes = test::randomBytes(200000 + static_cast<size_t>(i) * 1000, static_cast<uint32_t>(i));
      auto source = local_ / ("c" + std::to_string(i));
      auto back = local_ / ("b" + std::to_string(i));
      writeFile(source, bytes);
      client_->upload(source, remote("c" + std::to_string(i)), nullptr);
      client_->download(remote("c" + std::to_string(i)), back, nullptr);
      client_->list(folder_);
      return readFile(back) == bytes;
    }));
  }
  // get() rethrows an exception from the worker, so a failed transfer shows up here as well as a
  // wrong comparison.
  for (auto& r : results) EXPECT_TRUE(r.get());
  EXPECT_EQ(client_->list(folder_).size(), static_cast<size_t>(workers));
}

TEST_F(WebDAVServer, DisconnectAbortsRunningTransfersAndLaterCalls) {
  test::writeServerFile(remote("big.bin"), std::string(64 << 20, 'b'));
  // A separate client is disconnected, since the calls after it are expected to fail and the
  // fixture's own client should stay usable.
  auto client = makeClient(port_);
  std::promise<void> started;
  std::atomic<bool> signalled{false};
  auto destination = local_ / "big.bin";
  auto running = std::async(std::launch::async, [&] {
    try {
      client->download(remote("big.bin"), destination,
                       [&](int64_t) {
                         // A promise may be fulfilled just once and a second set_value would
                         // throw, so the flag lets only the first progress report through.
                         if (!signalled.exchange(true)) started.set_value();
                         // The short sleep slows the 64 MiB transfer down, so it is still running
                         // when disconnect is called.
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                       },
                       {});
    } catch (const CancellationError&) {
      return true;
    }
    return false;
  });
  // Waits for the first progress report, so that disconnect hits a transfer in flight and not one
  // that hasn't begun.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  client->disconnect();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(running.get());
  EXPECT_FALSE(std::filesystem::exists(destination));
  // Disconnecting is final: the client doesn't reconnect by itself, and later calls end as
  // cancelled.
  EXPECT_THROW(client->list(folder_), CancellationError);
  client->disconnect();  // twice is fine
}

TEST(WebDAVClient, RefusesAddressesThatFormNoURL) {
  struct Case {
    std::string host;
    int64_t port;
  };
  // The rows cover a space in the host, an empty host, a host that smuggles in a path, and ports
  // below and above the valid range.
  const Case cases[] = {{"bad host", 8080}, {"", 8080}, {"127.0.0.1/x", 8080}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    ConnectionProfile profile("p", ProtocolType::webdav, c.host, c.port, "u", false, "/", "");
    WebDAVClient client(profile, "pw");
    // Constructing the client with such an address succeeds; the error appears at the first use.
    auto error = veltoErrorOf([&] { client.connect(); });
    EXPECT_EQ(error.kind(), VeltoError::Kind::invalidConfiguration);
    EXPECT_EQ(error.description(), "That server address isn't valid.");
  }
  // The explicit port is always part of the URL, also the scheme's own.
  ConnectionProfile plain("p", ProtocolType::webdav, "example.invalid", 80, "u", false, "/", "");
  // The second argument asks for a collection, which adds the trailing "/". The "#" becomes %23,
  // as it would otherwise begin a fragment that is never sent.
  EXPECT_EQ(WebDAVClient(plain, "").url("/a b/#1", true), "http://example.invalid:80/a%20b/%231/");
  ConnectionProfile secure("p", ProtocolType::webdavs, "::1", 443, "u", false, "/", "");
  // An IPv6 address needs brackets to keep its colons apart from the port. The empty path becomes
  // "/" even though no collection was asked for.
  EXPECT_EQ(WebDAVClient(secure, "").url("", false), "https://[::1]:443/");
}

TEST(WebDAVClient, UnreachableServerIsAConnectionFailure) {
  // A port that was just free: nothing listens on it.
  int port;
  {
    // The server exists only to learn a free port. It is destroyed at the end of the block, before
    // the client tries to connect.
    test::FakeHttpServer probe([](auto&, size_t) { return std::string(); });
    port = probe.port();
  }
  ConnectionProfile profile("p", ProtocolType::webdav, "127.0.0.1", port, "u", false, "/", "");
  WebDAVClient client(profile, "pw");
  auto error = veltoErrorOf([&] { client.list("/"); });
  EXPECT_EQ(error.kind(), VeltoError::Kind::connectionFailed);
}

// Fixture for the TLS server. It takes the expected fingerprint from the server's certificate file
// and gives each test its own path, so that the log can show whether any request got through.
class WebDAVTls : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = requirePort("VELTO_DAVS_PORT");
    serverFingerprint_ = test::pemFingerprint(requireEnv("VELTO_DAV_CERT"));
    probe_ = "/" + uniqueName("tls");
  }
  // Trust flag and pin are set independently so that tests can build combinations where one is
  // present without the other.
  ConnectionProfile profile(bool trusts, std::optional<std::string> pin) {
    auto p = davProfile(ProtocolType::webdavs, port_, probe_);
    p.trustsInvalidCertificate = trusts;
    p.trustedCertificate = std::move(pin);
    return p;
  }
  int port_ = 0;
  std::string serverFingerprint_;
  std::string probe_;
};

TEST_F(WebDAVTls, RefusesUnpinnedCertificatesBeforeAnyRequest) {
  // Another server's certificate supplies a well-formed fingerprint that doesn't match. The
  // assertion guards against both servers sharing one certificate, which would make the mismatch
  // row meaningless.
  std::string other = test::pemFingerprint(requireEnv("VELTO_FTP_CERT"));
  ASSERT_NE(other, serverFingerprint_);
  struct Case {
    const char* label;
    bool trusts;
    std::optional<std::string> pin;
  };
  // Trust needs the flag and a matching pin together. The flag without a pin is refused, and so is
  // the right pin with the flag off.
  const Case cases[] = {
      {"self-signed, nothing trusted", false, std::nullopt},
      {"trusted without a pin", true, std::nullopt},
      {"pinned to another certificate", true, other},
      {"pin stored but trust switched off", false, serverFingerprint_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WebDAVClient client(profile(c.trusts, c.pin), requireEnv("VELTO_DAV_PASSWORD"));
    auto error = veltoErrorOf([&] { client.connect(); });
    EXPECT_EQ(error.kind(), VeltoError::Kind::untrustedCertificate);
    EXPECT_EQ(error.host(), "127.0.0.1");
    // The error reports the fingerprint the server presented, not the stored pin, so the user can
    // be asked about the actual certificate.
    EXPECT_EQ(error.fingerprint(), serverFingerprint_);
  }
  // Not one request (and so no credentials) reached the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The handshake is refused before HTTP begins, so the unique path must not occur in the log. The
  // pause gives a late entry time to be written.
  EXPECT_TRUE(davLogLines(probe_).empty());
}

TEST_F(WebDAVTls, PinnedCertificateIsTrusted) {
  std::string lowerCase = serverFingerprint_;
  // Pins must match whatever the case of their hex digits. The cast to unsigned char is needed
  // because tolower is undefined for negative values.
  for (auto& ch : lowerCase) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const auto& pin : {serverFingerprint_, lowerCase}) {
    SCOPED_TRACE(pin);
    WebDAVClient client(profile(true, pin), requireEnv("VELTO_DAV_PASSWORD"));
    // A new folder for each pin, because creating the same one twice would fail if an earlier
    // round had left it behind.
    auto folder = "/" + uniqueName("tls");
    client.createDirectory(folder);
    ScratchDir local("tls");
    writeFile(local / "f", "over tls");
    client.upload(local / "f", folder + "/f.txt", nullptr);
    client.download(folder + "/f.txt", local / "g", nullptr);
    EXPECT_EQ(readFile(local / "g"), "over tls");
    EXPECT_EQ(client.list(folder).size(), 1u);
    client.deleteItem(folder, true);
    EXPECT_FALSE(davLogLines("\"MKCOL " + folder + "/ HTTP/1.1\" 201 ", 1).empty());
  }
}

}  // namespace
}  // namespace velto
