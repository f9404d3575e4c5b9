#pragma once
#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/Json.h"
#include "model/Uuid.h"
#include "state/stores/JsonFile.h"
#include "state/tasks/SerialExecutor.h"

namespace velto {

// How a pane presents its items; stored as "list" or "icons".
enum class FileViewStyle { list, icons };

namespace PreferenceKey {
inline constexpr const char* hasSeenWelcome = "hasSeenWelcome";
inline constexpr const char* openLastConnectionOnLaunch = "openLastConnectionOnLaunch";
inline constexpr const char* doubleClickOpensExternal = "doubleClickOpensExternal";
inline constexpr const char* returnKeyRenames = "returnKeyRenames";
inline constexpr const char* synchronizedNavigation = "synchronizedNavigation";
inline constexpr const char* parallelTransfers = "parallelTransfers";
inline constexpr const char* runInBackground = "runInBackground";
inline constexpr const char* showMenuBarIcon = "showMenuBarIcon";
inline constexpr const char* showHiddenFiles = "showHiddenFiles";
inline constexpr const char* fileViewerStyle = "fileViewerStyle";
inline constexpr const char* alternatingRows = "alternatingRows";
inline constexpr const char* globalIgnoreRules = "ignoreRules.global";
// The update checker's own switch.
inline constexpr const char* automaticUpdateChecks = "automaticallyCheckForUpdates";
// "ignoreRules." followed by the connection's upper-case UUID.
std::string ignoreRules(const Uuid& connection);
}  // namespace PreferenceKey

// The user's preferences: one JSON object in "$XDG_CONFIG_HOME/VeltoFTP/
// preferences.json" that keeps each value's type (Boolean, integer, double,
// string), written whole and atomically after every change. The writing runs
// on a thread of the store's own (it waits for the disk); readers here see
// the new value at once. Main thread only.
// Readers take what is stored when they act; they keep no copy.
class Preferences : public QObject {
  Q_OBJECT
 public:
  using Value = std::variant<bool, int64_t, double, std::string>;

  explicit Preferences(std::filesystem::path file, QObject* parent = nullptr);

  // The process's store, in the user's config folder.
  static Preferences& standard();
  static std::filesystem::path defaultFile();

  // A stored value of another JSON kind (array, object, null) reads as absent
  // here and is kept in the file as it is.
  std::optional<Value> value(std::string_view key) const;

  void setBool(std::string_view key, bool value);
  void setInteger(std::string_view key, int64_t value);
  void setDouble(std::string_view key, double value);
  void setString(std::string_view key, std::string value);
  void set(std::string_view key, const Value& value);

  // A Boolean key: a stored Boolean as it is; a number is true when not
  // zero; the texts "true"/"yes"/"1" and "false"/"no"/"0" (any case) read as
  // such; anything else, or nothing, gives `fallback`.
  bool boolValue(std::string_view key, bool fallback = false) const;
  // A text key: the stored string, else the empty text.
  std::string stringValue(std::string_view key) const;

  // The readers of the keys, each with its default and rule.
  bool hasSeenWelcome() const { return boolValue(PreferenceKey::hasSeenWelcome); }
  bool openLastConnectionOnLaunch() const { return boolValue(PreferenceKey::openLastConnectionOnLaunch); }
  bool doubleClickOpensExternal() const { return boolValue(PreferenceKey::doubleClickOpensExternal); }
  bool returnKeyRenames() const { return boolValue(PreferenceKey::returnKeyRenames); }
  bool synchronizedNavigation() const { return boolValue(PreferenceKey::synchronizedNavigation); }
  bool runInBackground() const { return boolValue(PreferenceKey::runInBackground); }
  bool showMenuBarIcon() const { return boolValue(PreferenceKey::showMenuBarIcon); }
  bool showHiddenFiles() const { return boolValue(PreferenceKey::showHiddenFiles); }
  bool alternatingRows() const { return boolValue(PreferenceKey::alternatingRows, true); }
  // The stored whole number (also one written as 5.0), else 4, clamped to 2-8: the number of parallel
  // connections of a transfer or sync run.
  int parallelTransfers() const;
  // The stored integer unclamped, else 4 (what the settings stepper shows).
  int64_t storedParallelTransfers() const;
  // "icons" gives icons; anything else list.
  FileViewStyle fileViewerStyle() const;
  std::string globalIgnoreRules() const { return stringValue(PreferenceKey::globalIgnoreRules); }
  std::string ignoreRules(const Uuid& connection) const { return stringValue(PreferenceKey::ignoreRules(connection)); }
  // A stored Boolean, else true.
  bool automaticUpdateChecks() const;

  // The unreadable file this store moved aside when it was read while no
  // listener heard of it (JsonFile::setMovedAsideListener); given once.
  std::optional<JsonFile::KeptAside> takeUnheardKeptAside();

  // Returns once every change made so far is in the file (the store's
  // destructor waits for the same).
  void flush();

  void setFileViewerStyle(FileViewStyle style);
  void setGlobalIgnoreRules(std::string rules) { setString(PreferenceKey::globalIgnoreRules, std::move(rules)); }
  void setIgnoreRules(const Uuid& connection, std::string rules) {
    setString(PreferenceKey::ignoreRules(connection), std::move(rules));
  }

 signals:
  // After a write that changed the value (or its type) stored under `key`.
  void changed(const QString& key);

 private:
  void store(std::string_view key, Json value);
  void writeLater();

  // The values waiting for the writer; several changes before it runs are written once.
  struct Unwritten {
    std::mutex lock;
    std::optional<Json> values;
  };

  std::filesystem::path file_;
  Json values_;
  std::optional<JsonFile::KeptAside> unheardKeptAside_;
  std::shared_ptr<Unwritten> unwritten_ = std::make_shared<Unwritten>();
  // Last, so that it finishes its writes before the rest goes.
  tasks::SerialExecutor writer_;
};

}  // namespace velto
