#pragma once
#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clients/FileSystemClient.h"
#include "engines/transfer/TransferEngine.h"
#include "model/ConnectionProfile.h"
#include "state/tasks/Task.h"

namespace velto {

class ConnectionSession;
class FilePane;

// The connections a tab's background work goes through beside its panes' own:
// the tab's second connection (the transfer connection, for a server that
// runs one operation at a time) and the extra ones of parallel transfers.
// Transfers, Copy Newer, deletes, diffs and external edits of this tab, and
// transfers of other tabs into or out of its panes, borrow them here. Owned
// by its ConnectionSession through a std::shared_ptr; main thread only.
class TransferConnections : public QObject, public std::enable_shared_from_this<TransferConnections> {
  Q_OBJECT

 public:
  TransferConnections(ConnectionProfile profile, std::string password);

  const std::shared_ptr<FileSystemClient>& transferClient() const { return transferClient_; }
  const std::vector<std::shared_ptr<FileSystemClient>>& extraClients() const { return extraClients_; }

  // The client on which background work for `pane` runs: the pane's own when
  // it is local or runs operations side by side, else the tab's second
  // connection, made on first use. Overlapping callers share one attempt; a
  // failed attempt keeps nothing and the next call tries again.
  tasks::Async<std::shared_ptr<FileSystemClient>> transferClient(const FilePane& pane);
  // A connected client made for parallel transfers; disconnected at close.
  void addExtraClient(std::shared_ptr<FileSystemClient> client);
  // This tab's clients for `pane`: its own client `count` times when it is
  // local or concurrent, else the transfer connection and up to count - 1
  // extra connections (opened one at a time until the first failure).
  tasks::Async<std::vector<std::shared_ptr<FileSystemClient>>> connectionPool(std::shared_ptr<FilePane> pane,
                                                                              int count);

  // The preference "parallelTransfers", kept within 2 to 8 (4 when unusable).
  static int parallelTransferCount();
  // Source and destination pools, each from the tab that owns that pane,
  // paired by position. A pane whose tab has closed serves nothing: the
  // build fails rather than falling back to another tab's connection.
  static tasks::Async<std::vector<TransferEngine::Endpoint>> transferEndpoints(std::shared_ptr<FilePane> from,
                                                                               std::shared_ptr<FilePane> to, int count);
  static std::vector<TransferEngine::Endpoint> pairEndpoints(
      const std::vector<std::shared_ptr<FileSystemClient>>& sources,
      const std::vector<std::shared_ptr<FileSystemClient>>& destinations);
  // The open tab that owns `pane`; fails when that tab has closed.
  static std::shared_ptr<ConnectionSession> openOwner(const FilePane& pane);

  // Opens nothing more and gives up a transfer connection still being opened.
  // Gives the connections to disconnect: the transfer connection, then the
  // extra ones.
  std::vector<std::shared_ptr<FileSystemClient>> close();

 signals:
  void transferClientChanged();
  void extraClientsChanged();

 private:
  void setTransferClient(std::shared_ptr<FileSystemClient> client);

  const ConnectionProfile profile_;
  const std::string password_;
  std::shared_ptr<FileSystemClient> transferClient_;
  std::vector<std::shared_ptr<FileSystemClient>> extraClients_;
  // The transfer connection being opened; every overlapping request awaits it.
  std::optional<tasks::Task<std::shared_ptr<FileSystemClient>>> connecting_;
  int connectingWaiters_ = 0;
  bool closed_ = false;
};

}  // namespace velto
