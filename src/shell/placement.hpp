#pragma once
// Where the widget window stands. The window's bottom-right corner is its anchor: the window grows up and to the
// left from it, so a resize never moves the corner the user chose. All values are logical points.
#include "shell/shell.hpp"

#include <optional>

namespace quorvel::placement {

// The visible widget is inset 4 points in its window, so a window 20 points from the edges shows the pill 24
// points from them.
constexpr double window_margin = 20;
// The screen assumed when the primary monitor cannot be read; the widget keeps its margin on it too.
constexpr shell::Rect fallback_screen{0, 0, 1400, 860};

// The corner of a widget that nobody moved: the monitor's bottom-right corner, moved in by window_margin.
shell::Point default_corner(const std::optional<shell::Rect>& screen);
// The frame of a window of `size` whose bottom-right corner is `corner`.
shell::Rect frame_at(shell::Point corner, shell::Size size);
shell::Point corner_of(const shell::Rect& frame);
// The frame moved by as little as it takes to lie on `screen`. One larger than the screen keeps its bottom-right
// corner on it: the widget's panels open above its pill, and the pill stays within reach.
shell::Rect kept_on(const shell::Rect& frame, const shell::Rect& screen);

// What the window manager adds around a decorated window (title bar and borders), at most, for the windows that
// open in the middle of the screen; its exact size is known only once the window shows.
constexpr shell::Size decoration_room{16, 40};
// Where a window of `wanted` content size opens in the middle of `area` (the part of the monitor that panels
// leave free): the top-left corner of its frame, and its content size. A resizable window that would not show
// whole with its decorations is made smaller, so that its bottom edge (the setup window's « Terminer ») stays on
// the screen; a window of fixed size keeps its size.
shell::Rect centered_in(shell::Size wanted, const shell::Rect& area, bool resizable);

// The largest coordinate or size, in points, of any frame: far beyond every screen, and within the 16 bits that
// X11 gives a window's position, so that the conversion to whole pixels cannot overflow.
constexpr double max_extent = 32767;
// The frame within what a screen can show: coordinates within max_extent either way, sizes from 0 to max_extent,
// and 0 for what is no number. The Qt shell passes every frame that it is asked for through it: pages measure
// some of them, and a fault of theirs must not become a window of any size.
shell::Rect bounded(const shell::Rect& frame);

}  // namespace quorvel::placement
