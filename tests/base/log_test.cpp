#include "base/log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/abrupt_exit.hpp"
#include "base/task.hpp"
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

// Once the log has a file of its own, ordinary lines go there alone; a failure that ends the agent or one of its
// tasks is still said on the standard error, where a terminal or a supervisor looks.
TEST(LogToStderr, APanicIsSaidThereEvenWhenTheLogHasItsOwnFile) {
    Capture log;
    set_stderr(false);
    ::testing::internal::CaptureStderr();
    info("quorvel_agent::test", "ligne ordinaire");
    panic("quorvel_agent::test", "start-up failed: {}", "plus d'écran");
    auto task = spawn("thrower", [](std::stop_token) -> int { throw std::runtime_error("boom"); });
    (void)task.wait();
    auto written = ::testing::internal::GetCapturedStderr();
    set_stderr(true);
    EXPECT_EQ(written.find("ligne ordinaire"), std::string::npos) << written;
    struct Said {
        std::string_view target, message;
    };
    for (auto [target, message] : {Said{"quorvel_agent::test", "panic: start-up failed: plus d'écran"},
                                   Said{"quorvel_agent", "panic: task thrower failed: boom"}}) {
        EXPECT_NE(written.find(fmt::format("ERROR {}: {}\n", target, message)), std::string::npos) << written;
        EXPECT_TRUE(log.contains(message)) << message;
    }
}

// The libraries that end the process themselves leave through here, and the reason must be seen.
TEST(LogToStderrDeathTest, LeavingAtOnceSaysWhy) {
    EXPECT_EXIT(
        {
            set_stderr(false);
            leave_at_once(3, "the connection to the X display broke");
        },
        ::testing::ExitedWithCode(3), "panic: the connection to the X display broke");
}

}  // namespace
}  // namespace quorvel::log
