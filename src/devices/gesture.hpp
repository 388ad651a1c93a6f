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

// The take's side of the record and stop buttons. `recording_now` is whether a take or an inline dictation
// records at the moment of the decision; `at` is when the device thread saw the report, so that the click is
// measured, not the delay of the thread that decides.
class RecordButton {
public:
    TakeAction press(TimePoint at, bool recording_now);
    TakeAction release(TimePoint at, bool recording_now);
    // The device went away while record was held: the take ends, however short the hold, since no release will
    // come to end it and the doctor may be away from the keyboard.
    TakeAction lost(bool recording_now);
    TakeAction stop(bool recording_now);
    // Forgets a pending press: a device connected or went away.
    void reset() { gesture_ = {}; }

    const RecordGesture& gesture() const { return gesture_; }

private:
    RecordGesture gesture_;
};

}  // namespace quorvel::speechmike
