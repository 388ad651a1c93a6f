#pragma once
// Unicode canonical decomposition, for comparisons that ignore accents.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::text {

// The text in Normalization Form D: "é" becomes "e" followed by U+0301. Invalid UTF-8 is read as U+FFFD.
std::string decomposed(std::string_view text);
// The full lower-case mapping (as text::to_lower), then Normalization Form D, in one pass.
std::string lower_decomposed(std::string_view text);

}  // namespace quorvel::text
