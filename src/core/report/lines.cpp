/*
 * Prepares report text for renderings that work line by line, and trims those lines. report_text
 * builds a new string, which split_lines then cuts into views, so that string must outlive the
 * lines and stay unchanged. The trimming functions return views as well; they handle ASCII
 * themselves and turn to the text:: functions for other characters.
 */
#include "core/report/lines.hpp"

#include "base/text.hpp"
#include "core/report/tables.hpp"

#include <algorithm>

namespace quorvel::report_html {

std::string normalise_line_ends(std::string_view text) { return replace_literal(text, "\r\n", "\n"); }

std::string report_text(std::string_view report) {
    std::string text = repair_tables(report);
    if (text.find("\r\n") != std::string::npos) text = normalise_line_ends(text);
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // One line more than there are line feeds, so the vector never grows in the loop.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The search resumes after each occurrence in the source, so inserted text is not searched again:
// "\r\r\n" normalises to "\r\n". An empty `from` would be found at the same place without end.
std::string replace_literal(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
        out.append(text, copied, at - copied);
        out += to;
        copied = at + from.size();
    }
    out.append(text, copied);
    return out;
}

namespace {

// Where char is signed, bytes from 0x80 up are negative and would pass the comparison without the
// cast.
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
    return text.empty() || is_ascii(text.front()) ? text : text::trim_start(text);
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty()) {
        if (is_ascii(text.back())) {
            if (!is_ascii_white_space(text.back())) return text;
            text.remove_suffix(1);
            continue;
        }
        // The last character is the one whose lead byte lies at most three bytes back.
        std::size_t lead = text.size() - 1;
        while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        // decode moves `end` past the character it reads. For a final no-break space (C2 A0)
        // `lead` is at C2, `end` reaches the text's size, and both bytes go.
        std::size_t end = lead;
        char32_t last = text::decode(text, end);
        if (end != text.size()) return text::trim_end(text);  // Not one valid character: the slow, sure way.
        if (!text::is_white_space(last)) return text;
        text.remove_suffix(text.size() - lead);
    }
    return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view line) { return trim_start(line).empty(); }

bool starts_with_digit(std::string_view text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }

}  // namespace quorvel::report_html
