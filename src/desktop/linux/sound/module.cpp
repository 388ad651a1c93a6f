// The entry point of "quorvel-sound.so", which the program opens at its first question to the sound server.
#include <atomic>
#include <string>

#include "desktop/linux/sound/parts.hpp"

namespace quorvel::desktop::linux::sound {
namespace {

class PulseSound final : public Sound {
public:
    explicit PulseSound(const Host& host) : host_(host) { report_to(host_); }

    SourceProbe probe_default_source(Duration limit) override { return ask_default_source(limit); }
    Result<OpenedInput, MicrophoneError> start_input(FrameSink sink, const DefaultSource& source) override {
        return start_rtaudio_input(std::move(sink), source, "Quorvel Agent " + std::to_string(++streams_));
    }

private:
    Host host_;
    std::atomic<std::uint64_t> streams_{0};  // Names each stream apart on the server.
};

}  // namespace
}  // namespace quorvel::desktop::linux::sound

extern "C" __attribute__((visibility("default"))) quorvel::desktop::linux::sound::Sound* quorvel_sound_v1(
    const quorvel::desktop::linux::sound::Host& host) {
    static quorvel::desktop::linux::sound::PulseSound sound(host);
    return &sound;
}
