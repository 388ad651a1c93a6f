#pragma once
// The system's default microphone, as the recorder needs it. One real implementation a platform (desktop/linux:
// RtAudio over PulseAudio) and a fake for tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace quorvel::desktop {

// Interleaved float frames, called on the audio system's own thread for every delivery. It must only convert and
// append: whatever it does delays the device.
using FrameSink = std::function<void(std::span<const float> interleaved, std::uint32_t channels)>;

// A running input. Destroying it stops the device; once the destructor has returned the sink is never called again.
class InputStream {
public:
    virtual ~InputStream() = default;
    // The stream died for good: the sound server ended, or its source went away with none to move to but the
    // monitor of an output, which hears the speakers. It never delivers again, though the default input may be
    // opened anew. Any thread.
    virtual bool lost() const { return false; }
};

struct OpenedInput {
    std::unique_ptr<InputStream> stream;
    std::uint32_t rate = 0;  // What the sink receives, in frames a second.
};

struct MicrophoneError {
    enum class Kind {
        no_device,    // No default input at all.
        unreachable,  // The sound server did not answer, or answered that it cannot serve.
        refused,      // The device exists but would not open or start.
    };
    Kind kind;
    std::string detail;
};

class Microphone {
public:
    virtual ~Microphone() = default;
    // Opens the default input and starts delivering to `sink`. May block on the sound server for a bounded time.
    virtual Result<OpenedInput, MicrophoneError> open(FrameSink sink) = 0;
    // The default input's name; none when there is no input or its name cannot be read.
    virtual std::optional<std::string> input_name() = 0;
};

}  // namespace quorvel::desktop
