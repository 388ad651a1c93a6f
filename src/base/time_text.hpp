#pragma once
// Reading calendar times written as RFC 3339 text, and the local time zone's view of them.
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "base/clock.hpp"

namespace quorvel {

// "2025-01-06T08:30:00Z", "2025-01-06T09:30:00.250+01:00": the instant; none for any other text.
std::optional<WallTime> parse_rfc3339(std::string_view text);

// The local time zone's offset from UTC at that instant, as the system's zone database gives it.
std::chrono::seconds local_offset(WallTime time);
// The calendar date and time of the instant in the local time zone, for formatting; all zero when the system
// cannot tell. (A time point given to the formatting library is read in the local zone already: adding the
// offset to it first would count it twice.)
std::tm local_calendar(WallTime time);

}  // namespace quorvel
