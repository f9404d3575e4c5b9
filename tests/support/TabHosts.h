#pragma once
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtEventLoop.h"
#include "SessionServers.h"
#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"
#include "state/tasks/Task.h"

namespace velto::test {

// A real server of the test scripts with its files on this disk.
struct TabHost {
  std::string label;
  ConnectionProfile profile;
  std::string password;
  std::filesystem::path root;
  std::string owner;
  bool chrooted;  // the server's "/" is `root`
  // The server's path of a folder on its disk.
  std::string serverPath(const std::filesystem::path& onDisk) const {
    if (!chrooted) return onDisk.string();
    return "/" + std::filesystem::relative(onDisk, root).string();
  }
  std::string serverPath(const ServerFolder& folder) const { return serverPath(folder.path()); }
};

inline TabHost sshdHost() {
  SftpServer s;
  return {"sshd", s.profile(), s.password, s.root, s.owner, false};
}

inline TabHost pureFtpdHost() {
  FtpServer s;
  return {"pure-ftpd", s.profile(s.port), s.password, s.root, s.owner, true};
}

inline std::vector<TabHost> sshdAndPureFtpd() { return {sshdHost(), pureFtpdHost()}; }

// A server pane at `path`, listed.
inline std::shared_ptr<FilePane> serverPane(const TabHost& host, const std::string& path) {
  auto pane = std::make_shared<FilePane>(connected(host.profile, host.password), true, host.label, path);
  auto task = tasks::spawn([pane] { return pane->reload(); });
  runUntilDone(task);
  return pane;
}

// A tab on `host` with its local pane in `local` and its server pane at
// `remotePath`, both listed.
inline std::shared_ptr<ConnectionSession> openSession(const TabHost& host, const std::string& local,
                                                      const std::string& remotePath) {
  auto profile = host.profile;
  profile.localFolder = local;
  auto session = ConnectionSession::create(profile, host.password, connected(profile, host.password), remotePath);
  // The first listings start on a later turn of the event loop, so "not loading" alone is already true before
  // they begin: wait until each pane has finished a listing.
  int listed = 0;
  std::vector<QMetaObject::Connection> watches;
  for (FilePane* pane : {&session->local(), &session->remote()})
    watches.push_back(QObject::connect(pane, &FilePane::isLoadingChanged, [pane, &listed] {
      if (!pane->isLoading()) ++listed;
    }));
  EXPECT_TRUE(runUntil([&] { return listed >= 2; }));
  for (const auto& watch : watches) QObject::disconnect(watch);
  return session;
}

inline const FileItem* itemNamed(const FilePane& pane, const std::string& name) {
  for (const auto& item : pane.items())
    if (item.name == name) return &item;
  return nullptr;
}

// The listed item of that name; a missing one ends the test with a failure naming it (never a crash).
inline const FileItem& listedItem(const FilePane& pane, const std::string& name) {
  if (const FileItem* item = itemNamed(pane, name)) return *item;
  throw std::runtime_error("“" + name + "” is not listed in " + pane.path());
}

// Runs an operation of the state layer to its end and gives its value.
template <typename Make>
auto await(Make make) {
  auto task = tasks::spawn(std::move(make));
  EXPECT_TRUE(runUntilDone(task));
  return task.result();
}

// The regular files under a folder whose name is `name` (scratch copies).
inline std::vector<std::filesystem::path> filesNamed(const std::filesystem::path& folder, const std::string& name) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().filename() == name && !it->is_directory()) found.push_back(it->path());
  return found;
}

}  // namespace velto::test
