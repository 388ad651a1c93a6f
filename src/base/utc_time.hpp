#pragma once
// Calendar times written down as UTC text, independent of the local time zone.
#include <string>

#include "base/clock.hpp"

namespace quorvel {

// "2025-01-06T08:30:00Z": RFC 3339 with whole seconds (the fraction is dropped).
std::string utc_seconds(WallTime time);

}  // namespace quorvel
