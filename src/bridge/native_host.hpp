#pragma once
// Registering quorvel-web-host with the Chromium-family browsers of this user: a browser starts a native-messaging
// host only when a manifest in its own "NativeMessagingHosts" folder names the program and allows the extension.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"

namespace quorvel::web_bridge::native_host {

namespace fs = std::filesystem;

// The browsers' folders under $XDG_CONFIG_HOME, in the order of registration and of the uninstall list; setup looks
// for the extension in the profiles of the same browsers.
extern const std::vector<std::string_view> browser_folders;

// The host program beside the agent's executable; none when the executable has no parent folder.
std::optional<fs::path> host_binary(const fs::path& agent_executable);

// The manifest's bytes: pretty-printed, "allowed_origins", "description", "name", "path", "type", one newline.
std::string host_manifest(const fs::path& host_program);

// Where a browser folder keeps the manifest of this host.
fs::path manifest_path(const fs::path& browser_folder);

enum class Write { written, unchanged };
// Leaves a file that already holds exactly these bytes alone, so that a second start rewrites nothing.
Result<Write, files::IoError> write_if_changed(const fs::path& path, std::string_view bytes);

// Writes the manifest into each browser folder that exists under `config_home`, and logs what it wrote. Skips
// silently when the host program cannot be named; warns when it is missing.
void register_at(const fs::path& config_home, const fs::path& agent_executable);
// register_at with $XDG_CONFIG_HOME (or ~/.config) and the running executable.
void register_host();

// Whether one of the profiles ("Default", "Profile N") of a browser's user-data folder holds the extension.
bool extension_installed(const fs::path& user_data, std::string_view extension_id);
// Whether a profile of one of the browsers that registration serves, under `config_home`, holds one of the
// extensions that the manifest allows: the published one from the store, the one loaded unpacked, or the one
// organisations install. A browser without the manifest could not link, so it is not asked.
bool installed_for_user(const fs::path& config_home);

// The store page of the published extension.
std::string chrome_store_page();

struct UninstallPlaces {
    fs::path config_home;
    fs::path login_item;   // The autostart entry.
    fs::path data_folder;  // The agent's own data, removed only on request.
    fs::path log_folder;
};
// Every file the agent wrote outside its own folders: each browser's manifest, whether there or not, the login
// item, and with `remove_data` the agent's data and log folders.
std::vector<fs::path> uninstall_paths(const UninstallPlaces& places, bool remove_data);

}  // namespace quorvel::web_bridge::native_host
