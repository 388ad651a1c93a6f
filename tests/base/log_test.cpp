#include "base/log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/local_zone.hpp"

namespace quorvel::log {
namespace {

// The time of a line on the standard error is the universal time it says it is, whatever the local zone.
TEST(LogToStderr, StampsTheLineWithTheUniversalTime) {
    testing::LocalZone zone("UTC-14");  // Always on another day's hour than UTC.
    ::testing::internal::CaptureStderr();
    auto before = std::chrono::system_clock::now();
    info("quorvel_agent::test", "ligne");
    auto line = ::testing::internal::GetCapturedStderr();
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(line, stamp, std::regex(R"(^\d{4}-\d\d-\d\dT(\d\d):\d\d:\d\dZ INFO )"))) << line;
    auto seconds = std::chrono::system_clock::to_time_t(before);
    std::tm utc{};
    ASSERT_TRUE(gmtime_r(&seconds, &utc));
    // The hour may have turned between the two readings.
    auto hour = std::stoi(stamp[1]);
    EXPECT_TRUE(hour == utc.tm_hour || hour == (utc.tm_hour + 1) % 24) << line;
}

}  // namespace
}  // namespace quorvel::log
