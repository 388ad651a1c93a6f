#include "desktop/linux/pulse_probe.hpp"

#include "desktop/linux/sound_module.hpp"

namespace quorvel::desktop::linux {

// Without the sound module nothing can reach the server: the take and the checklist say that it does not answer.
SourceProbe probe_default_source(Duration limit) {
    auto opened = sound::sound();
    if (!opened) return ServerUnreachable{opened.error()};
    return (*opened)->probe_default_source(limit);
}

}  // namespace quorvel::desktop::linux
