/*
 * Cuts this process's connections to a local server by killing the server processes that hold
 * their other ends. The client ports come from ss, each is looked up again from the server's side,
 * and /proc tells the listening server from its sessions.
 */
#include "ServerSessions.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace velto::test {
namespace {

// Repeated pids collapse into one: "pid=812,fd=4 pid=812,fd=5" gives {812}. Text without a pid
// gives an empty set.
std::set<int> pidsIn(const std::string& ssOutput) {
  std::set<int> pids;
  static const std::regex pid("pid=([0-9]+)");
  for (std::sregex_iterator it(ssOutput.begin(), ssOutput.end(), pid), end; it != end; ++it)
    pids.insert(std::stoi((*it)[1]));
  return pids;
}

// "pid (name) state ppid ...": the name may hold spaces.
std::string statOf(int pid) {
  // For a process that has ended the open fails and the text stays empty, which callers notice by
  // the missing parenthesis.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  return text;
}

// Searches for the last parenthesis because the name may contain one too: "41 (a) b) S 7" gives 7.
// Returns 0 if the process is gone.
int parentOf(int pid) {
  auto stat = statOf(pid);
  auto close = stat.rfind(')');
  int parent = 0;
  if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent);
  return parent;
}

// A killed process still answers signal 0 until its parent reaps it, so the state letter, two
// characters after the parenthesis, is checked as well.
bool goneOrZombie(int pid) {
  if (::kill(pid, 0) != 0) return true;
  auto stat = statOf(pid);
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace

// Only standard output is collected and the exit status is dropped, so a failed command looks like
// one that found nothing.
std::string shellOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

std::set<int> ownConnectionPorts(int serverPort) {
  auto out = shellOutput("ss -tnpH state established '( dport = :" + std::to_string(serverPort) + " )'");
  static const std::regex line(R"(127\.0\.0\.1:([0-9]+)\s+127\.0\.0\.1:([0-9]+)\s+users:)");
  std::set<int> ports;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    // The socket's users may list the shell and ss too: they inherit it while they run.
    if (std::regex_search(text, m, line) && std::stoi(m[2]) == serverPort && pidsIn(text).count(::getpid()))
      ports.insert(std::stoi(m[1]));
  }
  return ports;
}

size_t killOwnServerSessions(int serverPort) {
  // Session processes inherit the listening socket too; the server itself is
  // the one listener whose parent is none of them.
  auto listeners = pidsIn(shellOutput("ss -tlnpH '( sport = :" + std::to_string(serverPort) + " )'"));
  // With listeners 100 and 140, where 140 is a child of 100, only 100 counts as the server and is
  // spared.
  std::set<int> servers;
  for (int pid : listeners)
    if (!listeners.count(parentOf(pid))) servers.insert(pid);
  std::set<int> sessions;
  // Seen from the server the ports swap places: our local port is now the destination.
  for (int local : ownConnectionPorts(serverPort))
    for (int pid : pidsIn(shellOutput("ss -tnpH state established '( sport = :" + std::to_string(serverPort) +
                                      " and dport = :" + std::to_string(local) + " )'")))
      if (!servers.count(pid) && pid != ::getpid()) sessions.insert(pid);
  size_t killed = 0;
  for (int pid : sessions)
    if (::kill(pid, SIGKILL) == 0) ++killed;
  // SIGKILL takes effect asynchronously, so wait up to about two seconds for each process before
  // returning.
  for (int pid : sessions)
    for (int i = 0; i < 200 && !goneOrZombie(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return killed;
}

}  // namespace velto::test
