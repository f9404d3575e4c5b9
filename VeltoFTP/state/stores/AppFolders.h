#pragma once
#include <filesystem>

namespace velto::AppFolders {

// "$XDG_DATA_HOME/VeltoFTP" (default ~/.local/share/VeltoFTP): connections.json,
// Comparisons/, Transfers/, Sync/.
std::filesystem::path data();
// "$XDG_CONFIG_HOME/VeltoFTP" (default ~/.config/VeltoFTP): the preferences.
std::filesystem::path config();

}  // namespace velto::AppFolders
