/*
 * Runs the clients' connect and disconnect as background tasks and awaits them, each task holding
 * its client by shared pointer.
 */
#include "state/session/ClientConnection.h"

#include <exception>

#include "clients/factory/ClientFactory.h"
#include "model/Errors.h"

namespace velto {

tasks::Async<std::shared_ptr<FileSystemClient>> connectExtraClient(ConnectionProfile profile, std::string password) {
  std::shared_ptr<FileSystemClient> extra = ClientFactory::make(profile, password);
  auto connect = tasks::background([extra](std::stop_token stop) { extra->connect(stop); });
  try {
    co_await connect;
  } catch (...) {
    // Cancellation has to unwind the caller as well, so only other failures become the null
    // result.
    if (isCancellation(std::current_exception())) throw;
    co_return nullptr;
  }
  co_return extra;
}

tasks::Async<void> disconnectClients(std::vector<std::shared_ptr<FileSystemClient>> clients) {
  for (const auto& client : clients) {
    auto disconnect = tasks::background([client] { client->disconnect(); });
    co_await disconnect;
  }
}

}  // namespace velto
