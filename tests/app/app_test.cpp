#include "app/app.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace quorvel {
namespace {

struct Counter {
    int value = 0;
};
struct Unregistered {};

TEST(App, HandsOutTheOneObjectOfEachType) {
    TestClock clock;
    App app(clock);
    auto& counter = app.manage<Counter>(Counter{41});
    ++app.state<Counter>().value;
    EXPECT_EQ(&app.state<Counter>(), &counter);
    EXPECT_EQ(counter.value, 42);
    EXPECT_TRUE(app.has<Counter>());
    EXPECT_FALSE(app.has<Unregistered>());
}

TEST(AppDeathTest, AskingForAnUnregisteredTypeStops) {
    TestClock clock;
    App app(clock);
    // The child is a copy of this program, where an agent started by an earlier test sent the log into its file
    // alone.
    EXPECT_DEATH(
        {
            log::set_stderr(true);
            app.state<Unregistered>();
        },
        "state\\(\\) called before manage\\(\\) for quorvel::.*Unregistered");
}

}  // namespace
}  // namespace quorvel
