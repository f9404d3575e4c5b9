#include "state/session/ComparisonStore.h"

#include <system_error>

#include "state/stores/AppFolders.h"
#include "state/stores/JsonFile.h"

namespace velto::ComparisonStore {

std::filesystem::path url(const Uuid& connection) {
  std::filesystem::path folder = AppFolders::comparisonsFolder();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder / (connection.text() + ".json");
}

std::optional<Saved> load(const Uuid& connection) {
  return JsonFile::load<Saved>(url(connection), [](const Json& json) {
    Saved saved;
    saved.hashes = HashCache::fromJson(json.at("hashes"));
    if (auto found = json.find("comparison"); found != json.end() && !found->is_null())
      saved.comparison = FolderComparison::fromJson(*found);
    return saved;
  });
}

}  // namespace velto::ComparisonStore
