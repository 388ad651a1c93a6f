#include "shell/single_instance.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <condition_variable>
#include <mutex>

namespace quorvel::instance {
namespace {

// A socket name of this test alone.
std::string test_name(std::string_view test) {
    return "quorvel-agent-test." + std::to_string(::getpid()) + "." + std::string(test);
}

struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> urls;

    // Takes each URL, or only notes it and refuses it.
    OnHandOver handler(bool take = true) {
        return [this, take](std::string url) {
            std::lock_guard lock(mutex);
            urls.push_back(std::move(url));
            arrived.notify_all();
            return take;
        };
    }
    std::vector<std::string> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return urls.size() >= count; });
        return urls;
    }
};

TEST(SingleInstance, TheFirstListensAndLaterLaunchesHandOverTheirUrls) {
    Received received;
    auto first = claim(test_name("handover"), "", received.handler());
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*first));

    for (std::string url : {"quorvel-agent://auth/callback?code=c&state=s", ""}) {
        auto second = claim(test_name("handover"), url, [](std::string) {
            ADD_FAILURE() << "a second listener";
            return true;
        });
        ASSERT_TRUE(second);
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    }
    EXPECT_EQ(received.wait_for(2), (std::vector<std::string>{"quorvel-agent://auth/callback?code=c&state=s", ""}));
}

TEST(SingleInstance, AUrlWithALineBreakArrivesEmpty) {
    Received received;
    auto first = claim(test_name("linebreak"), "", received.handler());
    ASSERT_TRUE(first);
    ASSERT_TRUE(claim(test_name("linebreak"), "quorvel-agent://x\nquorvel-agent://y", nullptr));
    EXPECT_EQ(received.wait_for(1), (std::vector<std::string>{""}));
}

TEST(SingleInstance, TheNameIsFreeAgainOnceTheListenerEnds) {
    {
        auto first = claim(test_name("again"), "", [](std::string) { return true; });
        ASSERT_TRUE(first);
    }
    auto next = claim(test_name("again"), "", [](std::string) { return true; });
    ASSERT_TRUE(next);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*next));
}

// An agent that is quitting can no longer act on a link (a sign-in callback among them): it refuses the hand-over,
// and the later launch fails with the reason instead of leaving as if the link had been taken.
TEST(SingleInstance, AHandOverThatTheRunningAgentRefusesFailsTheLaterLaunchWithTheReason) {
    Received offered;
    auto first = claim(test_name("refused"), "", offered.handler(false));
    ASSERT_TRUE(first);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Listener>>(*first));

    auto second = claim(test_name("refused"), "quorvel-agent://auth/callback?code=c&state=s", [](std::string) {
        ADD_FAILURE() << "a second listener";
        return true;
    });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), refused_text);
    // The refusal came once the running agent had been offered the link.
    EXPECT_EQ(offered.wait_for(1), (std::vector<std::string>{"quorvel-agent://auth/callback?code=c&state=s"}));
}

}  // namespace
}  // namespace quorvel::instance
