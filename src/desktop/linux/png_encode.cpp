/*
 * Shrinks RGB pictures by averaging blocks of pixels and writes them as PNG into a string. Both
 * work on tightly packed rows, so a row starts at its number times the width times 3.
 */
#include "desktop/linux/png_encode.hpp"

#include <png.h>

#include <algorithm>

namespace quorvel::desktop::linux {

Pixels scaled_to(const Pixels& pixels, std::uint32_t max_size) {
    auto larger = std::max(pixels.width, pixels.height);
    if (larger <= max_size || max_size == 0) return pixels;
    Pixels out;
    // The product is taken in 64 bits before dividing. For 3840x2160 and a limit of 1280 this
    // gives 1280x720; a 5000x2 strip limited to 1000 would get height 0, so 1 is the least.
    out.width = std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(pixels.width) * max_size / larger));
    out.height = std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(pixels.height) * max_size / larger));
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        // Each new row averages source rows y0 up to but not including y1. Going from 5 rows to 2,
        // the first takes rows 0 and 1, the second rows 2 to 4, so none is skipped or counted
        // twice.
        std::uint32_t y0 = y * pixels.height / out.height, y1 = std::max(y0 + 1, (y + 1) * pixels.height / out.height);
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t x0 = x * pixels.width / out.width, x1 = std::max(x0 + 1, (x + 1) * pixels.width / out.width);
            std::uint64_t sums[3] = {0, 0, 0};
            for (auto sy = y0; sy < y1; ++sy)
                for (auto sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c) sums[c] += pixels.rgb[(std::size_t(sy) * pixels.width + sx) * 3 + c];
            std::uint64_t count = std::uint64_t(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                out.rgb[(std::size_t(y) * out.width + x) * 3 + c] = std::uint8_t(sums[c] / count);
        }
    }
    return out;
}

namespace {

// libpng calls this with each piece of output; the I/O pointer is the string set in encode_png.
void append(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}

}  // namespace

Result<std::string, std::string> encode_png(const Pixels& pixels) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Covers both failed allocations, since info stays null when png is.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail(std::string("encodage PNG impossible"));
    }
    // Must come before the calls below, any of which may fail. A picture with a zero side ends
    // here too, as libpng refuses such a header.
    if (setjmp(png_jmpbuf(png))) {  // libpng reports its errors by jumping back here.
        png_destroy_write_struct(&png, &info);
        return fail(std::string("encodage PNG impossible"));
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, pixels.width, pixels.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);  // Captures go to the server at once; speed beats a few bytes.
    png_write_info(png, info);
    for (std::uint32_t row = 0; row < pixels.height; ++row)
        png_write_row(png, pixels.rgb.data() + std::size_t(row) * pixels.width * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace quorvel::desktop::linux
