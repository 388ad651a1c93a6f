#include "app/widget/geometry.hpp"

#include <cmath>

namespace quorvel::widget {

Point anchor(std::optional<Point> dragged, std::optional<Rect> monitor) {
    if (dragged) return *dragged;
    if (!monitor) return fallback_corner;
    // The margin is measured to the visible widget, not to its window.
    double inward = screen_margin - window_inset;
    return {monitor->x + monitor->width - inward, monitor->y + monitor->height - inward};
}

Rect window_frame(Size visible, Point corner) {
    double width = visible.width + 2 * window_inset;
    double height = visible.height + 2 * window_inset;
    return {corner.x - width, corner.y - height, width, height};
}

Rect visible_frame(const Rect& window) {
    return {window.x + window_inset, window.y + window_inset, window.width - 2 * window_inset,
            window.height - 2 * window_inset};
}

bool moved(const Rect& before, const Rect& after) {
    constexpr double least_move = 0.5;
    return std::abs(before.x - after.x) >= least_move || std::abs(before.y - after.y) >= least_move ||
           std::abs(before.width - after.width) >= least_move || std::abs(before.height - after.height) >= least_move;
}

}  // namespace quorvel::widget
