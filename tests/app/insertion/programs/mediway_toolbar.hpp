#pragma once
// What the stand-in Mediway window shows, shared by the window program and the test that clicks into it.
#include "support/toolbar_picture.hpp"

namespace quorvel::testing {

inline constexpr int toolbar_window_width = 960;
inline constexpr int toolbar_window_height = 560;
inline constexpr char toolbar_window_title[] = "Mediway - Nouvelle consultation";

// The window's content, and where its buttons are in it.
inline Picture toolbar_window(Toolbar& toolbar) {
    Picture picture(toolbar_window_width, toolbar_window_height, {250, 250, 250});
    toolbar = draw_toolbar(picture, toolbar_window_width - 30, 24);
    return picture;
}

}  // namespace quorvel::testing
