/*
 * Finds tables in the lines of a report and turns them into rows of cells and then into HTML.
 * repair_tables comes first and puts each broken row on one line, since the later steps judge line
 * by line. table_block_end then bounds a block, parse_table splits it into cells without the
 * delimiter row, and table_html writes the rows. The cells stay raw text until cell_html, which
 * does the escaping.
 */
#include "core/report/tables.hpp"

#include "base/text.hpp"
#include "core/report/lines.hpp"
#include "core/report/report_html.hpp"
#include "core/report/rules.hpp"

namespace quorvel::report_html {
namespace {

constexpr std::string_view cell_open = R"(<td style="padding:2px 10px 2px 0;vertical-align:top">)";

bool closes_row(std::string_view line) {
    std::string_view end_trimmed = trim_end(line);
    return !end_trimmed.empty() && end_trimmed.back() == '|';
}

// A lone "|" both opens and closes its row, so it does not count as unclosed.
bool opens_unclosed_row(std::string_view line) { return is_table_line(line) && !closes_row(line); }

// For each line, the first line at or after it that closes a row; computed from the end, so that finding
// the close of every unclosed row costs one pass over the text in all.
std::vector<std::size_t> next_closing_lines(std::span<const std::string_view> lines) {
    // The extra last element stays npos, so the last line can look one further without a bounds
    // check.
    std::vector<std::size_t> next(lines.size() + 1, std::string_view::npos);
    // For "| a", "b", "c |" this gives 2, 2, 2 and the closing npos.
    for (std::size_t i = lines.size(); i-- > 0;) next[i] = closes_row(lines[i]) ? i : next[i + 1];
    return next;
}

std::string joined_row(std::span<const std::string_view> parts) {
    std::string row;
    for (std::string_view part : parts) {
        std::string_view trimmed = trim(part);
        // Blank parts are dropped, so an empty line inside a broken row adds no second "<br>".
        if (trimmed.empty()) continue;
        if (!row.empty()) row += "<br>";
        row += trimmed;
    }
    return row;
}

}  // namespace

bool is_table_line(std::string_view line) {
    std::string_view trimmed = trim(line);
    return !trimmed.empty() && trimmed.front() == '|';
}

std::string repair_tables(std::string_view text) {
    // Without a bar there is no row to repair, and the text goes back as it came, line ends
    // included.
    if (text.find('|') == std::string_view::npos) return std::string(text);
    std::string normalised = normalise_line_ends(text);
    // The lines are views into `normalised`, which must stay alive and unchanged until the loop
    // ends.
    std::vector<std::string_view> lines = split_lines(normalised);
    std::vector<std::size_t> next_closing = next_closing_lines(lines);
    std::string out;
    out.reserve(normalised.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        std::size_t close = i + 1 < lines.size() ? next_closing[i + 1] : std::string_view::npos;
        // The search starts on the next line. A row that nothing closes later is copied as it
        // stands.
        if (!opens_unclosed_row(lines[i]) || close == std::string_view::npos) {
            out += lines[i];
            continue;
        }
        // The closing line belongs to the row, hence the + 1: "| a" and "b |" become "| a<br>b |".
        // The loop then goes on after it.
        out += joined_row(std::span(lines).subspan(i, close - i + 1));
        i = close;
    }
    return out;
}

// At most one bar goes from each end, so "| a || b |" gives "a", "" and "b": an empty cell in the
// middle keeps its column.
Row split_row(std::string_view line) {
    std::string_view rest = trim(line);
    if (rest.starts_with('|')) rest.remove_prefix(1);
    if (rest.ends_with('|')) rest.remove_suffix(1);
    Row cells;
    for (std::size_t start = 0;;) {
        std::size_t bar = rest.find('|', start);
        cells.emplace_back(trim(rest.substr(start, bar == std::string_view::npos ? bar : bar - start)));
        if (bar == std::string_view::npos) return cells;
        start = bar + 1;
    }
}

bool is_delimiter_row(std::string_view line) {
    // A cheap test that spares ordinary rows the split and the pattern.
    if (line.find('-') == std::string_view::npos) return false;
    for (const std::string& cell : split_row(line))
        if (!matches(DELIMITER_CELL, cell, false)) return false;
    return true;
}

std::optional<Table> parse_table(std::span<const std::string_view> lines) {
    std::vector<std::string_view> kept;
    for (std::string_view line : lines)
        if (!is_blank(line)) kept.push_back(line);
    // Two lines, header and delimiter, make a table even without data rows.
    if (kept.size() < 2 || !is_table_line(kept[0]) || !is_delimiter_row(kept[1])) return std::nullopt;
    Table table{split_row(kept[0])};
    for (std::size_t i = 2; i < kept.size(); ++i) table.push_back(split_row(kept[i]));
    return table;
}

std::optional<std::size_t> table_block_end(std::span<const std::string_view> lines, std::size_t first) {
    if (!is_table_line(lines[first]) || first + 1 >= lines.size() || !is_delimiter_row(lines[first + 1]))
        return std::nullopt;
    // `first` must be a valid index. With the header at 3, the delimiter at 4 and rows at 5 and 6,
    // the result is 7.
    std::size_t end = first + 1;
    while (end < lines.size() && is_table_line(lines[end])) ++end;
    return end;
}

std::string table_html(const Table& table) {
    std::string out;
    // Rows are written with the cells they have; a short row is not filled up to the width of the
    // header.
    for (const Row& row : table) {
        out += "<tr>";
        for (const std::string& cell : row) {
            out += cell_open;
            out += cell_html(cell);
            out += "</td>";
        }
        out += "</tr>";
    }
    return out;
}

std::string cell_html(std::string_view cell) {
    std::string out;
    std::size_t piece_start = 0;
    auto append_piece = [&](std::size_t end) {
        out += inline_marks(escape(cell.substr(piece_start, end - piece_start)));
    };
    // Splitting comes before escaping, which would turn the tags into visible text. Each piece is
    // marked on its own, so a mark cannot span a line break. If the engine gives up, the rest of
    // the cell becomes one escaped piece.
    while (auto br = find(BR, cell, piece_start)) {
        append_piece(br->start());
        out += "<br>";
        piece_start = br->end();
    }
    append_piece(cell.size());
    return out;
}

}  // namespace quorvel::report_html
