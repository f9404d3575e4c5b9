#include "state/session/TransferConnections.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "clients/factory/ClientFactory.h"
#include "model/Errors.h"
#include "model/VeltoError.h"
#include "state/session/ClientConnection.h"
#include "state/session/ConnectionSession.h"
#include "state/session/FilePane.h"
#include "state/stores/Preferences.h"

namespace velto {

TransferConnections::TransferConnections(ConnectionProfile profile, std::string password)
    : profile_(std::move(profile)), password_(std::move(password)) {}

std::vector<std::shared_ptr<FileSystemClient>> TransferConnections::close() {
  if (closed_) return {};
  closed_ = true;
  // A transfer connection still being opened is given up; should its connect
  // win the race, the attempt itself disconnects it (closed_ is set).
  if (connecting_) connecting_->cancel();
  std::vector<std::shared_ptr<FileSystemClient>> clients;
  if (transferClient_) clients.push_back(transferClient_);
  clients.insert(clients.end(), extraClients_.begin(), extraClients_.end());
  return clients;
}

void TransferConnections::setTransferClient(std::shared_ptr<FileSystemClient> client) {
  transferClient_ = std::move(client);
  emit transferClientChanged();
}

void TransferConnections::addExtraClient(std::shared_ptr<FileSystemClient> client) {
  extraClients_.push_back(std::move(client));
  emit extraClientsChanged();
}

tasks::Async<std::shared_ptr<FileSystemClient>> TransferConnections::transferClient(const FilePane& pane) {
  if (!pane.isRemote() || pane.client()->supportsConcurrentOperations()) co_return pane.client();
  if (transferClient_) co_return transferClient_;
  if (closed_) throw CancellationError();
  if (!connecting_) {
    connecting_ = tasks::spawn([weak = weak_from_this(), profile = profile_,
                                password = password_]() -> tasks::Async<std::shared_ptr<FileSystemClient>> {
      std::stop_token own = co_await tasks::currentStopToken();
      std::shared_ptr<FileSystemClient> client = ClientFactory::make(profile, password);
      std::exception_ptr failure;
      auto connect = tasks::background([client](std::stop_token stop) { client->connect(stop); });
      try {
        co_await connect;
      } catch (...) {
        failure = std::current_exception();
      }
      auto self = weak.lock();
      // Only this attempt: one given up on may have been followed by another.
      if (self && self->connecting_ && self->connecting_->stopSource().get_token() == own) self->connecting_.reset();
      // A failed attempt keeps nothing: the next request connects again.
      if (failure) std::rethrow_exception(failure);
      if (!self || self->closed_) {
        // The tab went away meanwhile: nobody would disconnect this one.
        auto disconnect = disconnectClients({client});
        co_await disconnect;
        throw CancellationError();
      }
      self->setTransferClient(client);
      co_return client;
    });
  }
  tasks::Task<std::shared_ptr<FileSystemClient>> attempt = *connecting_;
  // A waiter that is cancelled stops waiting at once; the attempt is given up
  // only when nobody waits for it any more.
  ++connectingWaiters_;
  std::shared_ptr<FileSystemClient> client;
  std::exception_ptr failure;
  try {
    client = co_await tasks::unlessCancelled(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  --connectingWaiters_;
  if (!failure) co_return client;
  if (connectingWaiters_ == 0 && connecting_ && connecting_->stopSource() == attempt.stopSource() &&
      !attempt.isDone()) {
    connecting_->cancel();
    connecting_.reset();
  }
  std::rethrow_exception(failure);
}

int TransferConnections::parallelTransferCount() { return Preferences::standard().parallelTransfers(); }

std::vector<TransferEngine::Endpoint> TransferConnections::pairEndpoints(
    const std::vector<std::shared_ptr<FileSystemClient>>& sources,
    const std::vector<std::shared_ptr<FileSystemClient>>& destinations) {
  std::vector<TransferEngine::Endpoint> endpoints;
  for (size_t i = 0; i < std::min(sources.size(), destinations.size()); ++i)
    endpoints.push_back(TransferEngine::Endpoint{sources[i], destinations[i]});
  return endpoints;
}

// A closed tab's connections are gone: using this tab's own instead would
// copy to or from the wrong server.
std::shared_ptr<ConnectionSession> TransferConnections::openOwner(const FilePane& pane) {
  auto owner = pane.owner();
  if (!owner || owner->isClosed())
    throw VeltoError::invalidConfiguration("The connection “" + pane.title() + "” has been closed.");
  return owner;
}

tasks::Async<std::vector<TransferEngine::Endpoint>> TransferConnections::transferEndpoints(
    std::shared_ptr<FilePane> from, std::shared_ptr<FilePane> to, int count) {
  auto sourceTab = openOwner(*from);
  auto sources = co_await sourceTab->connections().connectionPool(from, count);
  auto destinationTab = openOwner(*to);
  auto destinations = co_await destinationTab->connections().connectionPool(to, count);
  co_return pairEndpoints(sources, destinations);
}

tasks::Async<std::vector<std::shared_ptr<FileSystemClient>>> TransferConnections::connectionPool(
    std::shared_ptr<FilePane> pane, int count) {
  if (!pane->isRemote() || pane->client()->supportsConcurrentOperations())
    co_return std::vector<std::shared_ptr<FileSystemClient>>(static_cast<size_t>(count), pane->client());
  auto self = shared_from_this();
  std::shared_ptr<FileSystemClient> first = co_await transferClient(*pane);
  while (extraClients_.size() < static_cast<size_t>(count - 1)) {
    std::shared_ptr<FileSystemClient> extra = co_await connectExtraClient(profile_, password_);
    // Fewer connections this time; the next job or retry tries again.
    if (!extra) break;
    if (closed_) {
      // Nobody would disconnect it after close.
      auto disconnect = disconnectClients({extra});
      co_await disconnect;
      throw CancellationError();
    }
    addExtraClient(extra);
  }
  std::vector<std::shared_ptr<FileSystemClient>> pool{first};
  for (size_t i = 0; i < extraClients_.size() && pool.size() < static_cast<size_t>(count); ++i)
    pool.push_back(extraClients_[i]);
  co_return pool;
}

}  // namespace velto
