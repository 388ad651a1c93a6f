#pragma once
// One take from the default microphone (or from test audio), on a capture thread of its own. Every 250 ms the
// thread drains what the device delivered, resamples it to 16 kHz mono PCM16 and hands the chunk to the take's
// owner; on stop it drains once more, so the last partial chunk is kept, and hands back the whole take. A stream that
// dies under the take (the sound server ended) is opened anew at every drain until the default input answers again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "desktop/audio/microphone.hpp"
#include "desktop/audio/test_audio.hpp"

namespace quorvel::recorder {

// Called on the capture thread, one chunk of PCM16 bytes at a time, in the order of the audio.
using ChunkCallback = std::function<void(std::string pcm16)>;

constexpr auto drain_every = 250ms;
// How long a start may wait for the sound server before the take fails with "Micro indisponible".
constexpr auto default_start_limit = 3s;

// Where a take's audio comes from. The microphone and test audio must outlive the takes that use them.
struct Sources {
    std::shared_ptr<desktop::Microphone> microphone;
    std::shared_ptr<desktop::TestAudio> test_audio;  // Optional; when it names files they replace the microphone.
    Clock* clock = &real_clock();
    Duration start_limit = default_start_limit;
};

struct Control;

// The handle of one running take. Dropping it without stop cancels the take.
class Recording {
public:
    explicit Recording(std::shared_ptr<Control> control);
    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
    ~Recording();

    // Ends the take after one last drain: a 16 kHz mono WAV of every chunk with keep_whole, else no bytes.
    // Blocks until the capture thread has handed the take over; run it off the main thread.
    Result<std::string, std::string> stop() &&;
    // Ends the take without a last chunk and without a take.
    void cancel() &&;
    // While paused the device's audio is discarded as it arrives; test audio keeps playing.
    void set_paused(bool paused);
    bool paused() const;

private:
    std::shared_ptr<Control> control_;
};

// Blocks until the source is open or has failed: for at most the sources' start limit on the sound server, for as
// long as it takes to read a test file.
// Failures are the texts the widget shows: "Aucun micro disponible", "Micro indisponible",
// "Micro indisponible : …", "Micro non autorisé ou indisponible : …", or the test audio's own text.
Result<Recording, std::string> start_with(const Sources& sources, ChunkCallback on_chunk, bool keep_whole);

// The default input's name, or none.
std::optional<std::string> input_name(const Sources& sources);

}  // namespace quorvel::recorder
