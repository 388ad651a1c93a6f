#include "base/utc_time.hpp"

#include <fmt/format.h>

namespace quorvel {

namespace {

std::string utc_text(WallTime time, bool with_milliseconds) {
    using namespace std::chrono;
    auto ms = floor<milliseconds>(time);
    auto day = floor<days>(ms);
    year_month_day date{day};
    hh_mm_ss clock_time{ms - day};
    auto text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                            clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count());
    if (with_milliseconds) text += fmt::format(".{:03}", clock_time.subseconds().count());
    return text + "Z";
}

}  // namespace

std::string utc_seconds(WallTime time) { return utc_text(time, false); }
std::string utc_milliseconds(WallTime time) { return utc_text(time, true); }

}  // namespace quorvel
