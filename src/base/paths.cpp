/*
 * Works out folder paths from environment variables, with defaults below the home folder. The XDG
 * lookups share xdg_folder, which asks for the home only when the variable gives no absolute path,
 * so a usable variable is enough even where no home is known.
 */
#include "base/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace quorvel::paths {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so callers go on to their fallback.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// An XDG base folder: the variable when it holds an absolute path, else the default below the home.
std::optional<fs::path> xdg_folder(const char* name, const char* below_home) {
    // A relative value is ignored: XDG_CONFIG_HOME=conf with the home /home/u gives
    // /home/u/.config.
    if (auto value = variable(name); value && fs::path(*value).is_absolute()) return fs::path(*value);
    auto base = home();
    if (!base) return std::nullopt;
    return *base / below_home;
}

}  // namespace

std::optional<fs::path> home() {
    if (auto value = variable("HOME")) return fs::path(*value);
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr && *user->pw_dir)
        return fs::path(user->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> data_folder() {
    auto folder = xdg_folder("XDG_CONFIG_HOME", ".config");
    if (!folder) return std::nullopt;
    return *folder / "QuorvelAgent";
}

std::optional<fs::path> log_folder() {
    auto folder = xdg_folder("XDG_STATE_HOME", ".local/state");
    if (!folder) return std::nullopt;
    return *folder / "QuorvelAgent";
}

std::optional<fs::path> config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> data_home() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

}  // namespace quorvel::paths
