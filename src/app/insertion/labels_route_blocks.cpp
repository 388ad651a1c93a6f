#include "app/insertion/labels_route_blocks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace quorvel::insertion::labels {

namespace {

std::optional<std::string> trimmed_text(const json::Json& item, std::string_view key) {
    auto value = json::string_at(item, key);
    if (!value) return std::nullopt;
    auto trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The server's label of a heading: the exact title first, else the first key equal to it once both are trimmed
// and lower-cased.
std::optional<std::string> label_in(const LabelMap& map, const std::string& title) {
    if (auto exact = map.find(title); exact != map.end()) return exact->second;
    auto wanted = text::to_lower(text::trim(title));
    for (const auto& [key, label] : map)
        if (text::to_lower(text::trim(key)) == wanted) return label;
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const auto& piece : pieces) text += (text.empty() ? "" : "\n\n") + piece;
    return text;
}

}  // namespace

std::string collapse(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t offset = 0; offset < text.size();) {
        auto c = text::decode(text, offset);
        if (text::is_white_space(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        text::append_utf8(out, c);
    }
    return out;
}

Blocks headings(const json::Json& reply) {
    Blocks found;
    const auto* list = json::array_at(reply, "headings");
    if (!list || !list->is_array()) return found;
    for (const auto& item : *list) {
        auto title = trimmed_text(item, "title");
        auto body = trimmed_text(item, "text");
        if (title && body) found.emplace_back(std::move(*title), std::move(*body));
    }
    return found;
}

std::optional<Blocks> blocks_by_map(const Blocks& headings, const LabelMap& map) {
    Blocks blocks;
    std::vector<std::string> held;
    for (const auto& [title, body] : headings) {
        auto label = label_in(map, title);
        if (!label) {
            auto piece = fmt::format("{} :\n{}", title, body);
            if (blocks.empty())
                held.push_back(std::move(piece));
            else
                blocks.back().second += "\n\n" + piece;
            continue;
        }
        auto name = std::string(text::trim(*label));
        held.push_back(body);
        auto gathered = joined(std::exchange(held, {}));
        auto same = std::find_if(blocks.begin(), blocks.end(), [&](const auto& block) {
            return text::to_lower(block.first) == text::to_lower(name);
        });
        if (same != blocks.end())
            same->second += "\n\n" + gathered;
        else
            blocks.emplace_back(std::move(name), std::move(gathered));
    }
    if (blocks.empty()) return std::nullopt;
    return blocks;
}

LabelMap page_labels_of(const Blocks& headings, const LabelMap& server_map, std::span<const std::string> page_labels) {
    LabelMap map;
    for (const auto& [title, body] : headings) {
        auto& label = map[title];
        auto server_label = label_in(server_map, title);
        if (!server_label) continue;
        auto wanted = text::to_lower(*server_label);
        auto page = std::find_if(page_labels.begin(), page_labels.end(),
                                 [&](const std::string& own) { return text::to_lower(own) == wanted; });
        if (page != page_labels.end()) label = *page;
    }
    return map;
}

std::string missed_text(const Blocks& blocks, std::span<const std::string> missed) {
    std::vector<std::string> pieces;
    for (const auto& block : blocks) {
        const auto& label = block.first;
        if (std::any_of(missed.begin(), missed.end(),
                        [&](const std::string& one) { return text::equals_ignoring_ascii_case(one, label); }))
            pieces.push_back(fmt::format("{} :\n{}", label, block.second));
    }
    return joined(pieces);
}

}  // namespace quorvel::insertion::labels
