// The file actions of a connection tab: deleting, new folders, opening files.
#include <set>

#include "engines/transfer/BatchOperations.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/session/ConnectionSession.h"

namespace velto {

namespace {

// Spaces and tabs at both ends; line breaks stay.
std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  // Blank input ends here with an empty name, which promptNewFolder then drops.
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  // For " a b " begin is 1 and end is 3, so three characters are kept: "a b", with the inner
  // space.
  return text.substr(begin, end - begin + 1);
}

}  // namespace

// Returns at once: a spawned task asks the question, and only a "Delete" answer queues the job
// that removes the items. Without an alert presenter nothing can be confirmed, so nothing is
// deleted.
void ConnectionSession::deleteItems(std::vector<FileItem> items, FilePane& pane) {
  if (items.empty() || !alerts_) return;
  std::string subject = items.size() == 1 ? "“" + items.front().name + "”" : std::to_string(items.size()) + " items";
  Alert alert;
  alert.message = "Delete " + subject + "?";
  if (pane.isRemote()) {
    alert.informative =
        "This permanently removes them from the server, including everything inside folders. It can't be undone.";
    alert.style = Alert::Style::critical;
  } else {
    alert.informative = "They'll be moved to the Trash.";
    alert.style = Alert::Style::warning;
  }
  alert.buttons = {"Delete", "Cancel"};
  tasks::spawn([weak = weak_from_this(), alerts = alerts_, alert = std::move(alert), subject,
                pane = pane.shared_from_this(), items = std::move(items)]() -> tasks::Async<void> {
    int answer = co_await alerts->ask(alert);
    // The question may stay open longer than the tab lives, so the session is held weakly while
    // waiting and locked only once the answer is in.
    auto self = weak.lock();
    if (answer != AlertPresenter::firstButton || !self) co_return;
    std::vector<TransferJob::Touched> touched{{pane->isRemote(), pane->path()}};
    self->jobQueue_->enqueue("Deleting " + subject, std::move(touched), nullptr,
                             [weak, pane, items](TransferJob& job) -> tasks::Async<void> {
                               auto session = weak.lock();
                               // The job may start after the session has gone; it then ends as
                               // cancelled, before any item is touched.
                               if (!session) throw CancellationError();
                               std::shared_ptr<FileSystemClient> client =
                                   co_await session->connections_->transferClient(*pane);
                               // The session was needed only to get the client. Letting go of it
                               // here keeps a long deletion from holding the session alive.
                               session.reset();
                               for (size_t i = 0; i < items.size(); ++i) {
                                 job.setDetail(items[i].name);
                                 // Cancelling takes effect between items as well as inside one;
                                 // what is already deleted stays deleted. A failing item throws
                                 // out of the loop, so the items after it are not tried.
                                 co_await tasks::checkCancellation();
                                 auto remove = tasks::background([client, item = items[i]](std::stop_token stop) {
                                   throwIfCancelled(stop);
                                   BatchOperations::deleteItem(item, *client, stop);
                                 });
                                 co_await remove;
                                 // Counts finished items: after the third of four the fraction is
                                 // 0.75, and the last one brings it to 1.
                                 job.setFraction(static_cast<double>(i + 1) / static_cast<double>(items.size()));
                               }
                               co_await pane->reload();
                             });
  });
}

void ConnectionSession::promptNewFolder(FilePane& pane) {
  if (!alerts_) return;
  Alert alert;
  alert.message = "New Folder";
  alert.style = Alert::Style::warning;
  alert.buttons = {"Create", "Cancel"};
  tasks::spawn([weak = weak_from_this(), alerts = alerts_, alert = std::move(alert),
                pane = pane.shared_from_this()]() -> tasks::Async<void> {
    AlertPresenter::TextAnswer answer = co_await alerts->askForText(alert, "untitled folder");
    if (answer.button != AlertPresenter::firstButton) co_return;
    std::string name = trimmed(answer.text);
    // Not compared with the pane's items: a taken name is the server's to refuse.
    if (name.empty() || name.find('/') != std::string::npos) co_return;
    // Locked only after the answer, as in deleteItems; from here the strong reference keeps the
    // session for the whole creation.
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->createFolder(std::move(name), pane);
  });
}

tasks::Async<void> ConnectionSession::createFolder(std::string name, std::shared_ptr<FilePane> pane) {
  auto self = shared_from_this();
  std::string path = RemotePath::join(pane->path(), name);
  // Kept for later because a coroutine can't co_await inside a catch handler, and the reload has
  // to run after a failure too.
  std::exception_ptr failure;
  // The pane's own client, outside the job queue: a folder is made at once.
  auto make =
      tasks::background([client = pane->client(), path](std::stop_token stop) { client->createDirectory(path, stop); });
  try {
    co_await make;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await pane->reload();
  // After the reload, so that the message stays over the new listing.
  if (failure) pane->setError(describeError(failure));
}

// A local file is opened in place, so the other application edits the original; a server file goes
// through openInExternalEditor, which works on a private copy.
void ConnectionSession::openExternally(const FileItem& item, FilePane& pane) {
  if (!pane.isRemote()) {
    if (opener_) opener_->open(item.path);
    return;
  }
  tasks::spawn([self = shared_from_this(), item, pane = pane.shared_from_this()] {
    return self->openInExternalEditor(item, pane);
  });
}

// Turns bare paths into the FileItems a transfer needs by listing each parent folder once and
// picking out the dropped entries. A path its folder's listing doesn't contain is left out without
// a message.
tasks::Async<void> ConnectionSession::transferDroppedFiles(std::vector<std::string> paths,
                                                           std::shared_ptr<FilePane> to) {
  auto self = shared_from_this();
  std::set<std::string> dropped;
  std::set<std::string> folders;
  for (std::string path : paths) {
    // A folder's address may end in "/"; its listing entry does not.
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    // Relative paths are skipped, and so is the root, which has no parent folder to be listed in.
    if (path.empty() || path.front() != '/' || path == "/") continue;
    size_t slash = path.rfind('/');
    // "/a/b.txt" gives "/a"; for "/b.txt" the slash is at 0, where the substring would be empty,
    // so the root is named outright.
    folders.insert(slash == 0 ? std::string("/") : path.substr(0, slash));
    dropped.insert(path);
  }
  std::vector<FileItem> found;
  std::shared_ptr<FileSystemClient> client = local_->client();
  for (const std::string& folder : folders) {
    std::vector<FileItem> listing;
    auto list = tasks::background([client, folder](std::stop_token stop) { return client->list(folder, stop); });
    try {
      listing = co_await list;
    } catch (const CancellationError&) {
      // Has to come before the catch-all, which would otherwise take a cancellation for an
      // unreadable folder and go on to the next.
      throw;
    } catch (...) {
      continue;  // skipped without a message; the other folders still go
    }
    for (FileItem& item : listing)
      if (dropped.contains(item.path)) found.push_back(std::move(item));
  }
  transfers_->transfer(std::move(found), *local_, *to);
}

}  // namespace velto
