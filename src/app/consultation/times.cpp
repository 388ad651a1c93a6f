/*
 * Turns instants into the short French texts and local dates shown for a consultation. Times that
 * come as text are parsed first and give an empty result when that fails. Each conversion to local
 * time then goes through local_at with an offset in seconds, and when_in_zone chooses the wording
 * from its arguments alone.
 */
#include "app/consultation/times.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time_text.hpp"

namespace quorvel::consultation {

namespace {

using namespace std::chrono;

struct LocalTime {
    sys_days day;
    hh_mm_ss<seconds> time;
};

LocalTime local_at(WallTime time, seconds offset) {
    auto local = floor<seconds>(time) + offset;
    // floor goes to the earlier day even before 1970, so the time of day is never negative: 23:30
    // UTC with an offset of 3600 s becomes 00:30 on the next day.
    auto day = floor<days>(local);
    return {day, hh_mm_ss<seconds>(local - day)};
}

}  // namespace

std::string label(std::optional<std::int64_t> daily_index, std::string_view title) {
    auto trimmed = text::trim(title);
    if (daily_index) return fmt::format("#{} {}", *daily_index, trimmed.empty() ? "Rapport" : trimmed);
    return trimmed.empty() ? "Nouveau dossier" : std::string(trimmed);
}

sys_days local_day(WallTime time) { return local_at(time, local_offset(time)).day; }

std::optional<sys_days> local_day_of(std::string_view created_at) {
    auto time = parse_rfc3339(created_at);
    if (!time) return std::nullopt;
    return local_day(*time);
}

std::string when_in_zone(WallTime time, WallTime now, seconds offset_then, seconds offset_now) {
    auto then = local_at(time, offset_then);
    auto today = local_at(now, offset_now).day;
    auto clock_time = fmt::format("{:02}:{:02}", then.time.hours().count(), then.time.minutes().count());
    // Counts calendar days, not spans of 24 hours: 23:50 seen at 00:05 already gives 1. An instant
    // on a day after today gives a negative count and takes the dated form.
    auto days_ago = (today - then.day).count();
    if (days_ago == 0) return clock_time;
    if (days_ago == 1) return "hier " + clock_time;
    year_month_day date{then.day};
    return fmt::format("{:02}.{:02} {}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                       clock_time);
}

std::string when(std::string_view created_at, WallTime now) {
    auto time = parse_rfc3339(created_at);
    if (!time) return "";
    return when_in_zone(*time, now, local_offset(*time), local_offset(now));
}

std::string row_label(std::string_view name, std::string_view created_at, std::uint64_t count, bool written,
                      WallTime now) {
    // French keeps the singular for 0 as well as 1.
    auto items = fmt::format("{} élément{}", count, count >= 2 ? "s" : "");
    auto line = fmt::format("{} · {} · {}", name, when(created_at, now), items);
    if (written) line += " · rapport";
    return line;
}

}  // namespace quorvel::consultation
