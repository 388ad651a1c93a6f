#pragma once
// The last template list the server gave, kept on disk so that menus and the mode are there at start-up before
// the server answers, and without a network. Each server environment has its own file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/result.hpp"
#include "core/modes/report_template.hpp"

namespace quorvel {

namespace mode {
// "templates-cache.json" for production (no environment, "prod", or one without ASCII letters and digits),
// else "templates-cache-{letters and digits of the environment}.json": the name never leaves its folder.
std::string cache_file_name(std::optional<std::string_view> environment);
}  // namespace mode

struct TemplateCache {
    std::filesystem::path path;

    // The cache of the environment that config.json names (read afresh); none without a data folder.
    static std::optional<TemplateCache> default_location();

    // None when the file is missing, unreadable or not a whole template list.
    std::optional<TemplateList> load() const;
    // Replaces the file atomically (0600), creating its folder when missing.
    Result<void, files::IoError> save(const TemplateList& list) const;
};

}  // namespace quorvel
