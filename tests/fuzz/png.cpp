// A PNG from outside, as the pictures that the record programs' routes search: the decoder gives a picture whose
// size matches its pixels, or none, and never reads or writes past what it holds.
#include <cstdlib>

#include "core/ehr/rgb_image.hpp"
#include "split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = quorvel::mediway::decode_png(quorvel::fuzzing::as_text(data, size));
    if (image && image->rgb.size() != std::size_t(image->width) * image->height * 3) std::abort();
    return 0;
}
