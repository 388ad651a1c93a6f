/*
 * Words the rejections of command arguments and decodes named rectangles, the argument type whose
 * length needs its own check.
 */
#include "app/wiring/command_args.hpp"

#include <fmt/format.h>

namespace quorvel::commands::args {

std::string invalid_text(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_text(std::string_view key, std::string_view command) {
    // Key "id" of command "open" gives "invalid args `id` for command `open`: command open missing
    // required key id".
    return invalid_text(key, command, fmt::format("command {} missing required key {}", command, key));
}

Result<RectangleMap, std::string> read_rectangles(const json::Json& value) {
    // Read as lists of free length first, so that a wrong count can be reported with its
    // rectangle's name.
    auto numbers = json::read<std::map<std::string, std::vector<double>>>(json::dump(value));
    if (!numbers) return fail(std::move(numbers).error().message);
    RectangleMap rectangles;
    for (const auto& [name, edges] : *numbers) {
        if (edges.size() != 4)
            return fail(fmt::format("invalid length {} for `{}`, expected 4 numbers (left, top, width, height)",
                                    edges.size(), name));
        rectangles[name] = {edges[0], edges[1], edges[2], edges[3]};
    }
    return rectangles;
}

}  // namespace quorvel::commands::args
