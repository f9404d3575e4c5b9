#pragma once
#include <cstddef>
#include <set>
#include <string>

namespace velto::test {

// stdout of a shell command.
std::string shellOutput(const std::string& command);

// The local ports of this process's established connections to a port on 127.0.0.1.
std::set<int> ownConnectionPorts(int serverPort);

// Kills the server processes that serve this process's connections to
// `serverPort` (control and data connections alike), never the listening
// server itself, and waits until they are gone. Returns how many it killed.
size_t killOwnServerSessions(int serverPort);

}  // namespace velto::test
