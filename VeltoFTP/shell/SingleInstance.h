#pragma once
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>

class QLocalServer;

namespace velto {

// One running instance per settings folder. The instance holds an exclusive
// lock on "instance.lock" in the settings folder, so that two processes never
// write the same stores, and listens on a socket in the user's private runtime
// folder ($XDG_RUNTIME_DIR, else a private folder in ${TMPDIR:-/tmp}); a
// second launch asks it there to show its window and ends.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(std::filesystem::path settingsFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock and listens: true when this process is now the instance,
  // false when another one holds it. Throws FileError when the lock or the
  // socket cannot be made.
  bool claim();
  // From a second launch: asks the running instance to show its window and
  // waits for its answer (a few seconds at most): true once it answered. An
  // instance that is quitting takes no requests; when it has ended meanwhile,
  // this process claims the instance instead and the answer is false. Throws
  // FileError when there is no answer, or the socket or its peer is not the
  // user's own.
  bool raiseRunning();

  // The instance is quitting: no more requests are taken (the socket goes),
  // while the lock stays held.
  void stopListening();
  // The lock is released by the system only when the process has ended, so
  // no new instance starts while this one still has work on its threads.
  void keepLockUntilExit() { lock_ = -1; }

  const std::filesystem::path& socketPath() const { return socket_; }

 signals:
  // A second launch asked for the window.
  void raiseRequested();

 private:
  void answer();

  std::filesystem::path lockFile_;
  std::filesystem::path socket_;
  int lock_ = -1;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace velto
