#include "desktop/permissions.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace quorvel::desktop {
namespace {

// A facility whose answer the test sets, and which counts how often it was asked.
struct Probe {
    std::atomic<bool> answers{true};
    std::atomic<int> asked{0};
    std::function<bool()> as_facility() {
        return [this] {
            ++asked;
            return answers.load();
        };
    }
};

TEST(Permissions, AskEachFacilityAtMostOnceInAFewSecondsAndSeeAChangeAfterThem) {
    TestClock clock;
    Probe accessibility, screen, microphone;
    Permissions permissions({accessibility.as_facility(), screen.as_facility(), microphone.as_facility()}, clock);
    using Right = bool (*)(Permissions&);
    const std::vector<std::pair<Right, Probe*>> rights{
        {[](Permissions& p) { return p.is_trusted(false); }, &accessibility},
        {[](Permissions& p) { return p.screen_capture_allowed(false); }, &screen},
        {[](Permissions& p) { return p.microphone_authorized(); }, &microphone},
    };
    for (auto [right, probe] : rights) {
        for (int view = 0; view < 50; ++view) EXPECT_TRUE(right(permissions));
        EXPECT_EQ(probe->asked, 1) << "a widget redrawn on every word probes nothing";
        probe->answers = false;
        clock.advance(permission_kept - 1ms);
        EXPECT_TRUE(right(permissions));
        clock.advance(1ms);
        EXPECT_FALSE(right(permissions));
        EXPECT_EQ(probe->asked, 2);
    }
    // A screen that asks the user to grant a right looks again at once.
    accessibility.answers = true;
    permissions.forget();
    EXPECT_TRUE(permissions.is_trusted(true));
    EXPECT_EQ(accessibility.asked, 3);
}

TEST(Permissions, AMissingFacilityRefusesAndNoMicrophoneQuestionIsEverAsked) {
    TestClock clock;
    Permissions permissions({}, clock);
    EXPECT_FALSE(permissions.is_trusted(true));
    EXPECT_FALSE(permissions.request_screen_capture());
    EXPECT_FALSE(permissions.microphone_authorized());
    EXPECT_FALSE(permissions.microphone_undetermined());
    EXPECT_FALSE(permissions.request_microphone_access());
}

}  // namespace
}  // namespace quorvel::desktop
