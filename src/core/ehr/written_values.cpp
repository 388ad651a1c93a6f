/*
 * Works out which values a round of fills really wrote, and folds such a record into an earlier
 * one. written_values matches fills to values by key and, inside a list, by the row that
 * row_number reads; merge_written lays new values over old ones, list items included. Nothing is
 * kept between calls.
 */
#include "core/ehr/written_values.hpp"

#include <algorithm>
#include <charconv>
#include <set>

namespace quorvel::ehr_mapping {

namespace {

std::optional<std::uint64_t> digits_of(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "12a" is refused, and so is a number beyond 64 bits. row_number then falls back to 1.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

}  // namespace

std::uint64_t row_number(const std::optional<json::Json>& maybe_row) {
    if (!maybe_row) return 1;
    const auto& row = *maybe_row;
    if (auto whole = json::as_unsigned(row)) return *whole;
    if (row.is_string()) return digits_of(row.get_ref<const std::string&>()).value_or(1);
    return 1;
}

Values written_values(std::span<const web_bridge::TargetFill> results, const Values& values) {
    Values written;
    for (const auto& [key, value] : values) {
        std::set<std::uint64_t> rows;
        bool any = false;
        for (const auto& fill : results)
            if (fill.key == key && fill.ok) {
                any = true;
                rows.insert(row_number(fill));
            }
        if (!any) continue;
        // A single value is kept whole, whichever row its fill reported.
        if (!value.is_array()) {
            written[key] = value;
            continue;
        }
        auto kept = json::Json::array();
        // Rows count from 1, items from 0: rows 1 and 3 of a, b, c keep a and c. Row 0 or a row
        // past the end matches nothing.
        for (std::size_t i = 0; i < value.size(); ++i)
            if (rows.contains(i + 1)) kept.push_back(value[i]);
        // An empty list is left out, because merge_written would let it replace an older value
        // that is not a list.
        if (!kept.empty()) written[key] = std::move(kept);
    }
    return written;
}

Values merge_written(Values old_values, const Values& new_values) {
    for (const auto& [key, value] : new_values) {
        auto found = old_values.find(key);
        if (found != old_values.end() && found->second.is_array() && value.is_array()) {
            auto& list = found->second;
            // The list is searched as it grows, so an item repeated in the new values is added
            // once: a, b with b, c, c gives a, b, c.
            for (const auto& item : value)
                if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
            continue;
        }
        old_values[key] = value;
    }
    return old_values;
}

}  // namespace quorvel::ehr_mapping
