/*
 * Loads the settings record from disk and works out the server addresses from it. Loading runs
 * from default_path through load_from to parse, and a failure at any step ends in a
 * default-constructed record. The addresses are not stored: api_base and web_app derive them at
 * each call, from the record's own fields first and the build's constants last.
 */
#include "core/config/agent_config.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "build_settings.hpp"
#include "core/config/config_file.hpp"

namespace quorvel {
namespace {

constexpr std::string_view log_target = "quorvel_agent::config";

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// The base that "apiUrl" was made from ("{base}/{function}"), or none when it has no path to drop: an address
// without "/", or one made only of a scheme and a host, whose last "/" belongs to the "//".
std::optional<std::string> base_of_function_address(std::string_view address) {
    // Trailing slashes go first, so that the last "/" found stands before the function name:
    // "host/v1/run/" gives "host/v1".
    auto trimmed = without_trailing_slashes(address);
    auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto base = trimmed.substr(0, slash);
    if (base.ends_with(":/")) return std::nullopt;
    return std::string(base);
}

// An absent environment compares unequal, and the match is exact: "Staging" does not count.
bool is_staging(const std::optional<std::string>& environment) { return environment == "staging"; }

}  // namespace

std::optional<std::filesystem::path> AgentConfig::default_path() {
    auto folder = paths::data_folder();
    if (!folder) return std::nullopt;
    return *folder / "config.json";
}

AgentConfig AgentConfig::load() {
    auto path = default_path();
    return path ? load_from(*path) : AgentConfig{};
}

AgentConfig AgentConfig::load_from(const std::filesystem::path& path) {
    auto content = files::read(path);
    if (!content) return {};
    auto config = parse(*content);
    if (!config) {
        log::warn(log_target, "config.json invalid, using defaults: {}", config.error().message);
        return {};
    }
    return std::move(*config);
}

Result<AgentConfig, json::RecordError> AgentConfig::parse(std::string_view text) {
    return json::read<AgentConfig>(config::without_byte_order_mark(text));
}

std::string AgentConfig::api_base() const {
    if (api_base_url) return std::string(without_trailing_slashes(*api_base_url));
    if (api_url)
        if (auto base = base_of_function_address(*api_url)) return *base;
    return std::string(is_staging(environment) ? build::staging_api_base : build::api_base);
}

std::string AgentConfig::web_app() const {
    if (web_app_url) return *web_app_url;
    // The resolved API base is searched too, so a staging server named only by its address still
    // gets the staging web application.
    bool staging = is_staging(environment) || api_base().find(build::staging_marker) != std::string::npos;
    return std::string(staging ? build::staging_web_app : build::web_app);
}

}  // namespace quorvel
