/*
 * Turns the answer of the sound server's probe into an opened microphone, an error or a name to
 * show. Each call probes afresh, so a changed default source is noticed.
 */
#include "desktop/linux/rtaudio_microphone.hpp"

#include "desktop/linux/pulse_probe.hpp"
#include "desktop/linux/sound_module.hpp"

namespace quorvel::desktop::linux {

// Nothing is opened until the probe has found a source, whose rate and channels then guide the
// stream.
Result<OpenedInput, MicrophoneError> RtAudioMicrophone::open(FrameSink sink) {
    auto probe = probe_default_source(probe_limit_);
    if (std::holds_alternative<NoSource>(probe)) return fail(MicrophoneError{MicrophoneError::Kind::no_device, {}});
    if (auto* unreachable = std::get_if<ServerUnreachable>(&probe))
        return fail(MicrophoneError{MicrophoneError::Kind::unreachable, unreachable->detail});
    // The probe answered, so the module is open.
    return (*sound::sound())->start_input(std::move(sink), std::get<DefaultSource>(probe));
}

// No source and no server look alike here: both give no name.
std::optional<std::string> RtAudioMicrophone::input_name() {
    auto probe = probe_default_source(probe_limit_);
    if (auto* source = std::get_if<DefaultSource>(&probe)) return source->description;
    return std::nullopt;
}

}  // namespace quorvel::desktop::linux
