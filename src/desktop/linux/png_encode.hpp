#pragma once
// Screen pictures in memory: scaling and PNG encoding, with no file in between.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quorvel::desktop::linux {

struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // Row by row, three bytes a pixel.
};

// Brings the larger side down to `max_size`, averaging the pixels each new one covers; smaller pictures stay.
Pixels scaled_to(const Pixels& pixels, std::uint32_t max_size);
Result<std::string, std::string> encode_png(const Pixels& pixels);

}  // namespace quorvel::desktop::linux
