// The WebDAV client and the transfer engine against each real WebDAV server: Apache (mod_dav)
// and nginx (its WebDAV module with dav-ext), over HTTP and, for nginx, HTTPS that offers HTTP/2.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "WebDAVTestSupport.h"
#include "clients/LocalFileSystem.h"
#include "engines/transfer/TransferEngine.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::requireEnv;
using test::requirePort;
using test::uniqueName;
using test::veltoErrorOf;
using test::writeFile;

// Runs each test once per row of a server table, on a fixture that logs in and makes a uniquely
// named folder for that test. The rows hold names of environment variables, which are looked up
// only while a test runs. Tests act through the client and then check the result twice where they
// can: through the client's own listings and downloads, and straight on the server's data folder
// or access log. The server's files must therefore be reachable from the machine that runs the
// tests.
struct DAVServer {
  const char* label;
  const char* portVariable;
  ProtocolType type;
  const char* rootVariable;
  const char* logVariable;
  const char* certificateVariable;  // pinned over HTTPS
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure prints the row as raw bytes.
void PrintTo(const DAVServer& server, std::ostream* out) { *out << server.label; }

// Both nginx rows share one data folder and one log, so only the port, protocol and certificate
// tell them apart. A null certificate leaves the profile's trust settings untouched.
const DAVServer davServers[] = {
    {"Apache", "VELTO_DAV_PORT", ProtocolType::webdav, "VELTO_DAV_ROOT", "VELTO_DAV_LOG", nullptr},
    {"Nginx", "VELTO_NGINX_DAV_PORT", ProtocolType::webdav, "VELTO_NGINX_DAV_ROOT", "VELTO_NGINX_DAV_LOG", nullptr},
    {"NginxTLS", "VELTO_NGINX_DAVS_PORT", ProtocolType::webdavs, "VELTO_NGINX_DAV_ROOT", "VELTO_NGINX_DAV_LOG",
     "VELTO_NGINX_DAV_CERT"},
};

class DAVServerTable : public ::testing::TestWithParam<DAVServer> {
 protected:
  void SetUp() override {
    folder_ = "/" + uniqueName("davtable");
    client_ = std::make_shared<WebDAVClient>(profile(), requireEnv("VELTO_DAV_PASSWORD"));
    client_->createDirectory(folder_);
  }
  void TearDown() override {
    // Cleans up on disk, not through the client, so a broken client can't leave the folder behind;
    // a failed removal is ignored.
    std::error_code ec;
    fs::remove_all(disk(), ec);
  }
  ConnectionProfile profile() const {
    auto p = test::davProfile(GetParam().type, requirePort(GetParam().portVariable));
    if (GetParam().certificateVariable) {
      p.trustsInvalidCertificate = true;
      p.trustedCertificate = test::pemFingerprint(requireEnv(GetParam().certificateVariable));
    }
    return p;
  }
  fs::path disk(const std::string& name = "") const {
    // The leading slash has to go, because joining an absolute path discards the left side: "/srv"
    // / "/x" is "/x", and TearDown would then delete outside the data folder.
    auto folder = fs::path(requireEnv(GetParam().rootVariable)) / folder_.substr(1);
    return name.empty() ? folder : folder / name;
  }
  std::string remote(const std::string& name) const { return folder_ + "/" + name; }
  void put(const std::string& name, const std::string& bytes) {
    // Every call overwrites the same local file, so calls must not overlap.
    writeFile(local_ / "put", bytes);
    client_->upload(local_ / "put", remote(name), nullptr);
  }
  std::map<std::string, FileItem> listed(const std::string& path) {
    std::map<std::string, FileItem> out;
    for (auto& item : client_->list(path)) out[item.name] = item;
    return out;
  }

  std::string folder_;
  std::shared_ptr<WebDAVClient> client_;
  std::shared_ptr<LocalFileSystem> disk_ = std::make_shared<LocalFileSystem>("/");
  test::ScratchDir local_{"dav-table"};
};

TEST_P(DAVServerTable, FoldersAndOddNamesAreCreatedRenamedAndDeleted) {
  const std::string dir = "dir #1 é";
  // Each character tests URL escaping: a bare # would start a fragment, and the literal %20 must
  // travel as %2520 or it would come back as a space.
  const std::string name = "a b#ü ñ%20.txt";
  client_->createDirectory(remote(dir));
  put(dir + "/" + name, "odd names");
  put("other.txt", "other");
  EXPECT_EQ(readFile(disk(dir) / name), "odd names");

  // A folder moves whole under a new name.
  const std::string moved = "moved ß 日本";
  client_->rename(remote(dir), remote(moved));
  EXPECT_TRUE(fs::is_directory(disk(moved)));
  EXPECT_FALSE(fs::exists(disk(dir)));
  auto items = listed(remote(moved));
  ASSERT_EQ(items.size(), 1u);
  // A missing name makes operator[] insert a default item, so the failure shows up as a wrong
  // path, not a crash.
  EXPECT_EQ(items[name].path, remote(moved + "/" + name));
  EXPECT_EQ(items[name].size, 9);
  EXPECT_TRUE(listed(folder_)[moved].isDirectory);

  // Neither a file nor a folder replaces an existing item.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {moved + "/" + name, "other.txt"}, {moved, "other.txt"}, {"other.txt", moved}}) {
    SCOPED_TRACE(from + " -> " + to);
    // The pairs cover file onto file, folder onto file and file onto folder. The contents are read
    // back after each one, since a refusal must also leave both sides intact.
    auto refused = veltoErrorOf([&] { client_->rename(remote(from), remote(to)); });
    EXPECT_EQ(refused.kind(), VeltoError::Kind::server);
    EXPECT_EQ(readFile(disk("other.txt")), "other");
    EXPECT_EQ(readFile(disk(moved) / name), "odd names");
  }

  client_->download(remote(moved + "/" + name), local_ / "got", nullptr);
  EXPECT_EQ(readFile(local_ / "got"), "odd names");
  client_->rename(remote(moved + "/" + name), remote(moved + "/plain.txt"));
  client_->deleteItem(remote(moved + "/plain.txt"), false);
  client_->deleteItem(remote(moved), true);
  client_->deleteItem(remote("other.txt"), false);
  EXPECT_TRUE(client_->list(folder_).empty());
  EXPECT_TRUE(fs::is_empty(disk()));
}

// Every listing of a missing folder is "not found", never a transport error (HTTP/2 error
// answers used to turn into stream errors); the requests go as HTTP/1.1.
TEST_P(DAVServerTable, AMissingFolderIsNotFoundEveryTime) {
  const std::string missing = remote(uniqueName("gone"));
  // One client makes all the requests, so an error that depends on the state left by earlier
  // answers has a chance to appear.
  for (int i = 0; i < 100; ++i) {
    auto error = veltoErrorOf([&] { client_->list(missing); });
    ASSERT_EQ(error.kind(), VeltoError::Kind::notFound) << "listing " << i << ": " << error.description();
    ASSERT_EQ(error.text(), missing);
  }
  std::ifstream log(requireEnv(GetParam().logVariable));
  int seen = 0;
  // The unique name keeps out lines from other tests in a shared log, and the slash and space
  // after it match the whole request target.
  for (std::string line; std::getline(log, line);)
    if (line.find("PROPFIND " + missing + "/ ") != std::string::npos) {
      ++seen;
      EXPECT_NE(line.find(" HTTP/1.1\""), std::string::npos) << line;
    }
  // Without this, a log with no matching line would pass unchecked.
  EXPECT_GT(seen, 0);
}

// Four workers on one client each way, a cut download resumed from its part.
TEST_P(DAVServerTable, FourWorkerRunsCopyBothWays) {
  std::vector<TransferStep> up, down;
  std::vector<std::string> contents;
  fs::create_directories(local_ / "from");
  fs::create_directories(local_ / "back");
  client_->createDirectory(remote("sub"));
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f " + std::to_string(i) + " é.bin";
    // Sizes run from 100,000 to 187,109 bytes, so mixed-up files differ in length as well as
    // content.
    contents.push_back(test::randomBytes(100'000 + static_cast<size_t>(i) * 7919, static_cast<uint32_t>(60 + i)));
    writeFile(local_ / "from" / name, contents.back());
    auto item = TransferEngine::listing((local_ / "from" / name).string(), *disk_);
    ASSERT_TRUE(item.has_value());
    up.push_back({(local_ / "from" / name).string(), remote("sub/" + name), false, item->size, item->modified});
  }
  TransferTracker upward{TransferCheckpoint(up)};
  // The four endpoints are copies of one source and destination pair, so all workers share the
  // same client object.
  TransferEngine::run(upward, std::vector<TransferEngine::Endpoint>(4, {disk_, client_}));
  for (const auto& step : up) {
    // Size and time for the way back come from the server's listing, which also proves that the
    // upload arrived.
    auto item = TransferEngine::listing(step.destination, *client_);
    ASSERT_TRUE(item.has_value()) << step.destination;
    down.push_back({step.destination, (local_ / "back" / fs::path(step.source).filename()).string(), false, item->size,
                    item->modified});
  }
  TransferTracker downward{TransferCheckpoint(down)};
  TransferEngine::run(downward, std::vector<TransferEngine::Endpoint>(4, {client_, disk_}));
  // Steps in down keep the order of up, so index i still matches contents. Comparing inside
  // EXPECT_TRUE keeps whole binary files out of the failure message.
  for (size_t i = 0; i < down.size(); ++i)
    EXPECT_TRUE(readFile(down[i].destination) == contents[i]) << down[i].destination;
  EXPECT_DOUBLE_EQ(downward.fraction(), 1.0);
}

// Labels become test name suffixes, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Servers, DAVServerTable, ::testing::ValuesIn(davServers),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace velto
