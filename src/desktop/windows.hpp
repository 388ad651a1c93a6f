#pragma once
// Programs and windows on screen. One real implementation a platform (desktop/linux: EWMH over X11) and a fake
// for tests. All coordinates are those of the screen, shared with clicks and accessibility rectangles.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/accessibility.hpp"

namespace quorvel::desktop {

struct Program {
    std::int32_t pid = 0;
    std::optional<std::string> app_id;  // The identifier the logic compares ("com.citrix.receiver.icaviewer.mac").
    std::uint32_t window = 0;           // Its active window; 0 when not known.
};

struct WindowInfo {
    Rect bounds;
    std::int32_t pid = 0;
    std::uint32_t id = 0;
};

struct Capture {
    std::string png;
    Rect bounds;        // What the picture shows, clipped to the screen.
    WindowInfo window;  // The window pictured, as the window list gave it: a later click checks it is still there.
};

class Windows {
public:
    virtual ~Windows() = default;
    virtual std::optional<Program> frontmost() = 0;
    // The front ordinary window of another program than `own_pid`, at least 120 by 120.
    virtual std::optional<WindowInfo> front_window(std::int32_t own_pid) = 0;
    // Asks the window manager to bring the window forward.
    virtual void activate(const WindowInfo& window) = 0;
    // A PNG of the window, its larger side brought down to `max_size`; kept in memory, never in a file.
    virtual Result<Capture, std::string> capture(const WindowInfo& window, std::uint32_t max_size) = 0;
};

}  // namespace quorvel::desktop
