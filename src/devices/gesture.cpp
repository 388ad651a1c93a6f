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

TakeAction RecordButton::press(TimePoint at, const RunningTake& now) {
    if (gesture_.pressed_at) return TakeAction::none;  // A second report of the same press.
    gesture_ = {at, !now};
    take_ = now;
    // A press during a take only arms its release, which then ends the take.
    return now ? TakeAction::none : TakeAction::start;
}

void RecordButton::began(const RunningTake& take) {
    if (gesture_.pressed_at) take_ = take;
}

TakeAction RecordButton::release(TimePoint at, const RunningTake& now) {
    bool own_take = own(now);
    take_ = {};
    switch (gesture_.release(at)) {
        case Release::nothing_pending: return TakeAction::none;
        case Release::latched: return TakeAction::latched;
        case Release::ends: return own_take ? TakeAction::end : TakeAction::none;
    }
    return TakeAction::none;
}

TakeAction RecordButton::lost(const RunningTake& now) {
    bool pending = gesture_.pressed_at.has_value();
    bool own_take = own(now);
    reset();
    return pending && own_take ? TakeAction::end : TakeAction::none;
}

TakeAction RecordButton::stop(const RunningTake& now) {
    if (!now) return TakeAction::none;
    reset();  // The record button's later release must not act on a take that is already over.
    return TakeAction::end;
}

}  // namespace quorvel::speechmike
