// Sign-in's threads against the App's end.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/app.hpp"
#include "app/login/login.hpp"
#include "app/login/workers.hpp"
#include "base/clock.hpp"
#include "support/stop_request.hpp"

namespace quorvel::login {
namespace {

struct Seen {
    std::atomic<bool> asked_to_stop{false};
    std::atomic<bool> ended{false};
};

// A sign-in that ends once login::stop has run (a page's command still under way) keeps its message's timer then:
// the App's end stops that thread and waits for it, so that it never runs on against an App that went.
TEST(LoginState, ItsEndStopsAndWaitsForAThreadKeptAfterTheStop) {
    auto seen = std::make_shared<Seen>();
    {
        TestClock clock;
        App app{clock};
        app.manage<State>(std::nullopt);
        stop(app);
        run_task(app, "sign-in message", [seen](std::stop_token stop) {
            seen->asked_to_stop = testing::await_stop_request(stop);
            seen->ended = true;
        });
    }
    EXPECT_TRUE(seen->ended) << "the thread outlived the App";
    EXPECT_TRUE(seen->asked_to_stop);
}

}  // namespace
}  // namespace quorvel::login
