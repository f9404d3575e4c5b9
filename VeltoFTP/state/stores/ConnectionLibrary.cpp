/*
 * Keeps the list of connections in memory, writes it whole to one JSON file after each save or
 * removal, and sends passwords to the keyring through a single serial executor. Saving and
 * removing are coroutines that suspend while the keyring works, so the list may change in between.
 * A count of removals per id lets a resumed save notice that. Both announce the new list before
 * writing it, so a failed write leaves memory ahead of the disk.
 */
#include "state/stores/ConnectionLibrary.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "model/VeltoError.h"
#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"
#include "state/stores/Keyring.h"
#include "state/tasks/SerialExecutor.h"

namespace velto {

namespace {

// The keyring's one caller: its calls run in the order they were asked, so a
// later password never loses to an earlier one. Lives as long as the process.
tasks::SerialExecutor& keyringThread() {
  static tasks::SerialExecutor executor;
  return executor;
}

std::vector<ConnectionProfile> decodeProfiles(const Json& json) {
  if (!json.is_array()) throw DecodingError("connections.json is not a list");
  std::vector<ConnectionProfile> profiles;
  profiles.reserve(json.size());
  // One record that does not decode throws out of the whole list, so no partly read list can later
  // overwrite the file.
  for (const Json& record : json) profiles.push_back(ConnectionProfile::fromJson(record));
  return profiles;
}

std::string labelFor(const ConnectionProfile& profile) {
  return "VeltoFTP: " + (profile.displayName().empty() ? profile.id.text() : profile.displayName());
}

}  // namespace

ConnectionLibrary::ConnectionLibrary(std::filesystem::path file, QObject* parent)
    : QObject(parent), file_(std::move(file)) {
  std::optional<std::vector<ConnectionProfile>> loaded =
      JsonFile::load<std::vector<ConnectionProfile>>(file_, decodeProfiles);
  std::error_code ec;
  if (loaded) {
    setProfiles(std::move(*loaded));
  } else if (std::filesystem::exists(file_, ec)) {
    keepUnreadableFile_ = true;
  }
}

ConnectionLibrary::~ConnectionLibrary() = default;

std::filesystem::path ConnectionLibrary::fileURL() {
  std::error_code ec;
  std::filesystem::create_directories(AppFolders::data(), ec);
  return AppFolders::connectionsFile();
}

void ConnectionLibrary::setProfiles(std::vector<ConnectionProfile> profiles) {
  if (profiles == profiles_) return;
  profiles_ = std::move(profiles);
  emit profilesChanged();
}

tasks::Async<void> ConnectionLibrary::save(ConnectionProfile profile, std::optional<std::string> password) {
  if (password) {
    // The count is read before suspending. If it is 0 here and remove() runs during the wait, it
    // is 1 afterwards and the save ends without touching the list.
    const uint64_t removalsBefore = removals_[profile.id];
    co_await setPassword(std::move(*password), profile.id, labelFor(profile));
    // Deleted while its password was being stored: the deletion's keyring call
    // came after ours, so saving now would bring the connection back without it.
    if (removals_[profile.id] != removalsBefore) co_return;
  }
  // Looked up only after the wait, because an iterator taken earlier might not survive a change to
  // the list.
  auto found = std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id == profile.id; });
  if (found != profiles_.end()) {
    // Trust was given to one server: another protocol, host or port asks anew.
    if (found->protocolType != profile.protocolType || found->host != profile.host || found->port != profile.port) {
      profile.trustsInvalidCertificate = false;
      profile.trustedCertificate.reset();
      profile.trustedHostKey.reset();
    }
    *found = std::move(profile);
  } else {
    profiles_.push_back(std::move(profile));
  }
  emit profilesChanged();
  persist();
}

tasks::Async<void> ConnectionLibrary::remove(ConnectionProfile connection) {
  const Uuid id = connection.id;
  // Raised before this coroutine first suspends, so a save still waiting for the keyring finds the
  // new count when it resumes.
  ++removals_[id];
  std::erase_if(profiles_, [&](const auto& p) { return p.id == id; });
  emit profilesChanged();
  std::error_code ec;
  // A connection may have no stored comparison; the error code keeps that and any other failure
  // here from stopping the removal.
  std::filesystem::remove(comparisonFile(id), ec);
  // The file first: a slow keyring must not hold back the deletion on disk.
  std::exception_ptr failure;
  try {
    persist();
  } catch (const std::exception&) {
    // Held back rather than thrown, so that the password is still cleared when the file cannot be
    // written.
    failure = std::current_exception();
  }
  try {
    auto clearing = keyringThread().run([id](std::stop_token stop) { Keyring::clear(id, stop); });
    co_await clearing;
  } catch (const VeltoError&) {
    // The first failure wins: when both the file and the keyring fail, the caller hears of the
    // file.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void ConnectionLibrary::persist() {
  if (keepUnreadableFile_) {
    std::error_code ec;
    // A file that has vanished meanwhile needs no moving, so the write goes ahead. Otherwise a
    // failed move throws before anything is written, and the flag stays set for the next attempt.
    if (std::filesystem::exists(file_, ec) && !JsonFile::moveAside(file_))
      throw VeltoError::invalidConfiguration("The saved connections in “" + file_.string() +
                                             "” could not be read, and were not replaced.");
    // Cleared once the old file is out of the way, so later writes do not move the library's own
    // file aside.
    keepUnreadableFile_ = false;
  }
  Json list = Json::array();
  for (const ConnectionProfile& profile : profiles_) list.push_back(profile.toJson());
  JsonFile::write(file_, list);
}

tasks::Async<std::optional<std::string>> ConnectionLibrary::password(Uuid connection) {
  auto lookingUp =
      keyringThread().run([connection](std::stop_token stop) { return Keyring::lookup(connection, stop); });
  co_return co_await lookingUp;
}

tasks::Async<void> ConnectionLibrary::setPassword(std::string password, Uuid connection, std::string label) {
  if (label.empty()) label = "VeltoFTP: " + connection.text();
  // The closure refers to the parameters in this coroutine's frame, so it has to be awaited here
  // before the frame ends.
  auto storing = keyringThread().run([&](std::stop_token stop) { Keyring::store(connection, password, label, stop); });
  co_await storing;
}

bool ConnectionLibrary::keyringIdle() { return keyringThread().idle(); }

std::filesystem::path ConnectionLibrary::comparisonFile(const Uuid& connection) {
  return AppFolders::comparisonsFolder() / (connection.text() + ".json");
}

}  // namespace velto
