/*
 * Connects the SFTP tests to sshd servers whose data and processes are on this machine. Server
 * details come from environment variables, and test folders are made directly on disk, then handed
 * to the server's account. To cut connections from the server's side, the code matches this
 * process's socket inodes against the kernel's TCP table, then asks ss which processes hold the
 * other ends. The same scan lets a test wait until its client has let go of a connection.
 */
#include "SFTPTestSupport.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"

namespace velto::test {

SFTPServers SFTPServers::fromEnvironment() {
  SFTPServers s;
  s.host = requireEnv("VELTO_HOST");
  s.port = requirePort("VELTO_SFTP_PORT");
  s.otherKeysPort = requirePort("VELTO_SFTP_PORT2");
  s.user = requireEnv("VELTO_SFTP_USER");
  s.password = requireEnv("VELTO_SFTP_PASSWORD");
  s.root = requireEnv("VELTO_SFTP_ROOT");
  s.ed25519PubFile = requireEnv("VELTO_SFTP_HOSTKEY_PUB");
  s.rsaPubFile = requireEnv("VELTO_SFTP_HOSTKEY_RSA_PUB");
  s.otherEd25519PubFile = requireEnv("VELTO_SFTP2_HOSTKEY_PUB");
  s.log = requireEnv("VELTO_SFTP_LOG");
  return s;
}

ConnectionProfile SFTPServers::profile(int p, std::optional<std::string> trustedKey, std::string path) const {
  ConnectionProfile profile("sftp test", ProtocolType::sftp, host, p, user, false, std::move(path), "");
  profile.trustedHostKey = std::move(trustedKey);
  return profile;
}

ConnectionProfile SFTPServers::trustedProfile(std::string path) const {
  return profile(port, keyTextOf(ed25519PubFile), std::move(path));
}

std::string keyTextOf(const std::string& pubFile) {
  std::ifstream in(pubFile);
  std::string algorithm, blob;
  in >> algorithm >> blob;
  // A file that can't be opened also ends here, since both strings stay empty. A third field is
  // never read: "ssh-ed25519 AAAA laptop" gives "ssh-ed25519 AAAA".
  if (blob.empty()) throw std::runtime_error("no key in " + pubFile);
  return algorithm + " " + blob;
}

std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

void giveToServerUser(const std::string& path) {
  const std::string user = requireEnv("VELTO_SFTP_USER");
  passwd* pw = ::getpwnam(user.c_str());
  if (!pw) throw std::runtime_error("no system user " + user);
  // lchown changes a symbolic link itself, not the file it points to.
  if (::lchown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown " + path);
}

RemoteFolder::RemoteFolder(const SFTPServers& servers, const std::string& label)
    : path_(servers.root + "/" + uniqueName(label)) {
  std::filesystem::create_directory(path_);
  giveToServerUser(path_);
}

RemoteFolder::~RemoteFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

std::set<std::string> socketInodes(const std::string& fdFolder) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(fdFolder, ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // Socket links read "socket:[12345]": 8 characters of prefix and the closing bracket come off,
    // so 14 - 9 leaves the 5 digits. A descriptor closed during the scan gives an empty target and
    // is skipped.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

}  // namespace

namespace {

// The local ports of this process's TCP connections to `port`.
std::set<unsigned> ownConnectionsTo(int port) {
  auto mine = socketInodes("/proc/self/fd");
  std::set<unsigned> localPorts;
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (!mine.count(inode)) continue;
    // Ports are hexadecimal, as in "0100007F:0016", where 0x16 is 22. The state column is not
    // checked, so a connection counts for as long as this process holds its socket.
    if (std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16) != static_cast<unsigned>(port)) continue;
    localPorts.insert(static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
  }
  return localPorts;
}

}  // namespace

bool waitUntilNoConnectionTo(int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ownConnectionsTo(port).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int killOwnSessions(int port) {
  auto localPorts = ownConnectionsTo(port);
  std::set<int> pids;
  for (unsigned local : localPorts) {
    // Seen from the server, the ports swap: its source port is `port` and its destination is the
    // client's local port. That selects the server's end and leaves out this process's own.
    std::string out = commandOutput("ss -Htnp state established '( sport = :" + std::to_string(port) +
                                    " and dport = :" + std::to_string(local) + " )'");
    std::regex pidPattern("pid=([0-9]+)");
    for (std::sregex_iterator it(out.begin(), out.end(), pidPattern), end; it != end; ++it)
      pids.insert(std::stoi((*it)[1]));
  }
  for (int pid : pids) ::kill(pid, SIGKILL);
  // Each pid gets at most 200 tries of 10 ms, about 2 seconds; signal 0 only tests whether the
  // process exists.
  for (int pid : pids)
    for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i) {
      // A killed child lingers as a zombie until sshd reaps it.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      std::getline(stat, text);
      // The command name sits in parentheses and may itself contain spaces or brackets, so the
      // last ')' is the one to look for. In "812 (sshd) Z 1" the state letter is two characters
      // after it.
      auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  return static_cast<int>(pids.size());
}

}  // namespace velto::test
