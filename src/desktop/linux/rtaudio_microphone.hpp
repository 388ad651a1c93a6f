#pragma once
// The default microphone through RtAudio on PulseAudio. The server is asked first, within a time limit, whether it
// answers and has a default source, so that neither a missing microphone nor a hung server blocks a take.
#include "base/clock.hpp"
#include "desktop/audio/microphone.hpp"

namespace quorvel::desktop::linux {

class RtAudioMicrophone final : public Microphone {
public:
    static constexpr auto default_probe_limit = 1500ms;

    explicit RtAudioMicrophone(Duration probe_limit = default_probe_limit) : probe_limit_(probe_limit) {}

    Result<OpenedInput, MicrophoneError> open(FrameSink sink) override;
    std::optional<std::string> input_name() override;

private:
    Duration probe_limit_;
};

}  // namespace quorvel::desktop::linux
