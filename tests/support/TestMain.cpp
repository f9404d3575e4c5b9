#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace velto::test {

namespace {
std::filesystem::path& rootStorage() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

const std::filesystem::path& scratchRoot() { return rootStorage(); }

}  // namespace velto::test

// Points HOME and the XDG folders at a private scratch folder before any
// library reads them (GLib caches them on first use), so that no test touches
// a real user's files. XDG_RUNTIME_DIR is kept when set: the desktop session
// that runs the tests keeps its GVfs mounts there.
int main(int argc, char** argv) {
  const char* base = std::getenv("VELTO_TEST_SCRATCH");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/velto-tests-XXXXXX";
  std::filesystem::create_directories(std::filesystem::path(templ).parent_path());
  if (!::mkdtemp(templ.data())) return 2;
  std::filesystem::path root = templ;
  velto::test::rootStorage() = root;
  for (auto [var, sub] : {std::pair{"HOME", "home"},
                          {"XDG_DATA_HOME", "home/.local/share"},
                          {"XDG_CONFIG_HOME", "home/.config"},
                          {"XDG_CACHE_HOME", "home/.cache"}}) {
    std::filesystem::create_directories(root / sub);
    ::setenv(var, (root / sub).c_str(), 1);
  }
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    auto run = root / "run";
    ::mkdir(run.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!std::getenv("VELTO_KEEP_SCRATCH")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
