#pragma once
#include <filesystem>
#include <vector>

namespace velto::AppFolders {

// "$XDG_DATA_HOME/VeltoFTP" (default ~/.local/share/VeltoFTP): connections.json,
// Comparisons/, Transfers/, Sync/.
std::filesystem::path data();
// The application's files and folders inside data().
std::filesystem::path connectionsFile();    // "connections.json"
std::filesystem::path comparisonsFolder();  // "Comparisons"
std::filesystem::path transfersFolder();    // "Transfers"
std::filesystem::path syncFolder();         // "Sync"
// "$XDG_CONFIG_HOME/VeltoFTP" (default ~/.config/VeltoFTP): the preferences.
std::filesystem::path config();
// "$XDG_CACHE_HOME/VeltoFTP" (default ~/.cache/VeltoFTP): the scratch files.
std::filesystem::path cache();
// The three folders above, whose files only the application writes.
std::vector<std::filesystem::path> all();

}  // namespace velto::AppFolders
