/*
 * Takes each report heading in two hops, first to the server's label and then to the page's
 * spelling of that label, and separately squeezes the white space of a text in one pass.
 */
#include "app/insertion/labels_route_blocks.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace quorvel::insertion::labels {

namespace {

// The server's label of a heading: the exact title first, else the first key equal to it once both are trimmed
// and lower-cased.
std::optional<std::string> label_in(const axenita::TitleMap& map, const std::string& title) {
    if (auto exact = map.find(title); exact != map.end()) return exact->second;
    auto wanted = text::to_lower(text::trim(title));
    for (const auto& [key, label] : map)
        if (text::to_lower(text::trim(key)) == wanted) return label;
    return std::nullopt;
}

}  // namespace

std::string collapse(std::string_view text) {
    std::string out;
    bool space = false;
    // The loop has no step of its own: decode moves offset past the character it read.
    for (std::size_t offset = 0; offset < text.size();) {
        auto c = text::decode(text, offset);
        if (text::is_white_space(c)) {
            // A space is only owed here and is paid before the next visible character, so " a  b "
            // gives "a b": the leading run finds out empty, the trailing one is never paid.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        text::append_utf8(out, c);
    }
    return out;
}

axenita::TitleMap page_labels_of(const axenita::Blocks& headings, const axenita::TitleMap& server_map,
                                 std::span<const std::string> page_labels) {
    axenita::TitleMap map;
    for (const auto& [title, body] : headings) {
        // Creates the entry before any match, so a heading without one stays in the map with an
        // empty label.
        auto& label = map[title];
        auto server_label = label_in(server_map, title);
        if (!server_label) continue;
        auto wanted = text::to_lower(*server_label);
        // Only letter case is forgiven here; a difference in white space between the two labels
        // prevents the match.
        auto page = std::find_if(page_labels.begin(), page_labels.end(),
                                 [&](const std::string& own) { return text::to_lower(own) == wanted; });
        if (page != page_labels.end()) label = *page;
    }
    return map;
}

}  // namespace quorvel::insertion::labels
