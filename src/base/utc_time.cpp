/*
 * Formats an instant as UTC text by splitting it into a calendar day and the time since that day's
 * midnight.
 */
#include "base/utc_time.hpp"

#include <fmt/format.h>

namespace quorvel {

std::string utc_seconds(WallTime time) {
    using namespace std::chrono;
    // floor rounds towards the past, also before 1970: half a second before the epoch becomes
    // 23:59:59 of 31 December 1969.
    auto seconds_since_epoch = floor<seconds>(time);
    auto day = floor<days>(seconds_since_epoch);
    year_month_day date{day};
    hh_mm_ss clock_time{seconds_since_epoch - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count());
}

}  // namespace quorvel
