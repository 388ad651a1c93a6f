#include "desktop/permissions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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

// The widget's view asks on the main thread, which never waits for a reader that is busy or hung: it gets the kept
// answer at once, and an expired one is asked again behind it.
TEST(Permissions, TheAnswerAtOnceNeverWaitsForTheFacilityAndFollowsItsNextAnswer) {
    TestClock clock;
    std::promise<void> answer_now;
    auto answered = answer_now.get_future().share();
    std::atomic<int> asked{0};
    std::atomic<bool> granted{true};
    Permissions permissions({[&] {
                                 ++asked;
                                 answered.wait();
                                 return granted.load();
                             },
                             {},
                             {}},
                            clock);
    EXPECT_FALSE(permissions.trusted_at_once()) << "no answer yet, and none waited for";
    EXPECT_FALSE(permissions.trusted_at_once());
    answer_now.set_value();
    while (!permissions.trusted_at_once()) std::this_thread::yield();
    EXPECT_EQ(asked, 1) << "one question at a time";
    granted = false;
    clock.advance(permission_kept);
    EXPECT_TRUE(permissions.trusted_at_once()) << "the expired answer stands until the new one comes";
    while (permissions.trusted_at_once()) std::this_thread::yield();
    EXPECT_EQ(asked, 2);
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
