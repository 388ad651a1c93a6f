#pragma once
// Pictures of the screen as the X server holds them, turned into plain pixels.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

#include "desktop/accessibility.hpp"
#include "desktop/linux/png_encode.hpp"

namespace quorvel::desktop::linux {

struct DestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImageHandle = std::unique_ptr<XImage, DestroyImage>;

// What the screen shows in `area` (screen coordinates, clipped to the screen by the caller); none when the server
// refused.
ImageHandle grab_screen(Display* display, Window root, const Rect& area);
// The part of `image` at (`x`, `y`) of `width` by `height` pixels, three bytes a pixel; the area must lie inside.
Pixels pixels_of(const XImage& image, int x, int y, int width, int height);

}  // namespace quorvel::desktop::linux
