// The exam features' tasks as the agent quits.
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <utility>

#include "app/app.hpp"
#include "app/radiology/state.hpp"
#include "base/clock.hpp"
#include "support/stop_request.hpp"

namespace quorvel::radiology {
namespace {

// An exam shown as the agent quits starts its follower while the quit still waits for a preparation on the
// server: the follower is asked to stop at once, rather than go on unasked until that preparation ends.
TEST(RadiologyStop, ATaskStartedWhileTheStopWaitsIsAskedToStopAtOnce) {
    TestClock clock;
    App app{clock};
    install(app);
    auto keep = [&app](std::function<void(std::stop_token)> work) { (void)run_task(app, "task", std::move(work)); };
    EXPECT_TRUE(testing::asked_at_once_while_the_stop_waits(keep, [&app] { stop(app); }));
}

}  // namespace
}  // namespace quorvel::radiology
