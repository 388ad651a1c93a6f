#pragma once
// The pieces of the sound module, which its entry point gathers into one Sound.
#include "desktop/linux/sound_module.hpp"

namespace quorvel::desktop::linux::sound {

SourceProbe ask_default_source(Duration limit);

// Where the streams' reports go, for the life of the process; given once, before the first stream.
void report_to(const Host& host);

Result<OpenedInput, MicrophoneError> start_rtaudio_input(FrameSink sink, const DefaultSource& source);

}  // namespace quorvel::desktop::linux::sound
