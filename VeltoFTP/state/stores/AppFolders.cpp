/*
 * Builds the application's paths from the XDG variables, falling back to folders under the home
 * directory. The environment is read again at each call, and nothing is created on disk here.
 */
#include "state/stores/AppFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velto::AppFolders {

namespace {

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  // An empty HOME counts as unset; the user database is asked next, and the root folder is the
  // last resort.
  if (value && *value) return value;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

// A relative value is invalid and ignored, as the XDG base-directory rules say.
std::filesystem::path xdg(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Testing the first character rejects the empty text too. XDG_DATA_HOME=/srv/d makes data()
  // /srv/d/VeltoFTP, while "d" gives the default.
  if (value && *value == '/') return value;
  return home() / fallback;
}

}  // namespace

std::filesystem::path data() { return xdg("XDG_DATA_HOME", ".local/share") / "VeltoFTP"; }

std::filesystem::path connectionsFile() { return data() / "connections.json"; }
std::filesystem::path comparisonsFolder() { return data() / "Comparisons"; }
std::filesystem::path transfersFolder() { return data() / "Transfers"; }
std::filesystem::path syncFolder() { return data() / "Sync"; }

std::filesystem::path config() { return xdg("XDG_CONFIG_HOME", ".config") / "VeltoFTP"; }

std::filesystem::path cache() { return xdg("XDG_CACHE_HOME", ".cache") / "VeltoFTP"; }

std::vector<std::filesystem::path> all() { return {data(), config(), cache()}; }

}  // namespace velto::AppFolders
