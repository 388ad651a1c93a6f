#include "core/report/markdown.hpp"

#include "base/text.hpp"
#include "core/report/lines.hpp"
#include "core/report/rules.hpp"
#include "core/report/tables.hpp"

#include <charconv>
#include <optional>
#include <vector>

namespace quorvel::markdown {
namespace {

using report_html::find;
using report_html::matches;

// Cells of a flattened row: every "|" at either end goes, however many.
std::vector<std::string_view> row_cells(std::string_view trimmed) {
    std::size_t first = trimmed.find_first_not_of('|');
    if (first == std::string_view::npos) return {""};
    std::string_view inner = trimmed.substr(first, trimmed.find_last_not_of('|') + 1 - first);
    std::vector<std::string_view> cells;
    for (std::size_t start = 0;;) {
        std::size_t bar = inner.find('|', start);
        cells.push_back(report_html::trim(inner.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) return cells;
        start = bar + 1;
    }
}

bool is_delimiter(std::string_view trimmed, const std::vector<std::string_view>& cells) {
    if (trimmed.find('-') == std::string_view::npos) return false;
    for (std::string_view cell : cells)
        if (!matches(TABLE_DELIMITER_CELL, cell, false)) return false;
    return true;
}

// A table row as its cells joined by tabs; none when the row is to be dropped.
std::optional<std::string> flat_row(std::string_view trimmed) {
    std::vector<std::string_view> cells = row_cells(trimmed);
    if (is_delimiter(trimmed, cells)) return std::nullopt;
    std::string row;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) row += '\t';
        row += report_html::trim(report_html::replace_all(BR, std::string(cells[i]), " "));
    }
    if (report_html::is_blank(row)) return std::nullopt;
    return row;
}

std::optional<char32_t> scalar_value(std::string_view digits, int base) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // A NUL would cut the text short in the programs that read it as a C string: like a surrogate, it stays as
    // written.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// What a reference stands for; none when it is to stay as written.
std::optional<std::string> decoded(std::string_view name) {
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "amp") return "&";
    if (name == "nbsp") return " ";
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    std::optional<char32_t> c;
    if (name.starts_with("#x") || name.starts_with("#X")) {
        c = scalar_value(name.substr(2), 16);
    } else if (name.starts_with('#')) {
        c = scalar_value(name.substr(1), 10);
    }
    if (!c) return std::nullopt;
    std::string out;
    text::append_utf8(out, *c);
    return out;
}

}  // namespace

std::string flatten_tables(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool first = true;
    for (std::string_view line : report_html::split_lines(text)) {
        // Only table rows are rewritten; every other line is copied once, straight into the result.
        std::string_view trimmed = report_html::trim(line);
        std::optional<std::string> row;
        if (trimmed.starts_with('|') && !(row = flat_row(trimmed))) continue;
        if (!first) out += '\n';
        out += row ? std::string_view(*row) : line;
        first = false;
    }
    return out;
}

std::string decode_entities(std::string_view text) {
    auto replaced = ENTITY->replace_all(text, [](const regex::Match& match, std::string& out) {
        auto value = decoded(*match.group(1));
        out += value ? std::string_view(*value) : match.text();
    });
    return replaced ? std::move(*replaced) : std::string(text);
}

std::string plain_text(std::string_view report) {
    std::string text = flatten_tables(report_html::repair_tables(report_html::normalise_line_ends(report)));
    text = decode_entities(report_html::apply_rules(std::move(text), RULES));
    return std::string(report_html::trim(text));
}

}  // namespace quorvel::markdown
