#pragma once
// A PNG decoded to 8-bit RGB, rows from top to bottom, three bytes a pixel. The decoder trusts nothing in the
// file: a malformed stream, or a picture whose pixels would take more than `decode_limit` bytes, is refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvel::mediway {

constexpr std::size_t decode_limit = 67'108'864;

struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return rgb.data() + (std::size_t(y) * width + x) * 3;
    }
};

// Palettes expanded, 16-bit samples brought to 8, grey spread over the three channels, alpha dropped.
std::optional<RgbImage> decode_png(std::string_view png);

}  // namespace quorvel::mediway
