#pragma once
// The rights of permissions.hpp on X11: accessibility while XTest and the AT-SPI registry answer, the screen while
// the display can be pictured, the microphone while the sound server names a default source.
#include <functional>

#include "desktop/linux/xtest_input.hpp"
#include "desktop/permissions.hpp"

namespace quorvel::desktop::linux {

// `input` may be null (no display) and `registry_answers` empty (no accessibility): that right is then refused.
// `input` outlives the facilities.
Facilities system_facilities(XTestInput* input, std::function<bool()> registry_answers,
                             Duration microphone_limit = std::chrono::seconds(1));

// Whether the display answers and gives a picture of one of its pixels.
bool display_can_be_pictured();

}  // namespace quorvel::desktop::linux
