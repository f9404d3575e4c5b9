/*
 * Keeps one process per settings folder by means of a file lock and a local socket. The lock
 * decides who the instance is; the socket only carries a one-line request to it and a one-line
 * reply back. A later launch alternates between connecting and claiming, so it either reaches the
 * running instance or takes its place once the lock is free.
 */
#include "shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>

#include "model/Errors.h"

namespace velto {

namespace {

// Both messages end in a newline because each side waits for a whole line and compares it with the
// newline included.
constexpr char request[] = "show\n";
constexpr char reply[] = "ok\n";

// A folder only this user can enter: a link, another user's folder or one
// that others can enter is refused.
bool isPrivateFolder(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a link, so a link fails the directory test. The mask covers the group
  // and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::filesystem::path runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && isPrivateFolder(runtime)) return runtime;
  const char* tmp = std::getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp, so user 1000 gets /tmp/VeltoFTP-runtime-1000.
  std::filesystem::path folder =
      std::filesystem::path(tmp && tmp[0] == '/' ? tmp : "/tmp") / ("VeltoFTP-runtime-" + std::to_string(::geteuid()));
  // A folder from an earlier run is accepted here, and the check that follows covers it as well as
  // a new one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw FileError(errno, folder);
  if (!isPrivateFolder(folder))
    throw FileError(EPERM, folder, "The folder for VeltoFTP's socket is not a private folder of this user.");
  return folder;
}

// The uid of the process at the other end of a connected local socket.
bool peerIsThisUser(qintptr descriptor) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path settingsFolder, QObject* parent)
    : QObject(parent), lockFile_(settingsFolder / "instance.lock") {
  // One socket per settings folder, so that separate settings (a test's own
  // HOME) make separate instances.
  QByteArray key = QCryptographicHash::hash(QByteArray::fromStdString(settingsFolder.lexically_normal().string()),
                                            QCryptographicHash::Sha256)
                       .toHex()
                       .left(16);
  // Sixteen hex digits keep the name short, as the system limits the length of a socket path.
  // Finding the folder can throw, and so can this constructor.
  socket_ = runtimeFolder() / ("VeltoFTP-" + key.toStdString() + ".socket");
}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
  // Closing the descriptor releases the lock. After keepLockUntilExit the field is -1, so the
  // descriptor stays open until the process ends.
  if (lock_ >= 0) ::close(lock_);
}

bool SingleInstance::claim() {
  std::error_code error;
  std::filesystem::create_directories(lockFile_.parent_path(), error);
  if (error) throw FileError(error.value(), lockFile_.parent_path());
  // Close-on-exec matters for the lock: a program started from here would otherwise inherit the
  // descriptor and could hold the lock after this process ended.
  int fd = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw FileError(errno, lockFile_);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return false;
    throw FileError(code, lockFile_);
  }
  lock_ = fd;

  // Holding the lock, any socket left there is a crashed instance's.
  QString path = QString::fromStdString(socket_.string());
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path))
    throw FileError(EADDRINUSE, socket_,
                    "VeltoFTP could not listen on " + socket_.string() + ": " + server_->errorString().toStdString());
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::answer);
  return true;
}

void SingleInstance::stopListening() {
  if (server_) server_->close();
}

void SingleInstance::answer() {
  while (QLocalSocket* connection = server_->nextPendingConnection()) {
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    if (!peerIsThisUser(connection->socketDescriptor())) {
      connection->abort();
      continue;
    }
    connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
      // A request may arrive in pieces; an incomplete line is left in the buffer until more data
      // comes.
      if (!connection->canReadLine()) return;
      if (connection->readLine(64) != request) {
        connection->abort();
        return;
      }
      emit raiseRequested();
      connection->write(reply);
      connection->flush();
      connection->disconnectFromServer();
    });
  }
}

bool SingleInstance::raiseRunning() {
  // The running instance may still be starting: it takes the lock before it listens.
  QDeadlineTimer deadline(5000);
  QLocalSocket socket;
  QString path = QString::fromStdString(socket_.string());
  while (true) {
    struct stat st {};
    if (::lstat(socket_.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        throw FileError(EPERM, socket_, "The socket of the running VeltoFTP is not this user's own.");
      socket.connectToServer(path);
      if (socket.waitForConnected(1000)) break;
    }
    // Reached when there is no socket or the connection failed. Success means the other instance
    // has released its lock, and this process now listens in its place.
    if (claim()) return false;
    if (deadline.hasExpired()) throw FileError(ETIMEDOUT, socket_, "The running VeltoFTP does not answer.");
    QThread::msleep(100);
  }
  if (!peerIsThisUser(socket.socketDescriptor()))
    throw FileError(EPERM, socket_, "The socket of the running VeltoFTP is not this user's own.");
  socket.write(request);
  socket.waitForBytesWritten(1000);
  // The wait for the reply shares the deadline with the connecting: 3 seconds spent above leave 2
  // here.
  while (!socket.canReadLine()) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
      throw FileError(ETIMEDOUT, socket_, "The running VeltoFTP does not answer.");
  }
  if (socket.readLine(64) != reply) throw FileError(EPROTO, socket_, "The running VeltoFTP gave no answer.");
  return true;
}

}  // namespace velto
