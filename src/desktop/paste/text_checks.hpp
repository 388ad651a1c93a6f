#pragma once
// The text checks of a paste's verification. Lengths and positions are UTF-16 code units, as the accessibility
// layer reports them.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace quorvel::desktop {

// Without white space, zero-width spaces and object replacement characters, which fields add or drop freely.
std::string squashed(std::string_view text);
// Whether `found` begins with `expected`, white space aside. An expected text of white space only never matches.
bool text_matches(std::string_view found, std::string_view expected);
// Whether a field that grew by `delta` units plausibly took `expected`; a field may turn "\n" into paragraphs.
bool grew_enough(std::int64_t delta, std::string_view expected);
// Whole milliseconds from `from` to `to`, negative when `to` comes first.
std::int64_t read_ms(TimePoint from, TimePoint to);
// The part of `text` between two UTF-16 positions; a surrogate pair cut in half becomes U+FFFD.
std::string utf16_slice(std::string_view text, std::int64_t start, std::int64_t end);

}  // namespace quorvel::desktop
