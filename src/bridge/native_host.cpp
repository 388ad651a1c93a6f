/*
 * Builds one native-messaging manifest and places it in the folder of each listed browser that
 * exists. The entry point without arguments resolves the config folder and the running executable;
 * the next step checks that the host program is there, builds the manifest once and writes the
 * same bytes for each folder. The search for an installed extension and the uninstall list walk
 * the same browser table, so an entry added there reaches all three. Nothing is kept between
 * calls, and a failed write goes to the log, not to the caller.
 */
#include "bridge/native_host.hpp"

#include <unistd.h>

#include <system_error>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "build_settings.hpp"

namespace quorvel::web_bridge::native_host {
namespace {

constexpr std::string_view target = "quorvel_agent::native_host";

// Callers skip an empty id: it would put an origin without a host in the manifest, and the profile
// search would test the "Extensions" folder itself, which matches whatever extension is in it.
std::vector<std::string_view> extension_ids() {
    return {build::extension_id, build::store_extension_id, build::managed_extension_id};
}

// Returns nothing, so one browser folder that cannot be written does not keep register_at from the
// next. An unchanged file is not logged.
void write(const fs::path& path, std::string_view bytes) {
    auto written = write_if_changed(path, bytes);
    if (!written)
        log::warn(target, "extension link not registered in {}: {}", path.string(), written.error().message());
    else if (*written == Write::written)
        log::info(target, "extension link registered: {}", path.string());
}

std::optional<fs::path> running_executable() {
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

}  // namespace

const std::vector<std::string_view> browser_folders = {
    "google-chrome",
    "google-chrome-beta",
    "google-chrome-unstable",
    "google-chrome-canary",
    "chromium",
    "microsoft-edge",
    "microsoft-edge-beta",
    "microsoft-edge-dev",
    "microsoft-edge-canary",
    "BraveSoftware/Brave-Browser",
    "vivaldi",
    "opera",
};

// Works on the path's text alone: "/opt/q/agent" gives "/opt/q/quorvel-web-host", a bare "agent"
// gives none. register_at checks that the file exists.
std::optional<fs::path> host_binary(const fs::path& agent_executable) {
    if (!agent_executable.has_parent_path()) return std::nullopt;
    return agent_executable.parent_path() / "quorvel-web-host";
}

std::string host_manifest(const fs::path& host_program) {
    json::OrderedJson origins = json::OrderedJson::array();
    for (auto id : extension_ids())
        if (!id.empty()) origins.push_back("chrome-extension://" + std::string(id) + "/");
    // A path that is not UTF-8 cannot stand in JSON as it is; its invalid bytes become U+FFFD, and the browser
    // then finds no program rather than another one.
    json::OrderedJson manifest = {{"allowed_origins", std::move(origins)},
                                  {"description", "Quorvel Agent"},
                                  {"name", build::native_host_name},
                                  {"path", text::make_valid_utf8(host_program.string())},
                                  {"type", "stdio"}};
    // The members keep this order in the output, so equal input gives equal bytes, which
    // write_if_changed relies on.
    return manifest.dump(2, ' ', false, json::OrderedJson::error_handler_t::replace) + "\n";
}

fs::path manifest_path(const fs::path& browser_folder) {
    return browser_folder / "NativeMessagingHosts" / (std::string(build::native_host_name) + ".json");
}

Result<Write, files::IoError> write_if_changed(const fs::path& path, std::string_view bytes) {
    // A file that cannot be read counts as different and goes on to the write.
    if (auto current = files::read(path); current && *current == bytes) return Write::unchanged;
    TRY(files::write_atomic(path, bytes, 0644));  // The browser reads it, as any other user file.
    return Write::written;
}

void register_at(const fs::path& config_home, const fs::path& agent_executable) {
    auto host = host_binary(agent_executable);
    if (!host || config_home.empty()) return;
    std::error_code error;
    if (!fs::exists(*host, error)) {
        log::warn(target, "extension link not registered: {} is missing", host->string());
        return;
    }
    auto manifest = host_manifest(*host);
    // A browser without a folder is passed over, so none is created for it.
    for (auto folder : browser_folders)
        if (fs::is_directory(config_home / folder, error)) write(manifest_path(config_home / folder), manifest);
}

void register_host() {
    auto config_home = paths::config_home();
    auto executable = running_executable();
    if (config_home && executable) register_at(*config_home, *executable);
}

bool extension_installed(const fs::path& user_data, std::string_view extension_id) {
    // Stepping with an error code: a folder that changes while it is listed ends the search, it never throws.
    std::error_code error;
    for (fs::directory_iterator entry(user_data, error), end; !error && entry != end; entry.increment(error)) {
        auto name = text::make_valid_utf8(entry->path().filename().string());
        // "Default" and "Profile 2" pass; "Guest Profile" does not.
        if (name != "Default" && !name.starts_with("Profile ")) continue;
        // Separate from `error`, which ends the loop: a profile that cannot be examined is passed
        // over and the next is still tried.
        std::error_code unreadable;
        if (fs::is_directory(entry->path() / "Extensions" / std::string(extension_id), unreadable)) return true;
    }
    return false;
}

bool installed_for_user(const fs::path& config_home) {
    for (auto browser : browser_folders)
        for (auto id : extension_ids())
            if (!id.empty() && extension_installed(config_home / browser, id)) return true;
    return false;
}

std::string chrome_store_page() {
    return std::string(build::store_detail_prefix) + std::string(build::store_extension_id);
}

// Only lists, deletes nothing: 12 manifests and the login item make 13 paths, 15 with
// `remove_data`.
std::vector<fs::path> uninstall_paths(const UninstallPlaces& places, bool remove_data) {
    std::vector<fs::path> paths;
    for (auto folder : browser_folders) paths.push_back(manifest_path(places.config_home / folder));
    paths.push_back(places.login_item);
    if (remove_data) {
        paths.push_back(places.data_folder);
        paths.push_back(places.log_folder);
    }
    return paths;
}

}  // namespace quorvel::web_bridge::native_host
