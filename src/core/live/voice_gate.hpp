#pragma once
// The two signal processors on the live audio path, fed every chunk of 16 kHz mono PCM16 the recorder delivers.
// Both work in blocks of 20 ms (640 bytes, the chunk's last block maybe shorter) and judge a block by its
// loudness, the RMS of its samples. Pure computation: no I/O, no locks; they run inside the live state's lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorvel::live {

inline constexpr std::size_t block_bytes = 640;

// Silences the audio between words and counts voiced time. It learns the doctor's loudness from the first 15
// loud blocks it hears, once a run of the agent; afterwards three loud blocks in a row open it, it keeps open
// for 500 ms after the last one, and it goes on following the voice's level slowly.
struct VoiceGate {
    std::optional<double> level;  // absent until calibrated
    double calibration_sum = 0;
    std::uint64_t hangover_ms = 0;
    std::uint64_t loud_run = 0;
    std::uint64_t voiced_ms = 0;  // read and reset by the caller
    std::uint32_t calibration_count = 0;
    bool open = false;
    bool last_voiced = false;

    // Rewrites `pcm` in place: unvoiced blocks become zeros, the edges of a voiced stretch fade over 5 ms so that
    // the cut does not click. The length never changes. True when at least one block is voiced.
    bool process(std::span<char> pcm);
    // Forgets the current take and keeps the calibration.
    void start_take();
};

// Decides, in piece mode, when the current piece is long enough (10 s) and the doctor is pausing (500 ms under
// a background floor that it estimates as it goes), so that the caller ends the piece there.
struct PieceCutter {
    std::uint64_t piece_ms = 0;
    double floor = 50.0;
    std::uint64_t quiet_ms = 0;

    // Fed each chunk after the gate; true when the piece ends here.
    bool after_chunk(std::string_view pcm);
};

// Ramps the first 80 samples of one block (all of them when fewer) up from zero, or down to zero, zeroing the rest
// of the block after a ramp down.
void apply_fade(std::span<char> block, bool fade_in);

// The RMS of the block's whole samples; 0 without one.
double loudness(std::string_view block);

}  // namespace quorvel::live
