/*
 * Pure geometry for window frames, with y growing downwards. default_corner, frame_at and
 * corner_of convert between a frame and its bottom-right anchor, kept_on and centered_in fit a
 * frame to a screen or a free area, and bounded limits the numbers themselves.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::placement {

shell::Point default_corner(const std::optional<shell::Rect>& screen) {
    // An empty monitor counts as unread. One of 1920 by 1080 at the origin gives the corner (1900,
    // 1060), the fallback (1380, 840).
    const auto& shown = screen && screen->width > 0 && screen->height > 0 ? *screen : fallback_screen;
    return {shown.x + shown.width - window_margin, shown.y + shown.height - window_margin};
}

shell::Rect frame_at(shell::Point corner, shell::Size size) {
    return {corner.x - size.width, corner.y - size.height, size.width, size.height};
}

shell::Point corner_of(const shell::Rect& frame) { return {frame.x + frame.width, frame.y + frame.height}; }

namespace {

// The start of a span of `length` moved into [low, low + room], its end winning when it cannot fit.
double kept_within(double start, double length, double low, double room) {
    // The min comes last so that the end wins: in a room of 1920 from 0, a length of 400 at 1800
    // moves to 1520, and a length of 2000 starts at -80.
    return std::min(low + room - length, std::max(start, low));
}

}  // namespace

shell::Rect kept_on(const shell::Rect& frame, const shell::Rect& screen) {
    return {kept_within(frame.x, frame.width, screen.x, screen.width),
            kept_within(frame.y, frame.height, screen.y, screen.height), frame.width, frame.height};
}

shell::Rect centered_in(shell::Size wanted, const shell::Rect& area, bool resizable) {
    auto size = wanted;
    // An area smaller than the decorations themselves is no monitor that was read.
    const bool readable = area.width > decoration_room.width && area.height > decoration_room.height;
    if (resizable && readable) {
        size.width = std::min(size.width, area.width - decoration_room.width);
        size.height = std::min(size.height, area.height - decoration_room.height);
    }
    // Uses the size already reduced above. What still does not fit starts at the area's own edge,
    // not before it.
    const double x = std::max(0.0, (area.width - size.width - decoration_room.width) / 2);
    const double y = std::max(0.0, (area.height - size.height - decoration_room.height) / 2);
    return {area.x + x, area.y + y, size.width, size.height};
}

shell::Rect bounded(const shell::Rect& frame) {
    // std::clamp would hand a NaN back unchanged, hence the test before it; infinities end at the
    // bounds.
    auto within = [](double value, double low) { return std::isnan(value) ? 0 : std::clamp(value, low, max_extent); };
    return {within(frame.x, -max_extent), within(frame.y, -max_extent), within(frame.width, 0),
            within(frame.height, 0)};
}

}  // namespace quorvel::placement
