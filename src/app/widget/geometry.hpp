#pragma once
// Where the widget window sits. Everything here is in logical points, and pure: the window shell turns it into
// physical pixels.
#include <optional>

namespace quorvel::widget {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// The visible widget is inset by this much on every side of its window, for its shadow.
constexpr double window_inset = 4;
// The visible widget keeps this distance from the screen's right and bottom edges until the doctor moves it.
constexpr double screen_margin = 24;
// Where the window's bottom-right corner goes when no screen can be asked.
constexpr Point fallback_corner{1400, 860};

// The window's bottom-right corner: the one the doctor dragged it to, else `screen_margin` from the primary
// monitor's corner (`monitor`, absent when there is none), else `fallback_corner`.
Point anchor(std::optional<Point> dragged, std::optional<Rect> monitor);

// The outer window around a visible widget of `visible` size whose bottom-right corner is `corner`: the widget
// grows up and to the left from that corner.
Rect window_frame(Size visible, Point corner);

// The visible widget inside that window.
Rect visible_frame(const Rect& window);

// Whether two frames differ by at least half a point on any side: smaller moves are not worth telling anyone.
bool moved(const Rect& before, const Rect& after);

}  // namespace quorvel::widget
