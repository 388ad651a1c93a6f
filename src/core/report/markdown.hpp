#pragma once
// The report dialect that the server writes, and its plain-text form.
//
// Blocks, one a line: headings ("# "), bullets ("- ", "* ", "+ "), numbered items ("1. "), quotations ("> "),
// rule lines ("---"), alignment markers at a line start ("::left", "::center", "::right", "::justify"), tables
// (rows begun with "|", a delimiter row second) and code fences. Inline: "**bold**", "__bold__", "*italic*",
// "++underline++" and their combinations, "`code`", images and links (which stand for their text), colour marks
// ("%red%", "%bg-yellow%", ...), line-break tags and character references.
//
// Clinical notation is text: "12*8*5 mm", "Protéines ++, sang +++" and "> 12 mm" stay as written.
//
// Pure functions, callable from any thread at the same time.
#include <string>
#include <string_view>

namespace quorvel::markdown {

// The report without its marks: tables as tab-separated rows, at most one empty line in a row, trimmed.
std::string plain_text(std::string_view report);

// Steps of plain_text.
std::string flatten_tables(std::string_view text);
std::string decode_entities(std::string_view text);

}  // namespace quorvel::markdown
