#pragma once
// What the floating panels need of X11 beyond Qt: which window holds the keyboard, handing it back to that
// window, showing a panel on every desktop, moving it with the pointer, whether a compositor draws transparency,
// and the pointer in pixels.
#include <cstdint>
#include <optional>

namespace quorvel::shell::qt::x11 {

using WindowId = std::uint32_t;

// The window that the window manager calls active; none without X11 or without an active window.
std::optional<WindowId> active_window();
// Asks the window manager to activate `window`, as a pager would, so that no focus-stealing rule refuses it.
void activate(WindowId window);
// Before the window is mapped: the window manager shows it on every desktop.
void show_on_all_desktops(WindowId window);
// Asks the window manager to move `window` with the pointer while the first button stays down, from where the
// pointer is now. The position comes from the server: the one Qt keeps can be stale for a panel that never had
// the keyboard, and the window would then jump by the difference when the move starts.
// False without X11 or when the pointer is on another screen.
bool start_move(WindowId window);
// Whether the first pointer button is down, as the server sees it: the window manager's move grabs the pointer,
// so the program hears of no release of its own. False without X11.
bool first_button_down();
// Whether a compositing manager runs on the default screen.
bool has_compositor();

struct PixelPoint {
    int x = 0;
    int y = 0;
};
// The pointer on the root window, in physical pixels; none without X11.
std::optional<PixelPoint> pointer();

}  // namespace quorvel::shell::qt::x11
