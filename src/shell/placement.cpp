#include "shell/placement.hpp"

namespace quorvel::placement {

shell::Point default_corner(const std::optional<shell::Rect>& screen) {
    if (!screen || screen->width <= 0 || screen->height <= 0) return fallback_corner;
    return {screen->x + screen->width - window_margin, screen->y + screen->height - window_margin};
}

shell::Rect frame_at(shell::Point corner, shell::Size size) {
    return {corner.x - size.width, corner.y - size.height, size.width, size.height};
}

shell::Point corner_of(const shell::Rect& frame) { return {frame.x + frame.width, frame.y + frame.height}; }

}  // namespace quorvel::placement
