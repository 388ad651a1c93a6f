/*
 * Builds the checks behind the desktop's permissions; each one asks afresh when it is called, so
 * nothing is tested while they are built.
 */
#include "desktop/linux/system_permissions.hpp"

#include <X11/Xlib.h>

#include <variant>

#include "desktop/linux/pulse_probe.hpp"
#include "desktop/linux/x11_connection.hpp"
#include "desktop/linux/x11_image.hpp"

namespace quorvel::desktop::linux {

bool display_can_be_pictured() {
    auto connection = X11Connection::open();
    if (!connection) return false;
    return grab_screen(connection->display(), connection->root(), Rect{0, 0, 1, 1}) != nullptr;
}

Facilities system_facilities(XTestInput* input, std::function<bool()> registry_answers, Duration microphone_limit) {
    return {
        .accessibility =
            [input, registry_answers = std::move(registry_answers)] {
                // The order matters: a null input or an empty function ends the test before it is
                // used, and the registry is asked only once the input is trusted.
                return input && registry_answers && input->trusted() && registry_answers();
            },
        .screen_capture = display_can_be_pictured,
        .microphone =
            [microphone_limit] {
                return std::holds_alternative<DefaultSource>(probe_default_source(microphone_limit));
            },
    };
}

}  // namespace quorvel::desktop::linux
