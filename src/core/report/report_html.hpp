#pragma once
// HTML renderings of a report in the server's markdown dialect (see markdown.hpp for the dialect).
//
// Desktop programs get one compact fragment with inline styles only: "div" blocks whose lines are separated by
// "<br>", tables with fixed padding, "strong", "em", "u", "code" and coloured "span" elements. Web editors get
// one paragraph element per line. Everything the report holds as text is escaped before marks become tags, so
// tags written in a report show as text.
//
// All functions are pure and may run on any thread at the same time.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::report_html {

enum class Alignment { Center, Right, Justify };
std::string_view css_name(Alignment alignment);

// The whole report as a desktop fragment (no document, head or body element); empty for an empty report.
std::string report_html(std::string_view report);
// The whole report as web paragraphs and tables.
std::string report_web_html(std::string_view report);
// A plain text (no dialect) as one desktop "div", its lines separated by "<br>".
std::string plain_text_html(std::string_view text);
// A plain text as one web paragraph per line.
std::string plain_text_web_html(std::string_view text);
// One short text of a single line, without any block element; an alignment marker at its start is dropped.
std::string inline_html(std::string_view text, bool web);
// Web HTML of report_web_html, with the formatting of every paragraph reset and the last paragraph left open,
// so that it runs on into the text after the insertion point.
std::string open_ended_web(std::string_view html);

// The pieces the renderings are made of.

// "&", "<" and ">" escaped; quotation marks stay.
std::string escape(std::string_view text);
// One line: a heading in bold, or a list item with its mark and indent, or a plain line.
std::string line_html(std::string_view line);
// Colour and emphasis marks of an escaped line or cell piece as tags.
std::string inline_marks(std::string_view escaped);

struct Marker {
    std::optional<Alignment> alignment;  // None for "::left".
    std::string_view rest;               // The line after the marker and its one space or tab.
};
std::optional<Marker> alignment_marker(std::string_view line);

// One paragraph of web output; an empty line's HTML gives a paragraph holding a no-break space.
std::string web_paragraph(std::string_view html, std::optional<Alignment> alignment);
// Inline HTML as line_html makes it, with italics as "i" elements for web editors.
std::string web_inline(std::string_view html);

}  // namespace quorvel::report_html
