#pragma once
// Line handling shared by the report renderings.
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::report_html {

// Each carriage return and line feed pair becomes a line feed; a lone carriage return stays.
std::string normalise_line_ends(std::string_view text);
// The text that the renderings split into lines: tables repaired, line ends normalised.
std::string report_text(std::string_view report);
// The text cut at every line feed: a final line feed yields a last, empty line, and an empty text one empty line.
std::vector<std::string_view> split_lines(std::string_view text);
// Every occurrence of `from` (not empty) replaced by `to`, in one pass from left to right.
std::string replace_literal(std::string_view text, std::string_view from, std::string_view to);
// text::trim and its halves, with a fast path for ASCII: every line of a report is trimmed several times.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view line);
bool starts_with_digit(std::string_view text);
// The text with "&", "<" and ">" escaped, appended (escape without a string of its own).
void append_escaped(std::string& out, std::string_view text);

}  // namespace quorvel::report_html
