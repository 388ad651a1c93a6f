#pragma once
// The interactive capture: the user drags a rectangle over the screen and the agent receives that area as a JPEG.
// One real implementation a platform (desktop/linux: a rubber band of our own over the screen) and fakes in tests.
#include <optional>
#include <string>

#include "base/result.hpp"

namespace quorvel::desktop {

class AreaCapture {
public:
    virtual ~AreaCapture() = default;
    // Blocks until the user has chosen. The JPEG of the chosen area, in memory; nothing when the user cancelled
    // (Escape, the right button, a click without a drag, or no choice within the limit); an error text when the
    // screen could not be captured.
    virtual Result<std::optional<std::string>, std::string> capture_area() = 0;
};

}  // namespace quorvel::desktop
