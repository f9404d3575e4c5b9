// Folder comparisons against the real SFTP server: the remote tree is made
// directly in the server's data root (the tests run as root), with set
// modification times, and read back through the SFTP client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/TemporaryFolder.h"
#include "clients/ftp/FTPClient.h"
#include "clients/sftp/SFTPFileClient.h"
#include "engines/compare/FolderComparer.h"

using namespace velto;
using namespace velto::test;

namespace {

// Whole seconds since 1970, so a server date without fractions can carry it unchanged; the tests
// shift files relative to it.
constexpr double baseTime = 1700000000.0;

// Initialised before main, so the call is made before any test starts. The pointer itself is not
// used again.
[[maybe_unused]] ::testing::Environment* const privateRuntimeFolder = velto::test::usePrivateRuntimeFolder();

// Keeps the first two fields of the public key line and drops the comment after them: "ssh-ed25519
// AAAA root@host" becomes "ssh-ed25519 AAAA".
std::string keyTextOf(const std::string& pubFile) {
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  return algorithm + " " + blob;
}

// Note the order: utimensat wants the access time first, while the parameters here put the
// modification time first. A symbolic link gets the times itself, not its target.
void setTimes(const std::filesystem::path& path, double modified, double accessed) {
  timespec times[2] = {Date::fromUnix(accessed).toTimespec(), Date::fromUnix(modified).toTimespec()};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat " + path.string());
}

double accessTime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path.string());
  return static_cast<double>(st.st_atim.tv_sec) + static_cast<double>(st.st_atim.tv_nsec) / 1e9;
}

// Writes a file with its folders. The access time is set well before the
// modification time, so that any read by the server moves it (relatime).
void put(const std::filesystem::path& root, const std::string& relative, const std::string& content,
         double modified = baseTime) {
  // The times must be set last, because writing the content would move the modification time to
  // now. Parent folders keep whatever time their creation gave them.
  auto path = root / relative;
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, content);
  setTimes(path, modified, modified - 100000);
}

// Expects the same modified value that was given to put, which set the access time 100000 seconds
// earlier. For baseTime the file starts at 1699900000 and a read moves it to the present; the
// extra second absorbs rounding.
bool serverRead(const std::filesystem::path& path, double modified) { return accessTime(path) > modified - 100000 + 1; }

// Forwards every call to the real client and notes the downloads; the
// comparer sees a server client either way.
class Recording final : public FileSystemClient {
 public:
  explicit Recording(FileSystemClient& inner) : inner_(inner) {}
  // Runs on the thread that calls download, before the transfer starts. The mutex does not guard
  // it, so set it before a comparison begins.
  std::function<void(const std::string&)> downloadHook;
  // Returns a copy made under the lock, so the caller can go through it while other threads add
  // downloads.
  std::vector<std::string> downloads() const {
    std::lock_guard lock(mutex_);
    return downloads_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    downloads_.clear();
  }

  // Passes on the inner client's answer, so the wrapper does not change what a caller may run in
  // parallel.
  bool supportsConcurrentOperations() const override { return inner_.supportsConcurrentOperations(); }
  std::string connect(std::stop_token stop) override { return inner_.connect(stop); }
  void disconnect() noexcept override { inner_.disconnect(); }
  std::vector<FileItem> list(const std::string& path, std::stop_token stop) override { return inner_.list(path, stop); }
  void createDirectory(const std::string& path, std::stop_token stop) override { inner_.createDirectory(path, stop); }
  void deleteItem(const std::string& path, bool isDirectory, std::stop_token stop) override {
    inner_.deleteItem(path, isDirectory, stop);
  }
  void rename(const std::string& from, const std::string& to, std::stop_token stop) override {
    inner_.rename(from, to, stop);
  }
  void download(const std::string& path, const std::filesystem::path& destination, const ProgressObserver& progress,
                std::stop_token stop) override {
    {
      // The inner block gives the lock back before the hook and the transfer. Held longer, it
      // would make parallel downloads wait for each other, and a hook that calls downloads() would
      // deadlock. The path is noted before the transfer, so failed and cancelled downloads count
      // too.
      std::lock_guard lock(mutex_);
      downloads_.push_back(path);
    }
    if (downloadHook) downloadHook(path);
    inner_.download(path, destination, progress, stop);
  }
  void upload(const std::filesystem::path& source, const std::string& path, const ProgressObserver& progress,
              std::stop_token stop) override {
    inner_.upload(source, path, progress, stop);
  }

 private:
  // Not owned: the wrapped client must outlive this object. The fixture declares sftp_ before
  // remote_, so the wrapper is destroyed first.
  FileSystemClient& inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> downloads_;
};

// Gives each test its own connection, scratch folder and server folder. Files are placed on the
// server's disk directly, so the recorded downloads come from the comparison and not from the
// setup.
class CompareAgainstSFTP : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectionProfile profile("compare test", ProtocolType::sftp, requireEnv("VELTO_HOST"),
                              requirePort("VELTO_SFTP_PORT"), requireEnv("VELTO_SFTP_USER"), false, "", "");
    // The key must be in the profile before the client is built from it.
    profile.trustedHostKey = keyTextOf(requireEnv("VELTO_SFTP_HOSTKEY_PUB"));
    sftp_ = std::make_unique<SFTPFileClient>(profile, requireEnv("VELTO_SFTP_PASSWORD"));
    sftp_->connect();
    remote_ = std::make_unique<Recording>(*sftp_);
    // The same absolute path serves for writing on disk and for reading over SFTP, so the server
    // must show its files under their disk paths.
    remoteRoot_ = std::filesystem::path(requireEnv("VELTO_SFTP_ROOT")) / uniqueName("compare");
    std::filesystem::create_directory(remoteRoot_);
  }
  void TearDown() override {
    // The error code overloads keep cleanup from throwing, so a folder that cannot be opened or
    // removed does not hide the test's own result.
    std::error_code ec;
    // Folders a test locked must be opened again before they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(remoteRoot_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    std::filesystem::remove_all(remoteRoot_, ec);
    // GoogleTest calls TearDown even when SetUp threw, so the client may not exist yet.
    if (sftp_) sftp_->disconnect();
  }

  // The server side goes through the recording wrapper, while the local client is rooted at "/"
  // and gets the scratch folder as an absolute path. Without a cache argument, nothing carries
  // over from one comparison to the next.
  std::vector<FolderDifference> compare(const std::string& under = "", HashCache* cache = nullptr,
                                        const std::string& extra = "", std::stop_token stop = {}) {
    return FolderComparer::compare(localDir_.str(), local_, remoteRoot_.string(), *remote_, under, cache, extra, {},
                                   stop);
  }
  // The pointer leads into the given vector, so the result must be kept in a variable while it is
  // used. A missing path gives null, which is why tests assert on it before reading fields.
  static const FolderDifference* find(const std::vector<FolderDifference>& result, const std::string& path) {
    for (const auto& d : result)
      if (d.relativePath == path) return &d;
    return nullptr;
  }
  // Keeps the order of the result, so comparing against a list checks the order as well as the
  // contents.
  static std::vector<std::string> paths(const std::vector<FolderDifference>& result) {
    std::vector<std::string> out;
    for (const auto& d : result) out.push_back(d.relativePath);
    return out;
  }
  // The wrapper notes full server paths, so the relative name is joined to the server folder
  // before the search.
  bool downloaded(const std::string& relative) const {
    auto all = remote_->downloads();
    return std::find(all.begin(), all.end(), (remoteRoot_ / relative).string()) != all.end();
  }

  ScratchDir localDir_{"compare-local"};
  LocalFileSystem local_{"/"};
  std::unique_ptr<SFTPFileClient> sftp_;
  std::unique_ptr<Recording> remote_;
  std::filesystem::path remoteRoot_;
};

}  // namespace

TEST_F(CompareAgainstSFTP, DateToleranceDecidesWhatIsRead) {
  // SFTP dates are whole seconds; the local side carries the fractions.
  struct Case {
    const char* name;
    std::string localContent;
    double localTime;
    std::string remoteContent;
    double remoteTime;
    ComparisonStatus status;
    std::optional<ComparisonSide> newer;
    // Whether the contents had to be compared, which for the server file means a download.
    bool hashed;
  };
  const double T = baseTime;
  // "local" and "remot" are both 5 bytes but differ, so the rows 2.0 seconds apart can be same
  // only if the contents were not looked at. "longer" and "short" have 6 and 5 bytes, which is
  // enough to call them different.
  const Case cases[] = {
      {"apart2_0.txt", "local", T + 2.0, "remot", T, ComparisonStatus::same, {}, false},
      {"apart2_0back.txt", "local", T - 2.0, "remot", T, ComparisonStatus::same, {}, false},
      {"apart2_5same.txt", "equal", T + 2.5, "equal", T, ComparisonStatus::same, {}, true},
      {"apart2_5diff.txt", "local", T - 2.5, "remot", T, ComparisonStatus::different, ComparisonSide::remote, true},
      {"sizes.txt", "longer", T + 10, "short", T, ComparisonStatus::different, ComparisonSide::local, false},
  };
  for (const auto& c : cases) {
    put(localDir_.path(), c.name, c.localContent, c.localTime);
    put(remoteRoot_, c.name, c.remoteContent, c.remoteTime);
  }
  auto result = compare();
  // Files found to be the same are reported too, so the result has one item per row.
  ASSERT_EQ(result.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* d = find(result, c.name);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, c.status);
    EXPECT_EQ(d->newer, c.newer);
    EXPECT_EQ(downloaded(c.name), c.hashed);
    // The server's own view: a file it never read keeps its old access time.
    EXPECT_EQ(serverRead(remoteRoot_ / c.name, c.remoteTime), c.hashed);
    ASSERT_TRUE(d->remote && d->remote->modified);
    EXPECT_EQ(d->remote->modified->unixTime(), c.remoteTime);
  }
}

// The seed fixes the content, so both files are equal, and the 60 seconds between them force a
// hash. The first run downloads once and fills the cache, the second finds the key there, and a
// new server date then gives a new key.
TEST_F(CompareAgainstSFTP, CacheHitDownloadsNothing) {
  put(localDir_.path(), "doc.bin", randomBytes(3 * 1024 * 1024 + 5, 11), baseTime);
  put(remoteRoot_, "doc.bin", randomBytes(3 * 1024 * 1024 + 5, 11), baseTime + 60);
  HashCache cache;
  auto first = compare("", &cache);
  ASSERT_TRUE(find(first, "doc.bin"));
  EXPECT_EQ(find(first, "doc.bin")->status, ComparisonStatus::same);
  EXPECT_EQ(remote_->downloads().size(), 1u);
  ASSERT_EQ(cache.snapshot().size(), 1u);
  // The key is path, size and date: 3 * 1024 * 1024 + 5 is 3145733, and baseTime plus 60 is
  // 1700000060.0. The single entry also shows that the local file's hash is not stored.
  EXPECT_EQ(cache.snapshot().begin()->first, (remoteRoot_ / "doc.bin").string() + "|3145733|1700000060.0");

  remote_->clear();
  // The first run moved the access time to the present, so it is put back before the modification
  // time; otherwise a second read could not be told from the first.
  setTimes(remoteRoot_ / "doc.bin", baseTime + 60, baseTime);  // reset the access time
  auto second = compare("", &cache);
  ASSERT_TRUE(find(second, "doc.bin"));
  EXPECT_EQ(find(second, "doc.bin")->status, ComparisonStatus::same);
  EXPECT_TRUE(remote_->downloads().empty());
  // serverRead takes 100000 off its argument, so this asks whether the access time has moved past
  // baseTime, the value set above.
  EXPECT_FALSE(serverRead(remoteRoot_ / "doc.bin", baseTime + 100000));

  // The file changed on the server (new time): a new key, the old one stays.
  put(remoteRoot_, "doc.bin", randomBytes(3 * 1024 * 1024 + 5, 12), baseTime + 61);
  // Seed 12 gives other bytes of the same length, so neither the size nor the old cache entry can
  // settle this run.
  auto third = compare("", &cache);
  ASSERT_TRUE(find(third, "doc.bin"));
  EXPECT_EQ(find(third, "doc.bin")->status, ComparisonStatus::different);
  EXPECT_EQ(find(third, "doc.bin")->newer, ComparisonSide::remote);
  EXPECT_EQ(cache.snapshot().size(), 2u);
}

TEST_F(CompareAgainstSFTP, UnreadableServerFolderAndFile) {
  // The 60 seconds between the sides force each pair to be read; otherwise closed.txt would pass
  // as same by its date, without a download that can fail.
  for (const char* name : {"locked/secret.txt", "open/a.txt", "closed.txt"}) {
    put(localDir_.path(), name, "x", baseTime);
    put(remoteRoot_, name, "x", baseTime + 60);
  }
  // The server runs as its own user, which these modes shut out.
  std::filesystem::permissions(remoteRoot_ / "locked", std::filesystem::perms::none);
  std::filesystem::permissions(remoteRoot_ / "closed.txt", std::filesystem::perms::none);
  auto result = compare();
  // "locked/secret.txt" exists locally but is not reported: when one side of a folder cannot be
  // listed, the folder stands as one unreadable item and nothing below it is compared.
  EXPECT_EQ(paths(result), (std::vector<std::string>{"closed.txt", "locked", "open", "open/a.txt"}));
  for (const char* name : {"locked", "closed.txt", "open/a.txt"}) ASSERT_TRUE(find(result, name)) << name;
  EXPECT_EQ(find(result, "locked")->status, ComparisonStatus::unreadable);
  EXPECT_EQ(find(result, "closed.txt")->status, ComparisonStatus::unreadable);
  EXPECT_EQ(find(result, "open/a.txt")->status, ComparisonStatus::same);
  // Unreadable items are not differences, so neither they nor their parent folders appear here.
  EXPECT_TRUE(FolderComparer::differingPaths(result).empty());

  // The scope folder itself missing on the server ends the comparison.
  std::filesystem::create_directories(localDir_ / "gone");
  EXPECT_ANY_THROW(compare("gone"));
}

// Rules apply in the order local file, server file, extra rules, and the last match decides.
// "docs/keep.log" is ignored by the local "*.log", brought back by the server's "!keep.log" and
// ignored again by the extra rule. "/docs/tmp" still works with the scope "docs", so patterns are
// matched against paths from the root, not from the scope.
TEST_F(CompareAgainstSFTP, ScopeAndIgnoreFilesAtBothRoots) {
  put(localDir_.path(), ".gitignore", "*.log\n/docs/tmp\n", baseTime);
  put(remoteRoot_, ".gitignore", "!keep.log\n", baseTime);
  for (const auto& root : {localDir_.path(), remoteRoot_}) {
    for (const char* name :
         {"docs/a.txt", "docs/tmp/t.txt", "docs/x.log", "docs/keep.log", "docs/sub/b.txt", "top.txt", "docs2/c.txt"})
      put(root, name, "same", baseTime);
  }
  put(remoteRoot_, "docs/sub/server-only.txt", "s", baseTime);
  auto result = compare("docs");
  // "docs/x.log" and "docs/tmp" fall to the ignore rules, while "top.txt" and "docs2/c.txt" lie
  // outside the scope. The scope folder itself is not reported.
  EXPECT_EQ(paths(result), (std::vector<std::string>{"docs/a.txt", "docs/keep.log", "docs/sub", "docs/sub/b.txt",
                                                     "docs/sub/server-only.txt"}));
  ASSERT_TRUE(find(result, "docs/sub/server-only.txt"));
  EXPECT_EQ(find(result, "docs/sub/server-only.txt")->status, ComparisonStatus::remoteOnly);
  // Extra rules come last and win over both files.
  auto withExtra = compare("docs", nullptr, "keep.log\n");
  EXPECT_FALSE(find(withExtra, "docs/keep.log"));
  // The server's ".gitignore" came through a download, its scratch file is gone.
  for (auto& entry : std::filesystem::recursive_directory_iterator(privateTemporaryFolder()))
    EXPECT_NE(entry.path().filename(), "gitignore") << entry.path();
}

// Names from both sides merge into one order in which numbers count by value and case matters
// little: "file2.txt" comes before "file10.txt", and "B.txt" right after "b.txt". Byte order would
// put "B.txt" and "Dir" ahead of "a.txt". A folder is followed directly by its contents.
TEST_F(CompareAgainstSFTP, LocalizedOrderOfMixedTrees) {
  for (const char* name : {"file10.txt", "file2.txt", "B.txt", "a.txt", "Dir/x.txt", "c.txt"})
    put(remoteRoot_, name, "r", baseTime);
  for (const char* name : {"file1.txt", "b.txt", "Dir/y.txt"}) put(localDir_.path(), name, "l", baseTime);
  auto result = compare();
  EXPECT_EQ(paths(result), (std::vector<std::string>{"a.txt", "b.txt", "B.txt", "c.txt", "Dir", "Dir/x.txt",
                                                     "Dir/y.txt", "file1.txt", "file2.txt", "file10.txt"}));
}

TEST_F(CompareAgainstSFTP, CancelWhileHashingAServerFile) {
  // Equal sizes and dates 60 seconds apart make the comparison depend on a download, which is
  // where the stop has to take effect.
  put(localDir_.path(), "big.bin", randomBytes(8 * 1024 * 1024, 1), baseTime);
  put(remoteRoot_, "big.bin", randomBytes(8 * 1024 * 1024, 2), baseTime + 60);
  std::stop_source source;
  // The stop is requested after the comparer has asked for the file and before the transfer
  // begins, so the test needs no timing.
  remote_->downloadHook = [&](const std::string&) { source.request_stop(); };
  HashCache cache;
  EXPECT_THROW(compare("", &cache, "", source.get_token()), CancellationError);
  // A hash from an interrupted download must not be stored, or a later run would take it as the
  // file's true hash.
  EXPECT_TRUE(cache.snapshot().empty());
  // Nothing of the download stays: neither the scratch file nor a partial file of the client.
  for (auto& entry : std::filesystem::recursive_directory_iterator(privateTemporaryFolder()))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

namespace {

// The pure-ftpd server lists with MLSD, whose dates carry whole seconds, and
// writes every download with the file's full disk path to its transfer log
// ("GET /path" lines); the command log names only the file.
int retrCount(const std::string& log, const std::string& diskPath) {
  // The log is opened afresh on each call, so lines added since the last one are seen. A log that
  // cannot be opened counts as 0.
  std::ifstream in(log);
  int count = 0;
  // The search includes the closing quote, so a longer name that starts with the same path does
  // not match.
  for (std::string line; std::getline(in, line);)
    if (line.find("\"GET " + diskPath + "\"") != std::string::npos) ++count;
  return count;
}

// The log is written through syslog: wait until a command shows up.
bool waitForRetr(const std::string& log, const std::string& diskPath, int atLeast) {
  // Up to 100 tries 50 ms apart, about 5 seconds. This can show that a line arrived but not that
  // one will stay away, so checks for absence need a later marker in the log.
  for (int i = 0; i < 100; ++i) {
    if (retrCount(log, diskPath) >= atLeast) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

TEST(CompareAgainstFTP, DownloadsInTheServersLog) {
  const std::string log = requireEnv("VELTO_FTP_MLSD_XFERLOG");
  // A fresh folder name keeps the paths in the log unique, so lines left by earlier runs are not
  // counted.
  const std::string name = uniqueName("compare");
  const std::filesystem::path disk = std::filesystem::path(requireEnv("VELTO_FTP_MLSD_ROOT")) / name;
  std::filesystem::create_directory(disk);
  // The destructor also runs when an ASSERT leaves the test early or an exception passes through.
  // It uses the error code form because it must not throw.
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{disk};
  ScratchDir localDir("compare-ftp");
  put(localDir.path(), "apart2_0.txt", "local", baseTime + 2.0);
  put(disk, "apart2_0.txt", "remot", baseTime);
  put(localDir.path(), "apart2_5.txt", "equal", baseTime + 2.5);
  put(disk, "apart2_5.txt", "equal", baseTime);
  put(disk, "probe.txt", "p", baseTime);

  ConnectionProfile profile("compare ftp", ProtocolType::ftp, "127.0.0.1", requirePort("VELTO_FTP_MLSD_PORT"),
                            requireEnv("VELTO_FTP_USER"), false, "", "");
  FTPClient ftp(profile, requireEnv("VELTO_FTP_PASSWORD"));
  ftp.connect();
  LocalFileSystem local("/");
  HashCache cache;
  // "/" plus the name is the same folder as disk, as the server shows its data root as "/".
  auto result = FolderComparer::compare(localDir.str(), local, "/" + name, ftp, "", &cache, "", {});
  ASSERT_EQ(result.size(), 3u);
  for (const auto& d : result)
    EXPECT_EQ(d.status, d.relativePath == "probe.txt" ? ComparisonStatus::remoteOnly : ComparisonStatus::same)
        << d.relativePath;

  EXPECT_TRUE(waitForRetr(log, (disk / "apart2_5.txt").string(), 1)) << "the pair 2.5 s apart must be hashed";
  // A first check only, since a late line could still arrive; it is repeated below once the marker
  // is in the log.
  EXPECT_EQ(retrCount(log, (disk / "apart2_0.txt").string()), 0) << "the pair 2.0 s apart must not be read";

  // Again with the cache: nothing is downloaded. A download of the probe file
  // afterwards marks the point up to which the log must be complete.
  auto again = FolderComparer::compare(localDir.str(), local, "/" + name, ftp, "", &cache, "", {});
  // The cached run must give the same differences field by field, not just the same statuses.
  EXPECT_EQ(again, result);
  ScratchDir probe("probe");
  // Called on the client directly, so neither the comparer nor the cache plays a part. The file
  // exists on the server alone, so the comparisons had no pair to read it for.
  ftp.download("/" + name + "/probe.txt", probe / "probe.txt", {});
  ASSERT_TRUE(waitForRetr(log, (disk / "probe.txt").string(), 1));
  // Still 1 after two comparisons, so the second one took the hash from the cache.
  EXPECT_EQ(retrCount(log, (disk / "apart2_5.txt").string()), 1);
  EXPECT_EQ(retrCount(log, (disk / "apart2_0.txt").string()), 0);
  ftp.disconnect();
}
