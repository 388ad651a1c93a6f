/*
 * Reads RFC 3339 text into an instant and shows an instant in the system's local zone.
 * parse_rfc3339 walks the text once from left to right, and its helpers share one offset that each
 * moves past what it accepted, so they must be called in the order of the fields. Ranges are
 * checked only once everything is read. local_offset takes its answer from local_calendar, so both
 * depend on the same conversion.
 */
#include "base/time_text.hpp"

#include <charconv>
#include <ctime>

namespace quorvel {

namespace {

// Reads `digits` digits at `offset` and moves past them.
std::optional<int> number(std::string_view text, std::size_t& offset, std::size_t digits) {
    // The whole width must be there: "8:" fails as a two-digit hour. The offset moves only on
    // success.
    if (offset + digits > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        char c = text[offset + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    offset += digits;
    return value;
}

bool expect(std::string_view text, std::size_t& offset, std::string_view any_of) {
    if (offset >= text.size() || any_of.find(text[offset]) == std::string_view::npos) return false;
    ++offset;
    return true;
}

// The fraction of a second after the seconds, when there is one.
std::chrono::nanoseconds fraction(std::string_view text, std::size_t& offset) {
    if (offset >= text.size() || text[offset] != '.') return {};
    ++offset;
    std::int64_t nanos = 0;
    int digits = 0;
    while (offset < text.size() && text[offset] >= '0' && text[offset] <= '9') {
        // Digits after the ninth are passed over without being counted, so longer fractions are
        // cut, not rounded, and nanos cannot overflow.
        if (digits < 9) nanos = nanos * 10 + (text[offset] - '0'), ++digits;
        ++offset;
    }
    // Scales a short fraction to nanoseconds: ".25" gives 25 after two digits, and seven more tens
    // make 250000000.
    for (; digits < 9; ++digits) nanos *= 10;
    return std::chrono::nanoseconds(nanos);
}

std::optional<std::chrono::minutes> zone(std::string_view text, std::size_t& offset) {
    if (offset < text.size() && (text[offset] == 'Z' || text[offset] == 'z')) {
        ++offset;
        return std::chrono::minutes(0);
    }
    if (offset >= text.size() || (text[offset] != '+' && text[offset] != '-')) return std::nullopt;
    int sign = text[offset++] == '-' ? -1 : 1;
    auto hours = number(text, offset, 2);
    if (!hours || !expect(text, offset, ":")) return std::nullopt;
    auto minutes = number(text, offset, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" is -(3 * 60 + 30) = -210 minutes.
    return std::chrono::minutes(sign * (*hours * 60 + *minutes));
}

}  // namespace

std::optional<WallTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    std::size_t at = 0;
    auto y = number(text, at, 4);
    if (!y || !expect(text, at, "-")) return std::nullopt;
    auto mo = number(text, at, 2);
    if (!mo || !expect(text, at, "-")) return std::nullopt;
    auto d = number(text, at, 2);
    if (!d || !expect(text, at, "Tt ")) return std::nullopt;
    auto h = number(text, at, 2);
    if (!h || !expect(text, at, ":")) return std::nullopt;
    auto mi = number(text, at, 2);
    if (!mi || !expect(text, at, ":")) return std::nullopt;
    auto s = number(text, at, 2);
    if (!s) return std::nullopt;
    auto part = fraction(text, at);
    auto offset = zone(text, at);
    year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    // Text left after the zone and dates such as 30 February are refused here. Second 60 is
    // allowed for leap seconds, and the sum below carries it into the next minute.
    if (!offset || at != text.size() || !date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    auto local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + part;
    // Local time is UTC plus the offset, hence the subtraction: 09:30 at +01:00 becomes 08:30 UTC.
    return time_point_cast<WallTime::duration>(local - *offset);
}

std::chrono::seconds local_offset(WallTime time) { return std::chrono::seconds(local_calendar(time).tm_gmtoff); }

std::tm local_calendar(WallTime time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    // The zeroed result also has a zero tm_gmtoff, so local_offset then reports no offset.
    if (!localtime_r(&seconds, &local)) return {};
    return local;
}

}  // namespace quorvel
