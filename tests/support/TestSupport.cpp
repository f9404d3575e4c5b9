/*
 * Gives test programs a private folder tree and the helpers that work in it. runInScratch makes
 * the root, stores it in rootStorage(), sets the environment, runs the tests and then removes the
 * root. scratchRoot(), ScratchDir and usePrivateRuntimeFolder depend on the stored path, so it
 * must be set before they build folders. The other helpers read required settings, make repeatable
 * bytes, read and write whole files, and compare files or certificates; they report trouble by
 * exception or as a GoogleTest failure.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "model/CryptoState.h"
#include "model/Uuid.h"

namespace velto::test {

namespace {
// Empty until runInScratch assigns it.
std::filesystem::path& rootStorage() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

const std::filesystem::path& scratchRoot() { return rootStorage(); }

// XDG_RUNTIME_DIR is kept when set: the desktop session that runs the tests
// keeps its GVfs mounts there. GLib caches the other folders on first use, so
// this runs before anything else.
int runInScratch(const std::function<int()>& run) {
  keepCryptoStateUntilExit();
  const char* base = std::getenv("VELTO_TEST_SCRATCH");
  // An empty variable counts as unset. mkdtemp below overwrites the six X in place, so templ then
  // holds the real name.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/velto-tests-XXXXXX";
  // mkdtemp makes only the last folder, so the one above it must exist.
  std::filesystem::create_directories(std::filesystem::path(templ).parent_path());
  if (!::mkdtemp(templ.data())) return 2;
  std::filesystem::path root = templ;
  rootStorage() = root;
  for (auto [var, sub] : {std::pair{"HOME", "home"},
                          {"XDG_DATA_HOME", "home/.local/share"},
                          {"XDG_CONFIG_HOME", "home/.config"},
                          {"XDG_CACHE_HOME", "home/.cache"}}) {
    std::filesystem::create_directories(root / sub);
    ::setenv(var, (root / sub).c_str(), 1);
  }
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    auto runtime = root / "run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  int rc = run();
  if (!std::getenv("VELTO_KEEP_SCRATCH")) {
    // With an error code, a failed removal cannot throw and hide the tests' result.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}

ScratchDir::ScratchDir(const std::string& label) {
  path_ = scratchRoot() / (label + "-" + newUuidText());
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // increment() opens the folder the iterator stands on, so its rights are widened before the
    // walk goes in. Links are left out because permissions() would follow them and change a folder
    // elsewhere.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string requireEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    // The failure is recorded first, then the throw ends the caller; this also works in
    // constructors and value-returning helpers, where ASSERT_ macros cannot be used.
    ADD_FAILURE() << "Environment variable " << name
                  << " is not set: run the tests through scripts/test.sh, which starts the test servers.";
    throw std::runtime_error(std::string("missing environment variable ") + name);
  }
  return value;
}

int requirePort(const char* name) { return std::stoi(requireEnv(name)); }

// The standard fixes the output of mt19937, so the same seed and count give the same bytes
// everywhere.
std::string randomBytes(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(count, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

::testing::Environment* usePrivateRuntimeFolder() {
  class PrivateRuntimeFolder : public ::testing::Environment {
   public:
    // The root is still empty when this object is registered before main(); SetUp runs inside
    // RUN_ALL_TESTS, when it is known.
    void SetUp() override {
      auto folder = scratchRoot() / "runtime";
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
  };
  return ::testing::AddGlobalTestEnvironment(new PrivateRuntimeFolder);
}

void expectKeptAlike(const std::filesystem::path& a, const std::filesystem::path& b) {
  EXPECT_EQ(std::filesystem::is_symlink(a), std::filesystem::is_symlink(b));
  struct stat sa {};
  struct stat sb {};
  // stat follows links, so for a link everything compared from here on is its target's; only
  // is_symlink looks at the link itself.
  ASSERT_EQ(::stat(a.c_str(), &sa), 0) << a;
  ASSERT_EQ(::stat(b.c_str(), &sb), 0) << b;
  EXPECT_EQ(sa.st_mode & 07777, sb.st_mode & 07777) << std::oct << (sa.st_mode & 07777);
  EXPECT_EQ(sa.st_uid, sb.st_uid);
  EXPECT_EQ(sa.st_gid, sb.st_gid);
  EXPECT_EQ(sa.st_nlink, sb.st_nlink);
}

std::string uniqueName(const std::string& prefix) { return prefix + "-" + newUuidText().substr(0, 8); }

std::string pemFingerprint(const std::filesystem::path& pem) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "r"), std::fclose);
  if (!file) throw std::runtime_error("cannot read " + pem.string());
  std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
  if (!certificate) throw std::runtime_error("no certificate in " + pem.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers the certificate's DER bytes, so line breaks in the PEM file and text around
  // the block don't matter.
  X509_digest(certificate.get(), EVP_sha256(), digest, &length);
  std::string out;
  char hex[8];
  for (unsigned int i = 0; i < length; ++i) {
    // Bytes 0x0A and 0xFF give "0A:FF": only the first has no colon.
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
    out += hex;
  }
  return out;
}

}  // namespace velto::test
