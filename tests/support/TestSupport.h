#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/VeltoError.h"

namespace velto::test {

// The folder this test process may use; HOME and the XDG data, config and
// cache folders point inside it (see runInScratch).
const std::filesystem::path& scratchRoot();

// Points HOME and the XDG folders at a fresh scratch folder before any library
// reads them, calls `run` (which runs the tests) and removes the folder
// afterwards unless VELTO_KEEP_SCRATCH is set. Every test program's main()
// goes through it.
int runInScratch(const std::function<int()>& run);

// A fresh folder under the scratch root, removed when it goes out of scope.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& label = "dir");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The value of an environment variable the test servers' script exports.
// A missing one fails the test (servers that are not running are a failure,
// never a skip).
std::string requireEnv(const char* name);
int requirePort(const char* name);

std::string randomBytes(size_t count, uint32_t seed = 1);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
// Gives this test program a temporary folder of its own, so that scratch files
// of other test programs running at the same time don't count in its checks.
// Registered as a global test environment: call it at namespace scope.
::testing::Environment* usePrivateRuntimeFolder();

// The SHA-256 fingerprint of the certificate in a PEM file, "AB:CD:..." as
// the clients report it; computed here on its own, not with the clients' code.
std::string pemFingerprint(const std::filesystem::path& pem);

// Expects two files to be alike in all a replace must keep: their mode, owner,
// group and link count, and whether each is a link.
void expectKeptAlike(const std::filesystem::path& a, const std::filesystem::path& b);

// A name no other test run uses, for folders on the shared test servers.
std::string uniqueName(const std::string& prefix);

// The VeltoError the call throws; a failure of the test when it throws none.
template <typename F>
VeltoError veltoErrorOf(F&& f) {
  try {
    f();
  } catch (const VeltoError& e) {
    return e;
  }
  ADD_FAILURE() << "no VeltoError was thrown";
  return VeltoError::server("<none>");
}

// Records progress values, from any thread.
struct ProgressLog {
  std::mutex mutex;
  std::vector<int64_t> values;
  std::function<void(int64_t)> observer() {
    return [this](int64_t value) {
      std::lock_guard lock(mutex);
      values.push_back(value);
    };
  }
};

}  // namespace velto::test
