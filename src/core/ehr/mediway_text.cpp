/*
 * Reshapes a Markdown report into plain text whose headings are in capitals and set off by a blank
 * line. format_report cuts the report into lines, shape_line tries each against the heading forms
 * in turn, and Lines collects the results and controls the blank lines.
 */
#include "core/ehr/mediway_text.hpp"

#include <optional>
#include <vector>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_properties.hpp"
#include "core/report/markdown.hpp"

namespace quorvel::mediway {

namespace {

// Compiled once, on first use, and shared by every thread.
const regex::Regex& md_heading() {
    static const regex::Regex pattern(R"(^\s{0,3}#{1,6}\s+(.+?)\s*#*\s*$)");
    return pattern;
}
// The colon may stand inside or outside the bold marks: "**Plan:** rest" and "**Plan** : rest"
// both give "Plan" and "rest".
const regex::Regex& bold_inline() {
    static const regex::Regex pattern(
        R"(^\s*(?:\*\*|__)([^*_\n]{2,60}?)(?:\s*:(?:\*\*|__)|(?:\*\*|__)\s*:)\s+(.+?)\s*$)");
    return pattern;
}
const regex::Regex& bold_only() {
    static const regex::Regex pattern(R"(^\s*(?:\*\*|__)([^*_\n]{2,60}?)(?:\*\*|__)\s*:?\s*$)");
    return pattern;
}

constexpr std::size_t capitals_heading_limit = 60;

// A match that the engine gave up on counts as none.
std::optional<regex::Match> match(const regex::Regex& pattern, std::string_view line) {
    auto found = pattern.find(line);
    if (!found || !*found) return std::nullopt;
    return *found;
}

std::string_view without_trailing_colons(std::string_view text) {
    while (text.ends_with(':')) text.remove_suffix(1);
    return text;
}

bool keeps_its_case(char32_t c) { return c == U'\u00B5' || c == U'\u03BC'; }

// Full upper-casing, except for the two micro signs: "50 µg" stays micrograms.
std::string upper_keeping_micro(std::string_view text) {
    std::string out;
    // Start of the run not yet converted. Runs between micro signs are upper-cased whole and the
    // sign's own bytes are copied, so "50 µg" becomes "50 µG".
    std::size_t piece = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        std::size_t here = offset;
        if (!keeps_its_case(text::decode(text, offset))) continue;
        out += text::to_upper(text.substr(piece, here - piece));
        out += text.substr(here, offset - here);
        piece = offset;
    }
    return out + text::to_upper(text.substr(piece));
}

// A line that the doctor typed in capitals: at least two capital letters, no lower-case one, not too long.
bool is_capitals_line(std::string_view line) {
    auto s = text::trim(without_trailing_colons(line));
    if (s.empty() || text::scalar_length(s) > capitals_heading_limit) return false;
    int letters = 0;
    for (std::size_t offset = 0; offset < s.size();) {
        char32_t c = text::decode(s, offset);
        if (c >= U'a' && c <= U'z') return false;
        if (c >= U'A' && c <= U'Z') {
            ++letters;
        } else if (text::is_alphabetic(c)) {
            // A letter without case is not lower-case, so it counts like a capital.
            if (text::is_lowercase(c)) return false;
            ++letters;
        }
    }
    // "TA 12" has two letters and passes; "T 38" has one and stays body text.
    return letters >= 2;
}

class Lines {
public:
    // Adds an empty line only after a non-empty one, so the output neither starts with an empty
    // line nor has two in a row.
    void blank() {
        if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    }
    void heading(std::string text) {
        if (text.empty()) return;
        blank();
        lines_.push_back(std::move(text));
    }
    void text(std::string text) {
        if (!text.empty()) lines_.push_back(std::move(text));
    }
    std::string joined() {
        while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
        std::string out;
        for (std::size_t at = 0; at < lines_.size(); ++at) out += (at == 0 ? "" : "\n") + lines_[at];
        return out;
    }

private:
    std::vector<std::string> lines_;
};

void shape_line(Lines& out, std::string_view line) {
    auto t = text::trim(line);
    if (t.empty()) return out.blank();
    if (auto found = match(md_heading(), t)) return out.heading(clean_heading(*found->group(1)));
    if (auto found = match(bold_inline(), t)) {
        out.heading(clean_heading(*found->group(1)));
        return out.text(markdown::plain_text(*found->group(2)));
    }
    if (auto found = match(bold_only(), t)) return out.heading(clean_heading(*found->group(1)));
    // Tried after the bold forms, because "**PLAN:** REST" would pass this test too and become one
    // heading, label and text together.
    if (is_capitals_line(t)) return out.heading(clean_heading(t));
    // Takes the untrimmed line, so plain_text still sees the indentation.
    out.text(markdown::plain_text(line));
}

}  // namespace

std::string clean_heading(std::string_view text) {
    // Owns the text that heading views below, so it has to stay a named variable. Trimming on both
    // sides of the colon removal turns " Plan : " into "PLAN".
    auto plain = markdown::plain_text(text);
    auto heading = text::trim(without_trailing_colons(text::trim(plain)));
    return upper_keeping_micro(heading);
}

std::string format_report(std::string_view report) {
    auto text = text::unix_line_ends(report);
    Lines out;
    std::string_view rest = text;
    for (;;) {
        auto end = rest.find('\n');
        // When no line end is left, substr takes all the rest, so the last line is shaped before
        // the loop stops.
        shape_line(out, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out.joined();
}

}  // namespace quorvel::mediway
