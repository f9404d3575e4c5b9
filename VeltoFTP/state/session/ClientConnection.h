#pragma once
#include <memory>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"
#include "state/tasks/Task.h"

namespace velto {

// Connecting and disconnecting clients, both off the main thread: a client's connect and disconnect wait on the
// network.

// Opens one more connection of the profile, for a pool of parallel transfers. Nothing when the server refuses it
// (a login limit, say): the caller goes on with the connections it has. A cancellation goes on up.
tasks::Async<std::shared_ptr<FileSystemClient>> connectExtraClient(ConnectionProfile profile, std::string password);

// Disconnects the clients one after the other, in their order. Awaited by a task that still has a use for the
// outcome; a caller that has none spawns it as a task of its own.
tasks::Async<void> disconnectClients(std::vector<std::shared_ptr<FileSystemClient>> clients);

}  // namespace velto
