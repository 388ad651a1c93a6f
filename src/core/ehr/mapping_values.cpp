/*
 * Answers questions about the values meant for a mapping's targets: whether there is text to
 * write, how long it is and how it reads as one text. It also supplies the names shown to the
 * doctor, with a fallback where the mapping or target has none.
 */
#include "core/ehr/mapping_values.hpp"

#include "base/text.hpp"

namespace quorvel::ehr_mapping {

// Numbers, booleans, null and objects hold no text, whatever is inside them.
bool holds_text(const json::Json& value) {
    if (value.is_string()) return !text::trim(value.get_ref<const std::string&>()).empty();
    if (value.is_array())
        for (const auto& item : value)
            if (holds_text(item)) return true;
    return false;
}

bool has_text(const Values& values) {
    for (const auto& [key, value] : values)
        if (holds_text(value)) return true;
    return false;
}

std::size_t value_length(const Values& values, std::string_view key, const std::optional<json::Json>& row) {
    auto found = values.find(std::string(key));
    if (found == values.end()) return 0;
    const json::Json* value = &found->second;
    // If the row cannot be read as an unsigned number, a list is measured as a whole and counts 0.
    auto whole_row = row ? json::as_unsigned(*row) : std::nullopt;
    if (whole_row && value->is_array()) {
        auto index = std::max<std::uint64_t>(*whole_row, 1) - 1;
        if (index >= value->size()) return 0;
        value = &(*value)[index];
    }
    return value->is_string() ? text::scalar_length(value->get_ref<const std::string&>()) : 0;
}

std::string fill_text(const json::Json& value) {
    if (value.is_string()) return std::string(text::trim(value.get_ref<const std::string&>()));
    if (!value.is_array()) return {};
    std::string joined;
    for (const auto& item : value) {
        // Only direct items count: a nested list is skipped here, although holds_text looks inside
        // it.
        if (!item.is_string()) continue;
        auto piece = text::trim(item.get_ref<const std::string&>());
        if (piece.empty()) continue;
        if (!joined.empty()) joined += '\n';
        joined += piece;
    }
    return joined;
}

std::string software_name(const EhrMapping& mapping) {
    return mapping.name.empty() ? std::string("dossier patient") : mapping.name;
}

std::string purpose(std::span<const Target> targets, std::string_view key) {
    for (const auto& target : targets)
        if (target.key == key && !target.purpose.empty()) return target.purpose;
    return std::string(key);
}

}  // namespace quorvel::ehr_mapping
