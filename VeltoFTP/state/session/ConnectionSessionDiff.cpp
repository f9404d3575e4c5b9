// The text diff of a connection tab: the requests and their loading.
#include "clients/TemporaryFolder.h"
#include "engines/diff/TextDiff.h"
#include "engines/transfer/TransferEngine.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/session/ConnectionSession.h"
#include "state/session/DiffRequest.h"
#include "state/session/ScratchIo.h"

namespace velto {

void ConnectionSession::setDiffRequest(std::optional<DiffRequest> request) {
  diffRequest_ = std::move(request);
  emit diffRequestChanged();
}

void ConnectionSession::openDiff(const FileItem& item, const FilePane& pane) {
  const std::optional<FolderComparison>& compared = comparison_->result();
  if (!compared) return;
  const std::string& localRoot = compared->localRoot();
  const std::string& remoteRoot = compared->remoteRoot();
  auto relative = RemotePath::relative(item.path, pane.isRemote() ? remoteRoot : localRoot);
  if (!relative) return;
  setDiffRequest(DiffRequest{Uuid(), local_, RemotePath::resolve(localRoot, *relative), "This computer", remote_,
                             RemotePath::resolve(remoteRoot, *relative), profile_.displayName()});
}

void ConnectionSession::diffConflict(const FileItem& item, const TransferConflict& conflict) {
  setDiffRequest(DiffRequest{Uuid(), conflict.destination, RemotePath::resolve(conflict.target, item.name),
                             "Current: " + item.name, conflict.source, item.path, "Incoming: " + item.name});
}

tasks::Async<std::vector<DiffRow>> ConnectionSession::loadDiff(DiffRequest request) {
  auto self = shared_from_this();
  // Both sides at once; each is a child task, so cancelling the caller
  // cancels both.
  auto startLeft =
      tasks::spawnChild([pane = request.left, path = request.leftPath] { return loadDiffSide(pane, path); });
  tasks::Task<std::string> left = co_await startLeft;
  auto startRight =
      tasks::spawnChild([pane = request.right, path = request.rightPath] { return loadDiffSide(pane, path); });
  tasks::Task<std::string> right = co_await startRight;

  std::string leftText;
  std::exception_ptr leftFailure;
  try {
    leftText = co_await left;
  } catch (...) {
    leftFailure = std::current_exception();
  }
  if (leftFailure) {
    // The left side's error is the one shown; the right side stops first.
    right.cancel();
    try {
      co_await right;
    } catch (...) {
    }
    std::rethrow_exception(leftFailure);
  }
  std::string rightText = co_await right;
  auto compute = tasks::background([leftText = std::move(leftText), rightText = std::move(rightText)] {
    return TextDiff::rows(leftText, rightText);
  });
  co_return co_await compute;
}

tasks::Async<std::string> ConnectionSession::loadDiffSide(std::shared_ptr<FilePane> pane, std::string path) {
  // A pane of another tab (a conflict while sending to it) is read through
  // that tab's connections, and not at all once it has closed.
  std::shared_ptr<ConnectionSession> owner = TransferConnections::openOwner(*pane);
  std::shared_ptr<FileSystemClient> client = co_await owner->connections().transferClient(*pane);
  auto fetch = tasks::background([client, path](std::stop_token stop) {
    std::optional<FileItem> item = TransferEngine::listing(path, *client, stop);
    throwIfCancelled(stop);
    if (!item) throw VeltoError::notFound(path);
    // Checked against the listed size, before anything is fetched.
    if (item->size > TextDiff::maxBytes)
      throw VeltoError::invalidConfiguration(item->name + " is too large to compare as text.");
    std::string data;
    {
      ScratchFile scratch(item->name);
      scratch.fill(path, [&] {
        client->download(path, scratch.path(), {}, stop);
        data = ScratchIo::read(scratch.path());
      });
    }
    std::optional<std::string> text = TextDiff::decode(data);
    if (!text)
      throw VeltoError::invalidConfiguration(item->name +
                                             " looks like a binary file, so it can't be compared as text.");
    return std::move(*text);
  });
  co_return co_await fetch;
}

}  // namespace velto
