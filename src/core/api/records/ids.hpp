#pragma once
// Ids and times for objects that the agent creates before the server knows them. Both are text, in the form
// that the server receives.
#include <string>

#include "base/clock.hpp"

namespace quorvel::api {

// A random UUID of version 4 from the system's cryptographic source: 36 lower-case characters, 8-4-4-4-12.
std::string new_id();

// UTC as YYYY-MM-DDTHH:MM:SS.mmmZ (24 characters); the fraction is cut, not rounded.
std::string iso_time(WallTime time);
inline std::string now_iso(const Clock& clock) { return iso_time(clock.wall_now()); }

}  // namespace quorvel::api
