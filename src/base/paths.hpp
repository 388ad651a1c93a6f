#pragma once
// Where the agent's files live. Folders are created 0700 by their writers; nothing here touches the disk.
#include <filesystem>
#include <optional>

namespace quorvel::paths {

namespace fs = std::filesystem;

// $HOME when set and not empty, else the user database's home; none when neither gives one.
std::optional<fs::path> home();
// Settings, session, caches and kept recordings: $XDG_CONFIG_HOME/QuorvelAgent (default ~/.config).
std::optional<fs::path> data_folder();
// Logs and the insertion log: $XDG_STATE_HOME/QuorvelAgent (default ~/.local/state).
std::optional<fs::path> log_folder();

// The desktop's own folders, where other programs look: $XDG_CONFIG_HOME (autostart entries, default
// applications) and $XDG_DATA_HOME (desktop entries).
std::optional<fs::path> config_home();
std::optional<fs::path> data_home();

}  // namespace quorvel::paths
