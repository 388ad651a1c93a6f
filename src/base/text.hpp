#pragma once
// Unicode text. All text is UTF-8 in std::string; invalid UTF-8 from outside never throws: it is read as
// U+FFFD where a character is needed.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::text {

// Without leading and trailing characters of the Unicode White_Space property.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_white_space(char32_t c);

// Full Unicode case mapping ("ß" upper-cases to "SS"), independent of the locale.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// Only A-Z and a-z are folded.
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Lengths: Unicode scalar values, and UTF-16 code units (what browsers and accessibility offsets count).
std::size_t scalar_length(std::string_view text);
std::size_t utf16_length(std::string_view text);

// "\r\n" and a lone "\r" both become "\n": editors and records store line breaks their own way.
std::string unix_line_ends(std::string_view text);

bool is_valid_utf8(std::string_view text);
// The text with each invalid sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view text);

// Decodes one character at `offset` and moves `offset` past it; an invalid byte gives U+FFFD and moves one byte.
char32_t decode(std::string_view text, std::size_t& offset);
void append_utf8(std::string& out, char32_t c);

}  // namespace quorvel::text
