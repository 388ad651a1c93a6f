/*
 * Converts between the visible pill and the larger window around it: window_frame adds the inset
 * on both sides of each axis, and visible_frame takes it off again.
 */
#include "app/widget/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace quorvel::widget {

static_assert(screen_margin == 24, "the visible widget keeps 24 points from the edges");

Point anchor(std::optional<Point> dragged, std::optional<Rect> monitor) {
    return dragged ? *dragged : placement::default_corner(monitor);
}

Rect window_frame(Size visible, Point corner) {
    return placement::frame_at(corner, {visible.width + 2 * window_inset, visible.height + 2 * window_inset});
}

Rect visible_frame(const Rect& window) {
    // A window narrower than its two insets, say 6 points against 8, gives width 0, not a negative
    // one.
    return {window.x + window_inset, window.y + window_inset, std::max(window.width - 2 * window_inset, 0.0),
            std::max(window.height - 2 * window_inset, 0.0)};
}

bool moved(const Rect& before, const Rect& after) {
    constexpr double least_move = 0.5;
    return std::abs(before.x - after.x) >= least_move || std::abs(before.y - after.y) >= least_move ||
           std::abs(before.width - after.width) >= least_move || std::abs(before.height - after.height) >= least_move;
}

}  // namespace quorvel::widget
