#pragma once
// Tables of the report dialect: rows begin with "|", the second row is a delimiter row ("|---|:-:|").
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::report_html {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// A row begun with "|" but not closed on its line runs on to the next line that ends with "|"; the parts become
// one line, joined with "<br>". Every rendering runs this first. Linear in the length of the text.
std::string repair_tables(std::string_view text);

// The cells of a row, trimmed; "|" alone or "||" gives one empty cell.
Row split_row(std::string_view line);
bool is_delimiter_row(std::string_view line);
// Whether the line, trimmed, begins with "|".
bool is_table_line(std::string_view line);
// The header row and the data rows of a block of table lines; none when the block is not a table.
std::optional<Table> parse_table(std::span<const std::string_view> lines);
// The "tr" elements of the rows.
std::string table_html(const Table& table);
// One cell: its line-break tags kept, the rest escaped and marked.
std::string cell_html(std::string_view cell);

// The end of the table block that starts at `first` (the index after its last line), or none when no table
// starts there: the line begins with "|" and the next one is a delimiter row.
std::optional<std::size_t> table_block_end(std::span<const std::string_view> lines, std::size_t first);

}  // namespace quorvel::report_html
