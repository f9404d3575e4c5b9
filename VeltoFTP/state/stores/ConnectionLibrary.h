#pragma once
#include <QObject>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ConnectionProfile.h"
#include "model/Uuid.h"
#include "state/tasks/Task.h"

namespace velto {

// The user's saved connections: the ordered list of profiles, mirrored whole
// into "connections.json" after every change, and each connection's password
// in the desktop keyring (never in a file). Main thread only; the keyring is
// reached off the main thread, one call at a time in the order asked.
class ConnectionLibrary : public QObject {
  Q_OBJECT
 public:
  // Reads `file` (default: connections.json in the data folder). A file that
  // does not decode is moved aside under a dated name, and the library starts
  // empty; should it stay in place, the library refuses to write over it.
  explicit ConnectionLibrary(std::filesystem::path file = fileURL(), QObject* parent = nullptr);
  ~ConnectionLibrary() override;

  // "connections.json" in the data folder, which is created when missing.
  static std::filesystem::path fileURL();

  const std::vector<ConnectionProfile>& profiles() const { return profiles_; }
  const std::filesystem::path& file() const { return file_; }
  // Stores the list as a whole; notifies only when it differs. Writes nothing.
  void setProfiles(std::vector<ConnectionProfile> profiles);

  // Replaces the first profile with the same id in place, or appends it, and
  // writes the file. A replacement with another protocol, host or port loses
  // its trusted certificate and host key. A given password (the empty text too) replaces the
  // connection's keyring item first; when the keyring refuses it, this throws
  // its VeltoError and nothing is changed. No password leaves the item as it is.
  // A connection deleted while its password was being stored stays deleted.
  // Throws FileError when the file cannot be written (the list holds the change).
  tasks::Async<void> save(ConnectionProfile profile, std::optional<std::string> password);

  // Removes every profile with the connection's id, its stored comparison and
  // its keyring item, and writes the file. The connection's transfer journal,
  // ignore rules and sync profiles stay. The file is written before the
  // keyring is asked; when the keyring cannot be reached the rest is done all
  // the same and the VeltoError is thrown afterwards.
  tasks::Async<void> remove(ConnectionProfile connection);

  // Writes `profiles` to the file atomically. Throws FileError, or VeltoError
  // when an unreadable file could not be moved aside and would be lost.
  void persist();

  // The connection's stored password: nothing when none is stored, the bytes
  // as UTF-8 with U+FFFD for invalid sequences. Throws VeltoError when the
  // keyring cannot be reached.
  static tasks::Async<std::optional<std::string>> password(Uuid connection);
  // Replaces the connection's keyring item. Throws VeltoError.
  static tasks::Async<void> setPassword(std::string password, Uuid connection, std::string label = {});
  // No keyring call runs or waits. A call waiting on an unanswered unlock
  // prompt never ends by itself: a quit does not wait for it (any thread).
  static bool keyringIdle();

  // The file of the connection's stored comparison.
  static std::filesystem::path comparisonFile(const Uuid& connection);

 signals:
  void profilesChanged();

 private:
  std::filesystem::path file_;
  std::vector<ConnectionProfile> profiles_;
  // An unreadable file that could not be moved aside: never written over.
  bool keepUnreadableFile_ = false;
  // Deletions by id, so that a save waiting for the keyring sees one made meanwhile.
  std::unordered_map<Uuid, uint64_t> removals_;
};

}  // namespace velto
