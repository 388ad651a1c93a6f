#include "shell/placement.hpp"

namespace quorvel::placement {

shell::Point default_corner(const std::optional<shell::Rect>& screen) {
    const auto& shown = screen && screen->width > 0 && screen->height > 0 ? *screen : fallback_screen;
    return {shown.x + shown.width - window_margin, shown.y + shown.height - window_margin};
}

shell::Rect frame_at(shell::Point corner, shell::Size size) {
    return {corner.x - size.width, corner.y - size.height, size.width, size.height};
}

shell::Point corner_of(const shell::Rect& frame) { return {frame.x + frame.width, frame.y + frame.height}; }

}  // namespace quorvel::placement
