#pragma once
// RtAudio and the PulseAudio client live in a module of their own, "quorvel-sound.so" beside the program, opened
// at the first question to the sound server. They pull in some sixteen libraries, and loading them at start would
// delay the widget's first frame for what only a take and the setup's checklist need.
// The module and the program come from the same build: the interface below is plain C++ over the same library.
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "desktop/audio/microphone.hpp"
#include "desktop/linux/pulse_probe.hpp"

namespace quorvel::desktop::linux::sound {

// What the module needs of the program: its log, so that the module's reports reach the agent's log file.
struct Host {
    void (*warn)(std::string_view message);
};

class Sound {
public:
    virtual SourceProbe probe_default_source(Duration limit) = 0;
    // Starts the default input for `source`, at its rate when the server opens it; the sink then gets its frames.
    virtual Result<OpenedInput, MicrophoneError> start_input(FrameSink sink, const DefaultSource& source) = 0;

protected:
    ~Sound() = default;
};

// The module's one exported function; its name changes with the interface.
inline constexpr const char* entry_point = "quorvel_sound_v1";
using Entry = Sound* (*)(const Host& host);

inline constexpr std::string_view module_name = "quorvel-sound.so";

// Opens the module beside this program at the first call, from any thread; later calls give the same answer.
Result<Sound*, std::string> sound();

}  // namespace quorvel::desktop::linux::sound
