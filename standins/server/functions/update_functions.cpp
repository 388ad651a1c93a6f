/*
 * Lists a folder once and gives each regular file in it an open route, whose handler keeps the
 * path and not the bytes. A file added later has no route until the folder is installed again.
 */
#include "standins/server/functions/update_functions.hpp"

#include <fmt/format.h>

#include "base/files.hpp"

namespace quorvel::standin {

namespace {

std::string_view content_type_of(const std::filesystem::path& file) {
    return file.extension() == ".json" ? "application/json" : "application/octet-stream";
}

}  // namespace

void install_update_files(Server& server, const std::filesystem::path& folder) {
    std::error_code error;
    // A folder that cannot be opened gives an empty listing instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        auto file = entry.path();
        server.on(
            fmt::format("GET /agent/{}", file.filename().string()),
            [file](const Request&) {
                auto bytes = files::read(file);
                if (!bytes) return Reply::error(404, "fichier absent");
                return Reply::text(std::move(*bytes), 200, std::string(content_type_of(file)));
            },
            Access::open);
    }
}

}  // namespace quorvel::standin
