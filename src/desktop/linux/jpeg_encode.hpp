#pragma once
// JPEG encoding in memory, for the pictures the agent sends to the server.
#include <string>

#include "base/result.hpp"
#include "desktop/linux/png_encode.hpp"

namespace quorvel::desktop::linux {

// `quality` from 1 to 100.
Result<std::string, std::string> encode_jpeg(const Pixels& pixels, int quality = 90);

}  // namespace quorvel::desktop::linux
