// A transfer run that checks each file before copying it (Copy Newer does)
// is told the source and the destination as they are right before the copy,
// each asked for alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "RemoteSyncSupport.h"
#include "TestSupport.h"
#include "clients/LocalFileSystem.h"
#include "clients/factory/ClientFactory.h"
#include "engines/transfer/TransferEngine.h"

using namespace velto;
using namespace velto::test;
namespace fs = std::filesystem;

namespace {

struct Server {
  const char* label;
  std::function<std::shared_ptr<FileSystemClient>()> connect;
  const char* root;
  Owner owner;
  bool chrooted;  // the server's "/" is its data root
};

const Server servers[] = {
    {"sshd", [] { return SFTPServer::fromEnvironment().connectedClient(); }, "VELTO_SFTP_ROOT", sftpOwner, false},
    {"pure-ftpd",
     [] {
       ConnectionProfile profile("copy checks", ProtocolType::ftp, requireEnv("VELTO_HOST"),
                                 requirePort("VELTO_FTP_MLSD_PORT"), requireEnv("VELTO_FTP_USER"), false, "", "");
       auto client = ClientFactory::make(profile, requireEnv("VELTO_FTP_PASSWORD"));
       client->connect();
       return std::shared_ptr<FileSystemClient>(std::move(client));
     },
     "VELTO_FTP_MLSD_ROOT", ftpOwner, true},
};

// What the checks were told, by file name.
struct Told {
  std::mutex mutex;
  std::map<std::string, std::pair<std::optional<int64_t>, std::optional<int64_t>>> sizes;  // source, destination
};

// A file changed while the run copied another one is seen as it is when its
// own turn comes: one connection, two files; the first check changes the
// second file's destination (a user's save), and the second check is told the
// new size, where a listing taken for the first would still show the old.
TEST(CopyChecks, AFileChangedDuringTheRunIsSeenAsItIsNow) {
  for (const Server& server : servers) {
    for (bool upload : {true, false}) {
      SCOPED_TRACE(std::string(server.label) + (upload ? ", upload" : ", download"));
      ServerFolder serverDir(requireEnv(server.root), "copy-during", server.owner);
      ScratchDir localDir("copy-during-local");
      const std::string remoteFolder = server.chrooted ? "/" + serverDir.name() : serverDir.path();
      const fs::path senderDisk = upload ? localDir.path() : fs::path(serverDir.path());
      const fs::path receiverDisk = upload ? fs::path(serverDir.path()) : localDir.path();
      std::vector<TransferStep> steps;
      for (const char* name : {"a.txt", "b.txt"}) {
        putFile(senderDisk / name, "the sender's copy", 600, upload ? nullptr : server.owner);
        putFile(receiverDisk / name, "older", 1200, upload ? server.owner : nullptr);
        const std::string local = (localDir / name).string(), remote = remoteFolder + "/" + name;
        steps.push_back(TransferStep{upload ? local : remote, upload ? remote : local, false, 0, std::nullopt});
      }
      auto remoteClient = std::make_shared<ObservedClient>(server.connect());
      auto local = std::make_shared<LocalFileSystem>(localDir.str());
      std::map<std::string, std::optional<int64_t>> destinationSizes;
      TransferEngine::RunOptions options;
      options.mayCopy = [&](int64_t, const TransferStep& step, const std::optional<FileItem>&,
                            const std::optional<FileItem>& destination) {
        auto name = fs::path(step.source).filename().string();
        destinationSizes[name] = destination ? std::optional(destination->size) : std::nullopt;
        // The user saves b.txt at the receiving end while a.txt is on its way.
        if (name == "a.txt")
          putFile(receiverDisk / "b.txt", "saved meanwhile, longer", 60, upload ? server.owner : nullptr);
        return name == "a.txt" || destination->size == 5;
      };
      TransferTracker tracker{TransferCheckpoint(steps)};
      std::vector<TransferEngine::Endpoint> endpoints{upload ? TransferEngine::Endpoint{local, remoteClient}
                                                             : TransferEngine::Endpoint{remoteClient, local}};
      TransferEngine::run(tracker, endpoints, {}, options);
      EXPECT_EQ(destinationSizes["b.txt"], std::optional<int64_t>(23)) << "b.txt is seen as saved";
      EXPECT_EQ(readFile(receiverDisk / "b.txt"), "saved meanwhile, longer");
      EXPECT_EQ(readFile(receiverDisk / "a.txt"), "the sender's copy");
    }
  }
}

}  // namespace

// No folder is listed for the checks, however many files it holds, so a
// file changed while the run copied others is seen as it is.
TEST(CopyChecks, EachCheckAsksForItsOwnTwoFilesAlone) {
  constexpr int files = 40;
  for (const Server& server : servers) {
    for (bool upload : {true, false}) {
      SCOPED_TRACE(std::string(server.label) + (upload ? ", upload" : ", download"));
      ServerFolder serverDir(requireEnv(server.root), "copy-checks", server.owner);
      ScratchDir localDir("copy-checks-local");
      const std::string remoteFolder = server.chrooted ? "/" + serverDir.name() : serverDir.path();
      // Every file on both sides, the sender's copy longer, and some more
      // entries in the folders.
      std::vector<TransferStep> steps;
      for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        putFile((upload ? localDir.path() : fs::path(serverDir.path())) / name, "the sender's copy", 600,
                upload ? nullptr : server.owner);
        putFile((upload ? fs::path(serverDir.path()) : localDir.path()) / name, "older", 1200,
                upload ? server.owner : nullptr);
        const std::string local = (localDir / name).string(), remote = remoteFolder + "/" + name;
        steps.push_back(TransferStep{upload ? local : remote, upload ? remote : local, false, 0, std::nullopt});
      }
      for (int i = 0; i < 20; ++i) {
        putFile(localDir / ("other" + std::to_string(i)), "x", 0);
        putFile(fs::path(serverDir.path()) / ("other" + std::to_string(i)), "x", 0, server.owner);
      }
      // Two connections, so two workers ask at once.
      std::vector<std::shared_ptr<ObservedClient>> remotes{std::make_shared<ObservedClient>(server.connect()),
                                                           std::make_shared<ObservedClient>(server.connect())};
      auto local = std::make_shared<LocalFileSystem>(localDir.str());
      Told told;
      TransferEngine::RunOptions options;
      options.mayCopy = [&](int64_t, const TransferStep& step, const std::optional<FileItem>& source,
                            const std::optional<FileItem>& destination) {
        std::lock_guard lock(told.mutex);
        told.sizes[fs::path(step.source).filename().string()] = {
            source ? std::optional(source->size) : std::nullopt,
            destination ? std::optional(destination->size) : std::nullopt};
        return true;
      };
      TransferTracker tracker{TransferCheckpoint(steps)};
      std::vector<TransferEngine::Endpoint> endpoints;
      for (const auto& remote : remotes)
        endpoints.push_back(upload ? TransferEngine::Endpoint{local, remote} : TransferEngine::Endpoint{remote, local});
      TransferEngine::run(tracker, endpoints, {}, options);

      EXPECT_EQ(remotes[0]->lists + remotes[1]->lists, 0) << "no listing of the server folder";
      // Each check saw the sender's copy and the older destination.
      std::map<std::string, std::pair<std::optional<int64_t>, std::optional<int64_t>>> expected;
      for (int i = 0; i < files; ++i) expected["f" + std::to_string(i) + ".txt"] = {17, 5};
      EXPECT_EQ(told.sizes, expected);
      for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_EQ(readFile((upload ? fs::path(serverDir.path()) : localDir.path()) / name), "the sender's copy")
            << name;
      }
    }
  }
}