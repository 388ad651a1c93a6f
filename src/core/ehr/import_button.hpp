#pragma once
// Sharpens the box that the vision locator gave for Mediway's import button: a small steel-blue toolbar button
// that carries a white downward triangle. Around the located box it looks for blue button shapes on the same
// screenshot, then for the white triangle inside them, and keeps the located box when nothing convincing is
// there. Pure; callable from any thread. One decode of the PNG and a few column scans per call.
#include <string>
#include <string_view>

#include "core/ehr/rgb_image.hpp"
#include "core/ehr/zez.hpp"

namespace quorvel::mediway {

// How the refined box was found.
enum class Method { triangle_pixel, nearest_button, zez_raw };
std::string_view name_of(Method method);

struct Refined {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    Method method = Method::zez_raw;
    bool operator==(const Refined&) const = default;
};

// Never fails: a picture that cannot be read or searched gives the located box, as "zez_raw".
Refined refine_import_button(std::string_view png, const zez::Found& located);
// The search itself, on a decoded picture.
Refined find_triangle_button(const RgbImage& image, const zez::Found& located);

}  // namespace quorvel::mediway
