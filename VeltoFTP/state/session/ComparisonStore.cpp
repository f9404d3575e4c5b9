/*
 * Keeps one JSON file per connection, named by its UUID. Saves pass through one serial executor,
 * while load and remove work on the calling thread and do not wait for queued saves.
 */
#include "state/session/ComparisonStore.h"

#include <system_error>

#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"
#include "state/tasks/SerialExecutor.h"

namespace velto::ComparisonStore {

namespace {

tasks::SerialExecutor& writer() {
  // Made at first use and shared by every connection, so one drain covers the saves of all tabs.
  static tasks::SerialExecutor executor;
  return executor;
}

}  // namespace

std::filesystem::path url(const Uuid& connection) {
  std::filesystem::path folder = AppFolders::comparisonsFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / (connection.text() + ".json");
}

std::optional<Saved> load(const Uuid& connection) {
  return JsonFile::load<Saved>(url(connection), [](const Json& json) {
    Saved saved;
    // Here at() throws when "hashes" is missing, while find lets "comparison" be absent.
    saved.hashes = HashCache::fromJson(json.at("hashes"));
    if (auto found = json.find("comparison"); found != json.end() && !found->is_null())
      saved.comparison = FolderComparison::fromJson(*found);
    return saved;
  });
}

Json encode(const std::optional<FolderComparison>& comparison, const HashCache::Map& hashes) {
  Json json = Json::object();
  if (comparison) json["comparison"] = comparison->toJson();
  json["hashes"] = HashCache::toJson(hashes);
  return json;
}

void save(std::optional<FolderComparison> comparison, std::shared_ptr<HashCache> cache, Uuid connection) {
  writer().submit([comparison = std::move(comparison), cache = std::move(cache), connection] {
    try {
      // The snapshot is taken when the queued job runs, so hashes added to the cache since save()
      // was called are written too; the comparison is the one handed over at the call.
      JsonFile::write(url(connection), encode(comparison, cache->snapshot()));
    } catch (const std::exception&) {
      // The previous file stays; the next save tries again.
    }
  });
}

void flush() { writer().drain(); }

void remove(const Uuid& connection) {
  std::error_code ignored;
  std::filesystem::remove(url(connection), ignored);
}

}  // namespace velto::ComparisonStore
