#include "app/app.hpp"

#include <gtest/gtest.h>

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
    EXPECT_DEATH(app.state<Unregistered>(), "state\\(\\) called before manage\\(\\) for quorvel::.*Unregistered");
}

}  // namespace
}  // namespace quorvel
