#pragma once
// The record button of a dictation microphone: a short click latches the take, a longer hold is hold-to-talk.
// Pure decisions; the agent keeps one RecordButton behind its lock and acts on the main thread.
#include "base/clock.hpp"

#include <optional>

namespace quorvel::speechmike {

// A release sooner than this after the press that started the take leaves the take running.
constexpr auto latching_click = 300ms;

enum class Release { nothing_pending, latched, ends };

// The press still waiting for its release, and whether that press started the take.
struct RecordGesture {
    std::optional<TimePoint> pressed_at;
    bool started = false;

    // Ends the pending press. A release stamped before its press (clocks of two threads) counts as immediate.
    Release release(TimePoint now);
};

// What a button report asks of the take.
enum class TakeAction { none, start, end, latched };

// What records at the moment of a decision, named by its start: a take or an inline dictation. None when nothing
// records.
using RunningTake = std::optional<TimePoint>;

// The take's side of the record and stop buttons. `now` is what records at the moment of the decision; `at` is
// when the device thread saw the report, so that the click is measured, not the delay of the thread that decides.
// A press acts only on its own take: the one that recorded when it came, or the one it started (see `began`).
class RecordButton {
public:
    TakeAction press(TimePoint at, const RunningTake& now);
    // What the press that asked for `start` began, none when it could not start one.
    void began(const RunningTake& take);
    TakeAction release(TimePoint at, const RunningTake& now);
    // The device went away while record was held: the take ends, however short the hold, since no release will
    // come to end it and the doctor may be away from the keyboard.
    TakeAction lost(const RunningTake& now);
    TakeAction stop(const RunningTake& now);
    // Forgets a pending press: a device connected or went away.
    void reset() {
        gesture_ = {};
        take_ = {};
    }

    const RecordGesture& gesture() const { return gesture_; }

private:
    // Whether `now` is the take of the pending press, so that ending it ends no take begun elsewhere meanwhile.
    bool own(const RunningTake& now) const { return now && now == take_; }

    RecordGesture gesture_;
    RunningTake take_;
};

}  // namespace quorvel::speechmike
