#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {

// A tiny plain FTP server on 127.0.0.1 that answers from a script, for the
// few cases no real server can be made to show: a server without TLS, exact
// replies and hostile listings. It serves one control connection at a time
// and records every command it receives.
class ScriptedFTPServer {
 public:
  ScriptedFTPServer();
  ~ScriptedFTPServer();
  ScriptedFTPServer(const ScriptedFTPServer&) = delete;
  ScriptedFTPServer& operator=(const ScriptedFTPServer&) = delete;

  int port() const { return port_; }

  // The reply line for a command verb (upper case, e.g. "PWD", "AUTH", "MKD").
  void reply(const std::string& verb, const std::string& line);
  // What a listing command ("MLSD", "LIST -a", "LIST") sends over the data connection.
  void listing(const std::string& command, const std::string& text);

  // After `idle` without a command the server sends `line` (e.g. "421 Timeout") and closes the
  // control connection, as servers do with idle clients.
  void closeWhenIdle(std::chrono::milliseconds idle, const std::string& line);

  // The first passive data connection is accepted and dropped at once, and `line` (e.g. "425 Can't
  // build data connection") follows the passive reply unasked, as a server says when it drops a
  // data connection: a client that takes it for the next command's answer is out of step.
  void dropFirstDataConnection(const std::string& line);

  std::vector<std::string> commands() const;
  int connections() const { return connections_.load(); }
  // How many control connections the server closed for idling.
  int idleCloses() const { return idleCloses_.load(); }

 private:
  void serve();
  void session(int fd);
  std::string replyFor(const std::string& verb, const std::string& fallback) const;

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> idleCloses_{0};
  std::chrono::milliseconds idleLimit_{0};
  std::string idleLine_;
  std::string dropLine_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::string> listings_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

}  // namespace velto::test
