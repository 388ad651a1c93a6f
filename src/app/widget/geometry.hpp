#pragma once
// Where the widget window sits, in logical points. The window's bottom-right corner is its anchor (see
// shell/placement.hpp); what is here is the widget's own part: the visible pill inside its window.
#include <optional>

#include "shell/placement.hpp"
#include "shell/shell.hpp"

namespace quorvel::widget {

using Point = shell::Point;
using Size = shell::Size;
using Rect = shell::Rect;

// The visible widget is inset by this much on every side of its window, for its shadow.
constexpr double window_inset = 4;
// The visible widget keeps this much from the edges of its screen.
constexpr double screen_margin = placement::window_margin + window_inset;

// The window's bottom-right corner: the one the doctor dragged it to, else the default place on the primary
// monitor (`monitor`, absent when there is none), 24 points from its edges for the visible widget.
Point anchor(std::optional<Point> dragged, std::optional<Rect> monitor);

// The outer window around a visible widget of `visible` size whose bottom-right corner is `corner`: the widget
// grows up and to the left from that corner.
Rect window_frame(Size visible, Point corner);

// The visible widget inside that window.
Rect visible_frame(const Rect& window);

// Whether two frames differ by at least half a point on any side: smaller moves are not worth telling anyone.
bool moved(const Rect& before, const Rect& after);

}  // namespace quorvel::widget
