#include "core/ehr/axenita_blocks.hpp"

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "base/text.hpp"

namespace quorvel::axenita {

namespace {

constexpr std::string_view log_target = "quorvel_agent::axenita";
constexpr std::string_view separator = "\n\n";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> built_in_titles{{
    {"subjective", "Subjektiv"},
    {"objective", "Objektiv"},
    {"assessment", "Assessment"},
    {"plan", "Plan"},
    {"medicalAssistantNote", "MPA-Eintrag"},
    {"reportComment", "Berichtstext"},
}};

std::optional<std::string> built_in_title(std::string_view key) {
    for (auto [known, title] : built_in_titles)
        if (known == key) return std::string(title);
    return std::nullopt;
}

// A custom map that names the key decides alone, even with an empty title.
std::optional<std::string> title_for(std::string_view key, const std::map<std::string, std::string>& custom) {
    if (auto found = custom.find(std::string(key)); found != custom.end()) {
        auto title = text::trim(found->second);
        if (!title.empty()) return std::string(title);
    } else if (auto title = built_in_title(key)) {
        return title;
    }
    log::warn(log_target, "Axenita : section « {} » sans titre de consultation, ignorée", key);
    return std::nullopt;
}

template <class Same>
std::pair<std::string, std::string>* find_block(Blocks& list, std::string_view title, Same same) {
    for (auto& block : list)
        if (same(block.first, title)) return &block;
    return nullptr;
}

bool same_lower(std::string_view a, std::string_view b) { return text::to_lower(a) == text::to_lower(b); }

std::optional<std::string> trimmed_string(const json::Json& item, std::string_view key) {
    auto value = json::string_at(item, key);
    if (!value) return std::nullopt;
    return std::string(text::trim(*value));
}

std::optional<std::string> rule_of_map(const TitleMap& map, const std::string& heading) {
    if (map.empty()) return std::nullopt;
    auto found = map.find(heading);
    if (found == map.end()) {
        auto wanted = text::to_lower(text::trim(heading));
        found = std::find_if(map.begin(), map.end(),
                             [&](const auto& entry) { return text::to_lower(text::trim(entry.first)) == wanted; });
    }
    if (found == map.end() || !found->second) return std::nullopt;
    auto title = text::trim(*found->second);
    if (title.empty()) return std::nullopt;
    return std::string(title);
}

}  // namespace

std::string labelled(std::string_view title, std::string_view text) {
    return std::string(title) + " :\n" + std::string(text);
}

Blocks blocks(const json::Json& answer, const std::map<std::string, std::string>& custom_titles) {
    Blocks list;
    const auto* sections = json::array_at(answer, "sections");
    if (sections == nullptr) return list;
    for (const auto& item : *sections) {
        auto key = json::string_at(item, "key");
        auto text = trimmed_string(item, "text");
        if (!key || !text) continue;
        auto title = title_for(*key, custom_titles);
        if (!title || text->empty()) continue;
        if (auto* block = find_block(list, *title, text::equals_ignoring_ascii_case))
            block->second += std::string(separator) + *text;
        else
            list.emplace_back(std::move(*title), std::move(*text));
    }
    return list;
}

Blocks headings(const json::Json& answer) {
    Blocks list;
    const auto* items = json::array_at(answer, "headings");
    if (items == nullptr) return list;
    for (const auto& item : *items) {
        auto title = trimmed_string(item, "title");
        auto text = trimmed_string(item, "text");
        if (title && text && !title->empty() && !text->empty()) list.emplace_back(std::move(*title), std::move(*text));
    }
    return list;
}

std::optional<Blocks> place(const Blocks& headings, const TitleRule& rule) {
    Blocks list;
    std::vector<std::string> pending;
    for (const auto& [heading, text] : headings) {
        auto title = rule(heading);
        if (!title) {
            if (list.empty())
                pending.push_back(labelled(heading, text));
            else
                list.back().second += std::string(separator) + labelled(heading, text);
            continue;
        }
        pending.push_back(text);
        std::string block_text;
        for (const auto& piece : pending) block_text += (block_text.empty() ? "" : std::string(separator)) + piece;
        pending.clear();
        if (auto* block = find_block(list, *title, same_lower))
            block->second += std::string(separator) + block_text;
        else
            list.emplace_back(std::move(*title), std::move(block_text));
    }
    if (list.empty()) return std::nullopt;
    return list;
}

std::optional<Blocks> blocks_by_map(const Blocks& headings, const TitleMap& map) {
    return place(headings, [&](const std::string& heading) { return rule_of_map(map, heading); });
}

std::optional<Blocks> blocks_by_title(const Blocks& headings, const std::function<bool(const std::string&)>& accept) {
    return place(headings, [&](const std::string& heading) -> std::optional<std::string> {
        if (!accept(heading)) return std::nullopt;
        return heading;
    });
}

std::string missed_text(const Blocks& blocks, std::span<const std::string> missed) {
    std::string out;
    for (const auto& block : blocks) {
        bool was_missed = std::any_of(missed.begin(), missed.end(), [&](const std::string& one) {
            return text::equals_ignoring_ascii_case(one, block.first);
        });
        if (was_missed) out += (out.empty() ? "" : std::string(separator)) + labelled(block.first, block.second);
    }
    return out;
}

}  // namespace quorvel::axenita
