/*
 * Holds the preferences in memory as one JSON object, loaded in the constructor, and answers the
 * readers from it with defaults for missing or mistyped values. The setters meet in store, which
 * drops a change that alters nothing, updates the object, asks for a write and then emits changed.
 * writeLater passes a full copy to the writer thread through the locked slot unwritten_, so
 * values_ itself stays with the calling thread.
 */
#include "state/stores/Preferences.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <memory>
#include <utility>

#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"

namespace velto {

std::string PreferenceKey::ignoreRules(const Uuid& connection) { return "ignoreRules." + connection.text(); }

Preferences::Preferences(std::filesystem::path file, QObject* parent)
    : QObject(parent), file_(std::move(file)), values_(Json::object()) {
  std::optional<JsonFile::KeptAside> keptAside;
  std::optional<Json> loaded = JsonFile::loadJson(file_, &keptAside);
  // Otherwise values_ stays the empty object from the initialiser, since lookups and inserts by
  // key need an object.
  if (loaded && loaded->is_object()) {
    values_ = std::move(*loaded);
  } else if (loaded) {
    // Valid JSON but not our form: keep it like any unreadable store.
    bool heard = false;
    if (auto keptAs = JsonFile::moveAside(file_, &heard)) keptAside = JsonFile::KeptAside{file_, *keptAs, heard};
  }
  // The process reads its preferences before anyone listens for files kept
  // aside: the first listener asks for it.
  if (keptAside && !keptAside->heard) unheardKeptAside_ = std::move(keptAside);
}

// A moved-from optional still holds a value, so the exchange is what makes a second call return
// nothing.
std::optional<JsonFile::KeptAside> Preferences::takeUnheardKeptAside() { return std::exchange(unheardKeptAside_, {}); }

Preferences& Preferences::standard() {
  static Preferences instance(defaultFile());
  return instance;
}

std::filesystem::path Preferences::defaultFile() { return AppFolders::config() / "preferences.json"; }

std::optional<Preferences::Value> Preferences::value(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  switch (it->type()) {
    case Json::value_t::boolean:
      return Value(it->get<bool>());
    case Json::value_t::number_integer:
      return Value(it->get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = it->get<uint64_t>();
      // 2^63 is one past INT64_MAX and comes back as a double, because the cast below would turn
      // it negative.
      if (u > static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<int64_t>(u));
    }
    case Json::value_t::number_float:
      return Value(it->get<double>());
    case Json::value_t::string:
      return Value(it->get<std::string>());
    default:
      return std::nullopt;
  }
}

void Preferences::setBool(std::string_view key, bool value) { store(key, Json(value)); }
void Preferences::setInteger(std::string_view key, int64_t value) { store(key, Json(value)); }
void Preferences::setDouble(std::string_view key, double value) { store(key, Json(value)); }
void Preferences::setString(std::string_view key, std::string value) { store(key, Json(std::move(value))); }

void Preferences::set(std::string_view key, const Value& value) {
  std::visit([&](const auto& v) { store(key, Json(v)); }, value);
}

void Preferences::store(std::string_view key, Json value) {
  auto it = values_.find(key);
  // Json equality treats 1 and 1.0 (and true and 1 never) alike; the type
  // counts as part of the value here.
  if (it != values_.end() && it->type() == value.type() && *it == value) return;
  // The object changes before writeLater copies it, and the signal comes last, so a slot that
  // reads the key gets the new value.
  values_[std::string(key)] = std::move(value);
  writeLater();
  emit changed(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

void Preferences::writeLater() {
  {
    std::lock_guard hold(unwritten_->lock);
    const bool queued = unwritten_->values.has_value();
    unwritten_->values = values_;
    // Three changes before the writer runs queue one job: the first fills the empty slot and
    // submits, the next two replace the copy and return here.
    if (queued) return;
  }
  writer_.submit([unwritten = unwritten_, file = file_] {
    Json values;
    {
      std::lock_guard hold(unwritten->lock);
      // Emptying the slot under the lock makes a later change queue a new job; the write happens
      // after the lock is released, so setters don't wait for the disk.
      values = std::move(*unwritten->values);
      unwritten->values.reset();
    }
    // SerialExecutor::loop calls jobs unguarded on its own thread, where an escaping exception
    // would end the process.
    try {
      JsonFile::write(file, values);
    } catch (const std::exception&) {
      // Write failures are ignored: the value holds for this run.
    }
  });
}

void Preferences::flush() {
  std::promise<void> done;
  std::future<void> written = done.get_future();
  // The queue runs in order, so this job comes after the writes already queued; waiting for it
  // also keeps `done` alive until it has run.
  writer_.submit([&done] { done.set_value(); });
  written.wait();
}

bool Preferences::boolValue(std::string_view key, bool fallback) const {
  std::optional<Value> stored = value(key);
  if (!stored) return fallback;
  if (auto* b = std::get_if<bool>(&*stored)) return *b;
  if (auto* i = std::get_if<int64_t>(&*stored)) return *i != 0;
  if (auto* d = std::get_if<double>(&*stored)) return *d != 0;
  std::string text = std::get<std::string>(*stored);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  if (text == "true" || text == "yes" || text == "1") return true;
  if (text == "false" || text == "no" || text == "0") return false;
  return fallback;
}

std::string Preferences::stringValue(std::string_view key) const {
  std::optional<Value> stored = value(key);
  if (stored)
    if (auto* s = std::get_if<std::string>(&*stored)) return *s;
  return {};
}

int64_t Preferences::storedParallelTransfers() const {
  std::optional<Value> stored = value(PreferenceKey::parallelTransfers);
  if (stored) {
    if (auto* i = std::get_if<int64_t>(&*stored)) return *i;
    // JSON does not tell 5 from 5.0: a number without a fraction is that
    // whole number.
    if (auto* d = std::get_if<double>(&*stored))
      if (std::isfinite(*d) && std::trunc(*d) == *d && std::abs(*d) < 9.0e15) return static_cast<int64_t>(*d);
  }
  // Text, a Boolean and a fraction such as 5.5 end here too.
  return 4;
}

int Preferences::parallelTransfers() const {
  // Clamping comes before narrowing: a stored 4294967299 gives 8, where casting first would give
  // 3. A stored 1 gives 2.
  return static_cast<int>(std::clamp<int64_t>(storedParallelTransfers(), 2, 8));
}

FileViewStyle Preferences::fileViewerStyle() const {
  return stringValue(PreferenceKey::fileViewerStyle) == "icons" ? FileViewStyle::icons : FileViewStyle::list;
}

void Preferences::setFileViewerStyle(FileViewStyle style) {
  setString(PreferenceKey::fileViewerStyle, style == FileViewStyle::icons ? "icons" : "list");
}

bool Preferences::automaticUpdateChecks() const {
  // Stricter than boolValue: a stored 0 or "no" is not a Boolean and reads as true here.
  std::optional<Value> stored = value(PreferenceKey::automaticUpdateChecks);
  if (stored)
    if (auto* b = std::get_if<bool>(&*stored)) return *b;
  return true;
}

}  // namespace velto
