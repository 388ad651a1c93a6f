// One line of a report as inline HTML: marks, indents, colours and emphasis.
#include "base/text.hpp"
#include "core/report/lines.hpp"
#include "core/report/report_html.hpp"
#include "core/report/rules.hpp"

#include <fmt/format.h>

namespace quorvel::report_html {
namespace {

// HTML collapses a run of ordinary spaces, so the indent of a list item is built from these
// instead.
constexpr std::string_view no_break_space = "\u00A0";

enum class Colour { Red, Yellow, Blue, White };

// The colours in force at one point of a line. The two are independent: a mark changes one and
// leaves the other, and an empty one adds nothing to the style.
struct Colours {
    std::optional<Colour> text, background;
};

Colour colour_named(std::string_view name) {
    if (name == "red") return Colour::Red;
    if (name == "yellow") return Colour::Yellow;
    if (name == "blue") return Colour::Blue;
    return Colour::White;
}

std::string_view text_value(Colour colour) {
    switch (colour) {
        case Colour::Red: return "#dc2626";
        case Colour::Yellow: return "#ca8a04";
        case Colour::Blue: return "#2563eb";
        case Colour::White: return "#ffffff";
    }
    return "#ffffff";
}

std::string_view background_value(Colour colour) {
    switch (colour) {
        case Colour::Red: return "#fecaca";
        case Colour::Yellow: return "#fef08a";
        case Colour::Blue: return "#bfdbfe";
        case Colour::White: return "#ffffff";
    }
    return "#ffffff";
}

// Writing the mark in force switches it off; another colour replaces it.
void toggle(std::optional<Colour>& current, Colour mark) {
    current = current == mark ? std::nullopt : std::optional(mark);
}

// The stretch must be escaped already, since the tags added here go out as they are. Emphasis is
// matched within one stretch, so a pair of marks with a colour mark between them stays as written.
void append_stretch(std::string& out, std::string_view stretch, const Colours& colours) {
    if (stretch.empty()) return;
    std::string marked;
    std::string_view shown = stretch;
    // Every emphasis pattern begins with one of these characters; a stretch without them is copied once, as it is.
    if (stretch.find_first_of("+*_`![") != std::string_view::npos)
        shown = marked = apply_rules(std::string(stretch), EMPHASIS);
    std::string style;
    if (colours.background) style = fmt::format("background-color:{}", background_value(*colours.background));
    if (colours.text) style += fmt::format("{}color:{}", style.empty() ? "" : ";", text_value(*colours.text));
    if (style.empty()) {
        out += shown;
    } else {
        out += fmt::format(R"(<span style="{}">{}</span>)", style, shown);
    }
}

// Four columns a tab, one any other character; 1 to 3 columns are one level, then every four more.
std::size_t indent_level(std::string_view indent) {
    std::size_t width = 0;
    for (std::size_t offset = 0; offset < indent.size();) width += text::decode(indent, offset) == U'\t' ? 4 : 1;
    if (width == 0) return 0;
    // 4 and 5 columns give level 1, 6 to 9 level 2, 10 level 3. Below 4 the division would turn a
    // single column into level 0, hence the separate case.
    return width < 4 ? 1 : (width + 2) / 4;
}

struct Item {
    std::string mark;  // With its one space; empty for a plain line.
    std::string_view text;
};

Item list_item(std::string_view line) {
    for (const regex::Pattern* pattern : {&BULLET, &ORDERED})
        if (auto item = find(*pattern, line)) return {std::string(*item->group(1)) + " ", *item->group(2)};
    return {{}, line};
}

// Drops a quotation mark, except before a number that is not a numbered item: "> 12 mm" keeps its sign.
std::string_view without_quotation(std::string_view line) {
    auto quote = find(QUOTE, line);
    if (!quote) return line;
    std::string_view rest = line.substr(quote->end());
    // For "> 1. Text" `rest` is "1. Text", a numbered item, so the sign goes; for "> 12 mm"
    // ORDERED finds nothing and the whole line is returned.
    bool number_follows = starts_with_digit(trim_start(line.substr(1)));
    if (number_follows && !matches(ORDERED, rest, false)) return line;
    return rest;
}

}  // namespace

std::string_view css_name(Alignment alignment) {
    switch (alignment) {
        case Alignment::Center: return "center";
        case Alignment::Right: return "right";
        case Alignment::Justify: return "justify";
    }
    return "center";
}

// Quotation marks stay as they are, so the result fits element content, not attribute values. For
// "a<b" the loop appends "a" and the entity, and the last append adds "b".
void append_escaped(std::string& out, std::string_view text) {
    // Stretches without a special character are copied whole.
    std::size_t copied = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::string_view entity;
        switch (text[at]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            default: continue;
        }
        out.append(text, copied, at - copied);
        out += entity;
        copied = at + 1;
    }
    out.append(text, copied);
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

// Colours start empty on each call, so none carries over to the next line. In
// "%red%a%bg-yellow%b%red%c", "a" is red, "b" is red on yellow, and "c" has only the yellow
// background, because the second "%red%" switches the text colour off.
std::string inline_marks(std::string_view escaped) {
    std::string out;
    Colours colours;
    std::size_t stretch_start = 0;
    while (auto mark = find(COLOR, escaped, stretch_start)) {
        append_stretch(out, escaped.substr(stretch_start, mark->start() - stretch_start), colours);
        toggle(mark->group(1) ? colours.background : colours.text, colour_named(*mark->group(2)));
        stretch_start = mark->end();
    }
    append_stretch(out, escaped.substr(stretch_start), colours);
    return out;
}

// The line patterns run on raw text and escaping follows, because QUOTE looks for a ">" that
// escaping would have replaced. inline_marks comes last, or its own tags would be escaped too.
std::string line_html(std::string_view line) {
    std::string_view rest = trim_start(line);
    std::string_view indent = line.substr(0, line.size() - rest.size());
    if (auto heading = find(HEADING, rest)) return "<strong>" + inline_marks(escape(*heading->group(1))) + "</strong>";
    Item item = list_item(without_quotation(rest));
    std::string out;
    // Only list items keep their indent, four no-break spaces a level: a tab before "- " gives 4,
    // six spaces give 8.
    if (!item.mark.empty())
        for (std::size_t level = indent_level(indent) * 4; level > 0; --level) out += no_break_space;
    out += escape(item.mark);
    out += inline_marks(escape(item.text));
    return out;
}

// An empty result means no marker at all; "::left" yields a Marker without an alignment, which
// lets the caller end the one in force. For "::center Text" `rest` is "Text", a view into `line`.
std::optional<Marker> alignment_marker(std::string_view line) {
    auto marker = find(ALIGNMENT, line);
    if (!marker) return std::nullopt;
    std::string_view word = *marker->group(1);
    std::optional<Alignment> alignment;
    if (word == "center") alignment = Alignment::Center;
    if (word == "right") alignment = Alignment::Right;
    if (word == "justify") alignment = Alignment::Justify;
    return Marker{alignment, line.substr(marker->end())};
}

}  // namespace quorvel::report_html
