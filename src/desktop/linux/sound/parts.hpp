#pragma once
// The pieces of the sound module, which its entry point gathers into one Sound.
#include <memory>
#include <string>

#include "desktop/linux/sound_module.hpp"

namespace quorvel::desktop::linux::sound {

SourceProbe ask_default_source(Duration limit);

// Where the streams' reports go, for the life of the process; given once, before the first stream.
void report_to(const Host& host);

// A microphone pulled out leaves the server free to move its streams onto what is left, without a word to them; when
// that is the monitor of an output, a take would record the speakers instead of the doctor. The watch follows one
// stream on the server's notices, on a thread of the client library's own: starting it never waits for the server,
// and asking it is one atomic read, fit for the audio thread.
class StreamWatch {
public:
    virtual ~StreamWatch() = default;
    // The server has moved the stream onto the monitor of an output, at any time since the watch started.
    virtual bool on_monitor() const = 0;
};
// Watches the stream of this process whose client is named `client_name`.
std::unique_ptr<StreamWatch> watch_stream(std::string client_name);

// Opens the default input as a client named `client_name`, which no other stream of this process bears.
Result<OpenedInput, MicrophoneError> start_rtaudio_input(FrameSink sink, const DefaultSource& source,
                                                         std::string client_name);

}  // namespace quorvel::desktop::linux::sound
