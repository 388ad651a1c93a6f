#pragma once
// Asks the PulseAudio server (the one PULSE_SERVER or the session names) for its default source, within a time
// limit: a sound server that hangs must not hang the take that asks. Never starts a server.
#include <cstdint>
#include <string>
#include <variant>

#include "base/clock.hpp"

namespace quorvel::desktop::linux {

struct DefaultSource {
    std::string name;
    std::string description;  // What the user sees, "Built-in Audio Analog Stereo" ...
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
};
// No default source, or only the monitor of an output, which hears the speakers and not the doctor.
struct NoSource {};
struct ServerUnreachable {
    std::string detail;  // Empty when the server did not answer in time.
};
using SourceProbe = std::variant<DefaultSource, NoSource, ServerUnreachable>;

SourceProbe probe_default_source(Duration limit);

}  // namespace quorvel::desktop::linux
