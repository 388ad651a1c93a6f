#include "shell/placement.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvel::placement
