// Replacing a server file where no rename may replace one: the file steps
// aside under a hidden name while the part goes in, and comes back when the
// part can't; the user is told where it is when it can't come back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "TestSupport.h"
#include "engines/transfer/TransferEngine.h"
#include "model/VeltoError.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

// Renames that never replace a file (as SFTP version 3's own RENAME on most
// servers), permission bits that can be set, and failures on demand.
class NoOverwriteServer final : public FakeServer {
 public:
  using FakeServer::FakeServer;
  std::vector<std::string> renames;  // "from -> to", the names only
  int refuseRename = 0;              // the n-th rename (from 1) is refused
  int cutFromRename = 0;             // from the n-th rename on, the connection is gone

  void rename(const std::string& from, const std::string& to, std::stop_token) override {
    int n = static_cast<int>(renames.size()) + 1;
    renames.push_back(fs::path(from).filename().string() + " -> " + fs::path(to).filename().string());
    if (n == refuseRename) throw VeltoError::server("Renaming is not allowed.");
    if (cutFromRename && n >= cutFromRename) throw TransportError(104, "the connection was cut");
    if (::renameat2(AT_FDCWD, disk(from).c_str(), AT_FDCWD, disk(to).c_str(), RENAME_NOREPLACE) != 0)
      throw VeltoError::server("“" + to + "” already exists.");
  }
  std::vector<FileItem> list(const std::string& path, std::stop_token stop) override {
    auto items = FakeServer::list(path, stop);
    for (auto& item : items) {
      struct stat st {};
      if (::lstat(disk(item.path).c_str(), &st) != 0) continue;
      char bits[8];
      std::snprintf(bits, sizeof bits, "%o", st.st_mode & 07777);
      item.permissions = bits;
    }
    return items;
  }
  bool setPermissions(const std::string& path, uint32_t mode, std::stop_token) override {
    return ::chmod(disk(path).c_str(), mode) == 0;
  }
};

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool isPart(const std::string& name) { return name.starts_with(".") && name.ends_with(".veltopart"); }

unsigned modeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(ReplaceAside, TheFileStepsAsideAndComesBackWhenThePartCantGoIn) {
  struct Case {
    const char* label;
    int refuseRename;
    int cutFromRename;
    std::vector<std::string> renames;  // with the hidden names as "part" and "aside"
    bool succeeds;
  };
  const Case cases[] = {
      {"no failure", 0, 0, {"f.txt -> aside", "part -> f.txt"}, true},
      // Every rename refused: the file is written directly.
      {"the first rename refused", 1, 0, {"f.txt -> aside"}, true},
      // Put back, then written directly as a plain upload does.
      {"the part's rename refused", 2, 0, {"f.txt -> aside", "part -> f.txt", "aside -> f.txt"}, true},
      {"cut before the part went in", 0, 2, {"f.txt -> aside", "part -> f.txt", "aside -> f.txt"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir root("replace-aside");
    fs::create_directory(root / "d");
    writeFile(root / "d/f.txt", "old bytes\n");
    ::chmod((root / "d/f.txt").c_str(), 0600);
    writeFile(root / "new.txt", "new bytes\n");
    NoOverwriteServer server(root.path());
    server.refuseRename = c.refuseRename;
    server.cutFromRename = c.cutFromRename;

    std::string error;
    try {
      TransferEngine::uploadThroughPartFile(root / "new.txt", "/d/f.txt", server);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // The hidden names the run chose, in the order they were used.
    std::vector<std::string> renames;
    std::string part, aside;
    for (auto line : server.renames) {
      auto arrow = line.find(" -> ");
      std::string from = line.substr(0, arrow), to = line.substr(arrow + 4);
      if (isPart(to) && aside.empty()) aside = to;
      if (isPart(from) && from != aside) part = from;
      auto shown = [&](const std::string& name) {
        return name == aside ? std::string("aside") : name == part ? std::string("part") : name;
      };
      renames.push_back(shown(from) + " -> " + shown(to));
    }
    EXPECT_EQ(renames, c.renames);
    if (c.succeeds) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(namesIn(root / "d"), std::vector<std::string>{"f.txt"});
      EXPECT_EQ(readFile(root / "d/f.txt"), "new bytes\n");
      EXPECT_EQ(modeOf(root / "d/f.txt"), 0600u);
    } else {
      // The connection went before the file came back: the error says where it is.
      EXPECT_EQ(namesIn(root / "d"), std::vector<std::string>{aside});
      EXPECT_EQ(readFile(root / "d" / aside), "old bytes\n");
      EXPECT_NE(error.find("/d/f.txt"), std::string::npos) << error;
      EXPECT_NE(error.find(aside), std::string::npos) << error;
    }
  }
}

}  // namespace velto::test
