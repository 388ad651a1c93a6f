#include "core/modes/template_cache.hpp"

#include "base/paths.hpp"
#include "core/config/agent_config.hpp"

namespace quorvel {

namespace mode {

std::string cache_file_name(std::optional<std::string_view> environment) {
    std::string kept;
    for (char c : environment.value_or(""))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kept += c;
    if (kept.empty() || kept == "prod") return "templates-cache.json";
    return "templates-cache-" + kept + ".json";
}

}  // namespace mode

std::optional<TemplateCache> TemplateCache::default_location() {
    auto config_path = AgentConfig::default_path();
    auto config = config_path ? AgentConfig::load_from(*config_path) : AgentConfig{};
    auto folder = paths::data_folder();
    if (!folder) return std::nullopt;
    return TemplateCache{*folder / mode::cache_file_name(config.environment)};
}

std::optional<TemplateList> TemplateCache::load() const {
    auto content = files::read(path);
    if (!content) return std::nullopt;
    // The record reader takes a list in array form too, but the agent writes an object: anything else is no
    // cache of its own, and an empty list read from it would pass for the account's.
    auto start = content->find_first_not_of(" \t\r\n");
    if (start == std::string::npos || (*content)[start] != '{') return std::nullopt;
    auto list = json::read<TemplateList>(*content);
    if (!list) return std::nullopt;
    return std::move(*list);
}

Result<void, files::IoError> TemplateCache::save(const TemplateList& list) const {
    return files::write_atomic(path, json::write(list), files::private_file);
}

}  // namespace quorvel
