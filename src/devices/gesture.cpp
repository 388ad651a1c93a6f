#include "devices/gesture.hpp"

#include <utility>

namespace quorvel::speechmike {

Release RecordGesture::release(TimePoint now) {
    auto pressed = std::exchange(pressed_at, std::nullopt);
    bool started_take = std::exchange(started, false);
    if (!pressed) return Release::nothing_pending;
    auto held = now > *pressed ? now - *pressed : Duration::zero();
    return started_take && held < latching_click ? Release::latched : Release::ends;
}

TakeAction RecordButton::press(TimePoint at, bool recording_now) {
    if (gesture_.pressed_at) return TakeAction::none;  // A second report of the same press.
    gesture_ = {at, !recording_now};
    // A press during a take only arms its release, which then ends the take.
    return recording_now ? TakeAction::none : TakeAction::start;
}

TakeAction RecordButton::release(TimePoint at, bool recording_now) {
    switch (gesture_.release(at)) {
        case Release::nothing_pending: return TakeAction::none;
        case Release::latched: return TakeAction::latched;
        case Release::ends: return recording_now ? TakeAction::end : TakeAction::none;
    }
    return TakeAction::none;
}

TakeAction RecordButton::lost(bool recording_now) {
    bool pending = gesture_.pressed_at.has_value();
    reset();
    return pending && recording_now ? TakeAction::end : TakeAction::none;
}

TakeAction RecordButton::stop(bool recording_now) {
    if (!recording_now) return TakeAction::none;
    reset();  // The record button's later release must not act on a take that is already over.
    return TakeAction::end;
}

}  // namespace quorvel::speechmike
