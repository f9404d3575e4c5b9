#pragma once
#include <memory>
#include <string>

#include "clients/FileSystemClient.h"
#include "model/ConnectionProfile.h"
#include "state/tasks/Task.h"

namespace velto {

// Opens one more connection of the profile off the main thread, for a pool of parallel transfers. Nothing when
// the server refuses it (a login limit, say): the caller goes on with the connections it has. A cancellation
// goes on up.
tasks::Async<std::shared_ptr<FileSystemClient>> connectExtraClient(ConnectionProfile profile, std::string password);

}  // namespace velto
