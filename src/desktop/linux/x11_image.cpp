#include "desktop/linux/x11_image.hpp"

#include <X11/Xutil.h>

namespace quorvel::desktop::linux {

namespace {

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    auto value = (pixel & mask) >> __builtin_ctzl(mask);
    auto top = mask >> __builtin_ctzl(mask);
    return std::uint8_t(top == 255 ? value : value * 255 / top);
}

}  // namespace

ImageHandle grab_screen(Display* display, Window root, const Rect& area) {
    return ImageHandle(XGetImage(display, root, int(area.x), int(area.y), unsigned(area.width), unsigned(area.height),
                                 AllPlanes, ZPixmap));
}

Pixels pixels_of(const XImage& image, int x, int y, int width, int height) {
    Pixels pixels{std::uint32_t(width), std::uint32_t(height), {}};
    pixels.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    auto& source = const_cast<XImage&>(image);  // XGetPixel takes no const image, and reads only.
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            unsigned long pixel = XGetPixel(&source, x + column, y + row);
            auto* out = &pixels.rgb[(std::size_t(row) * std::size_t(width) + std::size_t(column)) * 3];
            out[0] = channel(pixel, image.red_mask);
            out[1] = channel(pixel, image.green_mask);
            out[2] = channel(pixel, image.blue_mask);
        }
    return pixels;
}

}  // namespace quorvel::desktop::linux
