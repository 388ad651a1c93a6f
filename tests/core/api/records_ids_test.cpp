/*
 * Pins the text forms that records use for ids and times: random ids by their shape and
 * distinctness, times by exact strings, with a settable clock standing in for the real one.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/clock.hpp"
#include "core/api/records/ids.hpp"

namespace quorvel::api {
namespace {

using namespace std::chrono;

TEST(NewId, IsALowerCaseVersionFourUuid) {
    // The fixed 4 is the UUID version digit, and [89ab] holds the variant bits.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(IsoTime, WritesUtcWithMillisecondsCut) {
    struct Case {
        WallTime time;
        const char* text;
    };
    // Fractions are cut, not rounded: 999999us gives .999 and stays in December. The 1969 row
    // checks that a time before the epoch keeps a positive fraction.
    const Case cases[] = {
        {sys_days{2024y / May / 2} + 10h + 3min + 7s + 45ms, "2024-05-02T10:03:07.045Z"},
        {sys_days{2024y / December / 31} + 23h + 59min + 59s + 999999us, "2024-12-31T23:59:59.999Z"},
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00.000Z"},
        {sys_days{1969y / December / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59.500Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_time(c.time), c.text);
}

TEST(NowIso, ReadsTheGivenClock) {
    TestClock clock;
    clock.set_wall(sys_days{2025y / March / 4} + 8h);
    EXPECT_EQ(now_iso(clock), "2025-03-04T08:00:00.000Z");
}

}  // namespace
}  // namespace quorvel::api
