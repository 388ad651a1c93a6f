#pragma once
// Unicode character properties and word splitting, beside the trimming and case mapping of text.hpp.
#include <string_view>
#include <vector>

namespace quorvel::text {

// The Alphabetic property: letters of every script, including letter-like marks.
bool is_alphabetic(char32_t c);
// The Lowercase property: lower-case letters of every script ("é", "ß", "µ").
bool is_lowercase(char32_t c);
// The Numeric property: any digit or number character (general categories Nd, Nl and No).
bool is_numeric(char32_t c);

// The runs of the text between White_Space characters, in order; never an empty word.
std::vector<std::string_view> words(std::string_view text);

}  // namespace quorvel::text
