#include "shell/placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace quorvel::placement {
namespace {

using shell::Point;
using shell::Rect;

TEST(Placement, PutsThePill24PointsFromTheBottomRightEdges) {
    EXPECT_EQ(default_corner(Rect{0, 0, 1280, 800}), (Point{1260, 780}));
    EXPECT_EQ(default_corner(Rect{1920, 0, 1440, 900}), (Point{3340, 880}));  // A primary monitor on the right.
    auto frame = frame_at(default_corner(Rect{0, 0, 1280, 800}), {344, 102});
    EXPECT_EQ(1280 - (frame.x + frame.width) + 4, 24);
    EXPECT_EQ(800 - (frame.y + frame.height) + 4, 24);
}

TEST(Placement, FallsBackWhenTheMonitorCannotBeRead) {
    // A 1400 x 860 screen is assumed, with the same margin as a real one.
    EXPECT_EQ(default_corner(std::nullopt), (Point{1380, 840}));
    EXPECT_EQ(default_corner(Rect{0, 0, 0, 0}), (Point{1380, 840}));
}

TEST(Placement, GrowsUpAndLeftFromTheCorner) {
    const Point corner{900, 600};
    for (shell::Size size : {shell::Size{344, 102}, {408, 650}, {60, 60}}) {
        auto frame = frame_at(corner, size);
        EXPECT_EQ(corner_of(frame), corner);
        EXPECT_EQ(frame.width, size.width);
    }
}

// A widget dragged near an edge grows up and left from its corner: the frame is moved back onto the monitor by
// as little as it takes, so that no card and no button of it lies off the screen.
TEST(Placement, KeepsAFrameOnTheMonitor) {
    struct Case {
        const char* what;
        Rect frame;
        Rect screen;
        Rect kept;
    };
    const Case cases[] = {
        {"inside", {500, 300, 344, 102}, {0, 0, 1280, 800}, {500, 300, 344, 102}},
        {"over the top and left edges", {-54, -92, 408, 204}, {0, 0, 1280, 800}, {0, 0, 408, 204}},
        {"over the right and bottom edges", {1000, 700, 408, 204}, {0, 0, 1280, 800}, {872, 596, 408, 204}},
        {"a monitor on the right", {1900, -40, 408, 204}, {1920, 0, 1440, 900}, {1920, 0, 408, 204}},
        {"a monitor above", {100, -1000, 400, 650}, {0, -900, 1440, 900}, {100, -900, 400, 650}},
        // Larger than the screen: its bottom-right part, with the pill, stays in view.
        {"taller than the screen", {10, 300, 400, 900}, {0, 0, 1280, 800}, {10, -100, 400, 900}},
        {"taller, dragged to the top", {10, -500, 400, 900}, {0, 0, 1280, 800}, {10, -100, 400, 900}},
        {"wider than the screen", {-30, 10, 900, 100}, {0, 0, 800, 600}, {-100, 10, 900, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(kept_on(c.frame, c.screen), c.kept) << c.what;
}

// A window opened in the middle of the screen shows whole, title bar and bottom edge included: the setup window's
// 800 points do not fit a 1280 x 800 or a 1366 x 768 laptop screen once the window manager has framed it.
TEST(Placement, CentresAWindowAndShrinksOneThatCannotShowWhole) {
    struct Case {
        const char* what;
        shell::Size wanted;
        Rect area;
        bool resizable;
        shell::Size shown;
    };
    const Case cases[] = {
        {"room to spare", {500, 800}, {0, 0, 1920, 1080}, true, {500, 800}},
        {"a monitor on the right", {500, 800}, {1920, 0, 1920, 1080}, true, {500, 800}},
        {"as tall as the screen", {500, 800}, {0, 0, 1280, 800}, true, {500, 800 - decoration_room.height}},
        {"under a top panel", {500, 800}, {0, 27, 1366, 741}, true, {500, 741 - decoration_room.height}},
        {"wider than the screen", {900, 400}, {0, 0, 800, 600}, true, {800 - decoration_room.width, 400}},
        // A window of fixed size keeps it: its page is laid out for that size alone.
        {"fixed size", {420, 470}, {0, 0, 800, 400}, false, {420, 470}},
    };
    for (const auto& c : cases) {
        auto frame = centered_in(c.wanted, c.area, c.resizable);
        EXPECT_EQ((shell::Size{frame.width, frame.height}), c.shown) << c.what;
        const double outer_width = frame.width + decoration_room.width;
        const double outer_height = frame.height + decoration_room.height;
        EXPECT_DOUBLE_EQ(frame.x - c.area.x, std::max(0.0, (c.area.width - outer_width) / 2)) << c.what;
        EXPECT_DOUBLE_EQ(frame.y - c.area.y, std::max(0.0, (c.area.height - outer_height) / 2)) << c.what;
        if (c.resizable) {
            EXPECT_LE(frame.x + outer_width, c.area.x + c.area.width) << c.what;
            EXPECT_LE(frame.y + outer_height, c.area.y + c.area.height) << c.what;
        }
    }
}

// Pages send sizes that the window system takes as whole pixels: a value beyond every screen, or none at all, would
// overflow that conversion. Every frame given to a window is first brought within what a screen can show.
TEST(Placement, BoundsAFrameToWhatAScreenCanShow) {
    constexpr double huge = 1e308;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Rect frame;
        Rect bounded;
    };
    const Case cases[] = {
        {"an ordinary frame", {-1200.5, 40, 300, 120.25}, {-1200.5, 40, 300, 120.25}},
        {"a huge height", {10, 20, 300, huge}, {10, 20, 300, max_extent}},
        {"a huge width and corner", {huge, -huge, huge, 100}, {max_extent, -max_extent, max_extent, 100}},
        {"negative sizes", {10, 20, -300, -huge}, {10, 20, 0, 0}},
        {"no number", {nan, nan, nan, nan}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(bounded(c.frame), c.bounded) << c.what;
}

}  // namespace
}  // namespace quorvel::placement
