#pragma once
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "clients/ftp/FTPClient.h"
#include "model/ConnectionProfile.h"

namespace velto::test {

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One of the real FTP servers the test scripts run, read from the environment.
struct FTPServer {
  std::string label;
  int port = 0;
  std::string user;
  std::string password;
  std::filesystem::path root;  // the user's folder on disk, "/" on the server
  std::filesystem::path log;   // every command the server received
  bool hasMLSD = false;
  // How the server's log writes commands (see `logged`).
  enum class Dialect { pureftpd, vsftpd, proftpd } dialect = Dialect::vsftpd;
  // Where the log stood when this server value was made: sessions are told apart by process id, and over a long
  // run of tests an earlier session may have had the same one.
  std::uintmax_t logFrom = sizeOf(log);

  static std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
  }

  static FTPServer mlsd() {
    return {"pure-ftpd",
            requirePort("VELTO_FTP_MLSD_PORT"),
            requireEnv("VELTO_FTP_USER"),
            requireEnv("VELTO_FTP_PASSWORD"),
            requireEnv("VELTO_FTP_MLSD_ROOT"),
            requireEnv("VELTO_FTP_MLSD_LOG"),
            true,
            Dialect::pureftpd};
  }
  static FTPServer list() {
    return {"vsftpd",
            requirePort("VELTO_FTP_LIST_PORT"),
            requireEnv("VELTO_VSFTP_USER"),
            requireEnv("VELTO_VSFTP_PASSWORD"),
            requireEnv("VELTO_FTP_LIST_ROOT"),
            requireEnv("VELTO_FTP_LIST_LOG"),
            false};
  }
  static FTPServer implicit() {
    return {"vsftpd-implicit",
            requirePort("VELTO_FTP_IMPLICIT_PORT"),
            requireEnv("VELTO_FTP_IMPLICIT_USER"),
            requireEnv("VELTO_FTP_IMPLICIT_PASSWORD"),
            requireEnv("VELTO_FTP_IMPLICIT_ROOT"),
            requireEnv("VELTO_FTP_IMPLICIT_LOG"),
            false};
  }
  static FTPServer proftpd() {
    return {"proftpd",
            requirePort("VELTO_PROFTPD_PORT"),
            requireEnv("VELTO_PROFTPD_USER"),
            requireEnv("VELTO_PROFTPD_PASSWORD"),
            requireEnv("VELTO_PROFTPD_ROOT"),
            requireEnv("VELTO_PROFTPD_LOG"),
            true,
            Dialect::proftpd};
  }

  bool isVsftpd() const { return dialect == Dialect::vsftpd; }
  // Whether each log line names its session (vsftpd "[pid 42]", proftpd "[42]").
  bool logsSessions() const { return dialect != Dialect::pureftpd; }
  static std::string sessionOf(const std::string& line) {
    size_t at = line.find("[pid ");
    if (at == std::string::npos && line.starts_with("[")) at = 0;
    return at == std::string::npos ? std::string() : line.substr(at, line.find(']', at) - at);
  }
  bool isCommandLine(const std::string& line) const {
    if (dialect == Dialect::vsftpd) return line.find("FTP command:") != std::string::npos;
    if (dialect == Dialect::proftpd) return line.starts_with("[");
    return line.find("ommand") != std::string::npos;
  }

  ConnectionProfile profile(ProtocolType type = ProtocolType::ftp) const {
    return ConnectionProfile(label, type, "127.0.0.1", port, user, false, "", "");
  }
  std::unique_ptr<FTPClient> client(ProtocolType type = ProtocolType::ftp) const {
    return std::make_unique<FTPClient>(profile(type), password);
  }

  // The command as this server's log writes it: pure-ftpd "Command [rest] [100]", vsftpd "REST 100",
  // proftpd REST "100".
  std::string logged(const std::string& verb, const std::string& argument) const {
    if (dialect == Dialect::proftpd) return "] " + verb + " \"" + argument + "\"";
    if (isVsftpd()) return "\"" + verb + (argument.empty() ? "" : " " + argument) + "\"";
    std::string lower = verb;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "Command [" + lower + "] [" + argument + "]";
  }

  // Whether the log holds the command, waiting a little for the log to be written.
  bool logHas(const std::string& verb, const std::string& argument) const {
    std::string wanted = logged(verb, argument);
    for (int i = 0; i < 100; ++i) {
      if (readText(log).find(wanted) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Whether the log holds `first` shortly before `second` (vsftpd: as the
  // command just before it in the same session), waiting a little for the log.
  bool logHasPair(const std::pair<std::string, std::string>& first,
                  const std::pair<std::string, std::string>& second) const {
    std::string a = logged(first.first, first.second), b = logged(second.first, second.second);
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto all = textLines(readText(log));
      for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].find(b) == std::string::npos) continue;
        // pure-ftpd's lines carry no session mark: look a few lines back; vsftpd's and proftpd's carry the pid.
        std::string pid = logsSessions() ? sessionOf(all[i]) : "";
        for (size_t k = i; k-- > 0 && i - k <= 40;) {
          if (logsSessions() && sessionOf(all[k]) != pid) continue;
          if (!isCommandLine(all[k])) continue;
          if (all[k].find(a) != std::string::npos) return true;
          // Only the session's command just before counts (pure-ftpd's sessions interleave unmarked).
          if (logsSessions()) break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // vsftpd and proftpd only: the commands ("VERB argument") of every session that sent a command holding `marker`.
  std::vector<std::string> sessionCommands(const std::string& marker) const {
    std::string text = readText(log);
    auto all = textLines(text.substr(std::min<std::uintmax_t>(logFrom, text.size())));
    std::set<std::string> sessions;
    for (const auto& line : all)
      if (isCommandLine(line) && line.find(marker) != std::string::npos) sessions.insert(sessionOf(line));
    std::vector<std::string> out;
    for (const auto& line : all) {
      if (!isCommandLine(line) || !sessions.count(sessionOf(line))) continue;
      if (dialect == Dialect::proftpd) {
        // [42] VERB "argument" 250
        size_t verb = line.find("] ") + 2, open = line.find(" \"", verb), close = line.rfind('"');
        if (open == std::string::npos || close <= open) continue;
        std::string argument = line.substr(open + 2, close - open - 2);
        out.push_back(line.substr(verb, open - verb) + (argument.empty() ? "" : " " + argument));
        continue;
      }
      size_t open = line.find(", \"");
      if (open != std::string::npos) out.push_back(line.substr(open + 3, line.size() - open - 4));
    }
    return out;
  }
};

// Test names of the rows mlsd, list, proftpd of the shared server tables.
inline constexpr const char* serverLabels[] = {"MLSD", "LIST", "ProFTPD"};

// A uniquely named folder in the server's data root, removed from disk at the end.
class ServerFolder {
 public:
  explicit ServerFolder(const FTPServer& server, const std::string& prefix = "ftp")
      : name_(uniqueName(prefix)), disk_(server.root / name_) {}
  ~ServerFolder() {
    std::error_code ec;
    std::filesystem::remove_all(disk_, ec);
  }
  ServerFolder(const ServerFolder&) = delete;
  ServerFolder& operator=(const ServerFolder&) = delete;
  // The folder's path on the server, or that of a name inside it.
  std::string path() const { return "/" + name_; }
  std::string path(const std::string& name) const { return "/" + name_ + "/" + name; }
  const std::filesystem::path& disk() const { return disk_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::filesystem::path disk_;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();

}  // namespace velto::test
