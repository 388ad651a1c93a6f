/*
 * Tests how presses and releases of one record button become takes that start, latch on or end.
 * The first test checks the bare press timing of RecordGesture. The others play scripts of events
 * through a RecordButton, giving it with each event the take that records at that moment and
 * comparing the action it answers. The button must be told which take its press began, since a
 * later release or loss acts on that take and not on one started elsewhere.
 */
#include "devices/gesture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::speechmike {
namespace {

// An hour past the zero time point, so t0 differs from a default TimePoint and t0 - 5 ms is still
// positive.
const TimePoint t0 = TimePoint{} + 1h;

TEST(RecordGesture, ReleaseLatchesOnlyAShortClickThatStartedTheTake) {
    struct Row {
        const char* name;
        RecordGesture gesture;
        Duration released_after;
        Release verdict;
    };
    // The limit itself belongs to the hold: 299 ms latches, 300 ms ends. A negative duration
    // counts as short. When the press did not start the take, the length does not matter and the
    // release ends it.
    const std::vector<Row> rows{
        {"299 ms after a starting press", {t0, true}, 299ms, Release::latched},
        {"300 ms after a starting press", {t0, true}, 300ms, Release::ends},
        {"2 s hold", {t0, true}, 2s, Release::ends},
        {"released before its press", {t0, true}, -5ms, Release::latched},
        {"press during a take, short", {t0, false}, 10ms, Release::ends},
        {"press during a take, long", {t0, false}, 5s, Release::ends},
        {"nothing pending", {std::nullopt, false}, 10ms, Release::nothing_pending},
    };
    // A copy, because release changes the gesture: whatever the verdict, the press is forgotten
    // and a second release would find nothing pending.
    for (auto row : rows) {
        EXPECT_EQ(row.gesture.release(t0 + row.released_after), row.verdict) << row.name;
        EXPECT_FALSE(row.gesture.pressed_at) << row.name;
        EXPECT_FALSE(row.gesture.started) << row.name;
    }
}

// What records when a button event is decided: nothing, the take a starting press begins, or another one.
const RunningTake idle{};
// Takes differ by the time they hold, so take_b stands for another recording begun ten seconds
// later.
const RunningTake take_a{t0};
const RunningTake take_b{t0 + 10s};

// One button event at a time offset, with what records at that moment, and what it should do.
struct Step {
    enum Kind { press, release, stop, lost } kind;
    // Offset from t0. Stop and lost carry no time to the button, so for them it just shows the
    // order.
    Duration at;
    RunningTake recording;
    TakeAction expected;
};

void play(const char* name, const std::vector<Step>& steps) {
    RecordButton button;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        TakeAction got = s.kind == Step::press     ? button.press(t0 + s.at, s.recording)
                         : s.kind == Step::release ? button.release(t0 + s.at, s.recording)
                         : s.kind == Step::stop    ? button.stop(s.recording)
                                                   : button.lost(s.recording);
        EXPECT_EQ(got, s.expected) << name << ", step " << i;
        // Ties the press to take_a, as the caller does once a take has begun. Later steps that
        // pass take_a then mean the same take, and those that pass take_b or idle mean it is gone.
        if (got == TakeAction::start) button.began(take_a);
    }
}

TEST(RecordButton, StartsLatchesAndEndsTakes) {
    using enum TakeAction;
    // The first release comes 150 ms after a starting press, so the take runs on. The second press
    // starts nothing, so its release ends the take although it lasts just 100 ms.
    play("a 150 ms click latches, a second click ends", {{Step::press, 0ms, idle, start},
                                                         {Step::release, 150ms, take_a, latched},
                                                         {Step::press, 3s, take_a, none},
                                                         {Step::release, 3100ms, take_a, end}});
    play("a 2 s hold talks until released", {{Step::press, 0ms, idle, start}, {Step::release, 2s, take_a, end}});
    play("a press during a take from the widget ends it on release",
         {{Step::press, 0ms, take_a, none}, {Step::release, 100ms, take_a, end}});
    // If the press at 200 ms replaced the first one, it would count as a press during a take and
    // the release would end it instead of latching.
    play(
        "a repeated press report keeps the first press",
        {{Step::press, 0ms, idle, start}, {Step::press, 200ms, take_a, none}, {Step::release, 250ms, take_a, latched}});
    play("a release after the take ended elsewhere does nothing",
         {{Step::press, 0ms, idle, start}, {Step::release, 2s, idle, none}});
    play("a press that could not start a take does nothing on release",
         {{Step::press, 0ms, idle, start}, {Step::release, 1s, idle, none}});
}

TEST(RecordButton, ActsOnlyOnTheTakeOfItsPress) {
    using enum TakeAction;
    // Held for 2 s, which would end its own take, but take_b records by then and must be left
    // alone.
    play("a hold whose take was ended and another begun elsewhere",
         {{Step::press, 0ms, idle, start}, {Step::release, 2s, take_b, none}});
    play("a press during one take, released during the next",
         {{Step::press, 0ms, take_a, none}, {Step::release, 20s, take_b, none}});
    play("lost during another take", {{Step::press, 0ms, idle, start}, {Step::lost, 2s, take_b, none}});
    // The release at 1 s also clears the old press, so the press at 2 s is a new one, bound to
    // take_b, and its release may end that take.
    play("the next press acts on the take that records then", {{Step::press, 0ms, idle, start},
                                                               {Step::release, 1s, take_b, none},
                                                               {Step::press, 2s, take_b, none},
                                                               {Step::release, 3s, take_b, end}});
}

TEST(RecordButton, StopEndsOnlyARunningTakeAndForgetsThePress) {
    using enum TakeAction;
    play("stop while idle", {{Step::stop, 0ms, idle, none}});
    // Stop has ended the take and cleared the press, so letting go of the record button afterwards
    // must not act again.
    play("stop during a hold, then the release",
         {{Step::press, 0ms, idle, start}, {Step::stop, 1s, take_a, end}, {Step::release, 2s, idle, none}});
}

TEST(RecordButton, UnpluggingWhileHeldEndsTheTakeHoweverShortTheHold) {
    using enum TakeAction;
    // A release after 100 ms would latch. With the device gone there is no button left to end a
    // latched take, so the loss ends it.
    play("lost 100 ms into a starting press", {{Step::press, 0ms, idle, start}, {Step::lost, 100ms, take_a, end}});
    play("lost during a hold", {{Step::press, 0ms, idle, start}, {Step::lost, 5s, take_a, end}});
    play("lost after the take ended elsewhere", {{Step::press, 0ms, idle, start}, {Step::lost, 5s, idle, none}});
    // A take runs, but no press of this button is pending, so unplugging does not touch it.
    play("lost with nothing pending", {{Step::lost, 0ms, take_a, none}});
}

}  // namespace
}  // namespace quorvel::speechmike
