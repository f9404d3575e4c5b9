// Server files edited in another application: a private copy, opened in its
// default application and watched; each save of it is uploaded back.
#include <fcntl.h>
#include <sys/stat.h>

#include <QMimeDatabase>
#include <QString>
#include <array>

#include "clients/TemporaryFolder.h"
#include "clients/UniqueFd.h"
#include "engines/transfer/ServerReplace.h"
#include "model/Errors.h"
#include "model/RemotePath.h"
#include "state/session/ConnectionSession.h"
#include "state/tasks/Timing.h"

namespace velto {

namespace {

// Types whose default application runs what the file says: programs,
// scripts (all of which derive from application/x-executable) and launchers.
constexpr std::array<const char*, 14> runnableTypes{
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-java-archive",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-appimage",
    "application/x-ms-shortcut",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
};

bool isRunnable(const QMimeType& type) {
  if (!type.isValid()) return false;
  for (const char* runnable : runnableTypes)
    if (type.inherits(QString::fromLatin1(runnable))) return true;
  return false;
}

// By the name alone: every type the name may stand for.
bool runnableByName(const std::string& name) {
  QMimeDatabase types;
  for (const QMimeType& type : types.mimeTypesForFileName(QString::fromStdString(name)))
    if (isRunnable(type)) return true;
  return false;
}

// By name and by contents, as the desktop may judge the copy.
bool runnableCopy(const std::filesystem::path& copy) {
  QMimeDatabase types;
  QString path = QString::fromStdString(copy.string());
  return isRunnable(types.mimeTypeForFile(path, QMimeDatabase::MatchDefault)) ||
         isRunnable(types.mimeTypeForFile(path, QMimeDatabase::MatchContent));
}

std::string refusal(const std::string& name) {
  return "“" + name + "” is a program, script or launcher, so it isn't opened from the server.";
}

// The copy is made 0600 before the download and kept so afterwards, so it is
// never executable, whatever the client does with the file's mode.
void downloadCopy(FileSystemClient& client, const std::string& path, const std::filesystem::path& copy,
                  std::stop_token stop) {
  {
    UniqueFd made(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made) throwErrno(copy);
  }
  client.download(path, copy, {}, stop);
  UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fchmod(fd.get(), 0600) != 0) throwErrno(copy);
}

}  // namespace

std::optional<std::chrono::nanoseconds> ConnectionSession::modificationDate(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
}

tasks::Async<void> ConnectionSession::openInExternalEditor(FileItem item, std::shared_ptr<FilePane> pane) {
  auto self = shared_from_this();
  if (runnableByName(item.name)) {
    pane->setError(refusal(item.name));
    co_return;
  }
  std::shared_ptr<FileSystemClient> client;
  std::exception_ptr failure;
  try {
    client = co_await connections_->transferClient(*pane);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    pane->setError(describeError(failure));
    co_return;
  }
  std::filesystem::path copy = temporaryFile(item.name);
  auto fetch = tasks::background(
      [client, path = item.path, copy](std::stop_token stop) { downloadCopy(*client, path, copy, stop); });
  try {
    co_await fetch;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    pane->setError(describeError(failure));
    co_return;
  }
  if (runnableCopy(copy)) {
    removeTemporary(copy);
    pane->setError(refusal(item.name));
    co_return;
  }
  // The date as downloaded, taken now: a save made before the watch first
  // runs is still a save.
  auto edit = std::make_shared<ExternalEdit>(ExternalEdit{copy, item.name, modificationDate(copy), nullptr});
  std::erase_if(externalEdits_, [](const auto& weak) { return weak.expired(); });
  externalEdits_.push_back(edit);
  if (opener_) opener_->open(copy);
  tasks::spawn([edit, weak = weak_from_this(), pane, path = item.path, client] {
    return watchExternalEdits(edit, weak, pane, path, client);
  });
}

std::vector<std::string> ConnectionSession::unsavedExternalEdits() const {
  std::vector<std::string> names;
  for (const auto& weak : externalEdits_) {
    auto edit = weak.lock();
    if (!edit) continue;
    std::optional<std::chrono::nanoseconds> current = modificationDate(edit->copy);
    const bool notTakenUp = current && current != edit->seen;
    const bool writing = edit->writeBack && (edit->writeBack->state().isActive() ||
                                             edit->writeBack->state().kind == TransferJob::State::Kind::failed);
    if (notTakenUp || writing) names.push_back(edit->name);
  }
  return names;
}

tasks::Async<void> ConnectionSession::watchExternalEdits(std::shared_ptr<ExternalEdit> edit,
                                                         std::weak_ptr<ConnectionSession> session,
                                                         std::shared_ptr<FilePane> pane, std::string path,
                                                         std::shared_ptr<FileSystemClient> client) {
  const std::filesystem::path copy = edit->copy;
  for (;;) {
    {
      auto self = session.lock();
      if (!self || self->remote_->client() != pane->client()) co_return;
    }
    std::stop_token stop = co_await tasks::currentStopToken();
    if (stop.stop_requested()) co_return;
    try {
      co_await tasks::sleepFor(tasks::timing().editorWatch);
    } catch (...) {
    }
    std::optional<std::chrono::nanoseconds> current = modificationDate(copy);
    // A vanished copy pauses the watch until it is written again.
    if (!current || current == edit->seen) continue;
    edit->seen = current;
    auto self = session.lock();
    if (!self) co_return;
    // A queued job, not a direct call: nobody waits on a save made in
    // another application (the rule is at EditorDocument::save).
    edit->writeBack = self->jobQueue_->enqueue(
        "Saving " + RemotePath::name(path), {{true, RemotePath::parent(path)}}, nullptr,
        [copy, path, client, pane](TransferJob&) -> tasks::Async<void> {
          auto upload = tasks::background(
              // A write-back keeps all the file is, as a save does.
              [copy, path, client](std::stop_token stop) { ServerReplace::upload(copy, path, *client, {}, stop); });
          co_await upload;
          co_await pane->reload();
        },
        {PlannedWrite{WriteFolder::of(*pane, RemotePath::parent(path)), {RemotePath::name(path)}}});
  }
}

}  // namespace velto
