#pragma once
// Synthetic 16 kHz PCM16 for the live audio tests: blocks of 20 ms whose loudness (RMS) is exactly the given
// value, a square wave of that amplitude.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/live/voice_gate.hpp"

namespace quorvel::testing {

inline std::int16_t sample(const std::string& pcm, std::size_t index) {
    auto low = static_cast<std::uint8_t>(pcm[2 * index]);
    auto high = static_cast<std::uint8_t>(pcm[2 * index + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

inline void append_samples(std::string& pcm, int amplitude, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
        auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>(i % 2 == 0 ? amplitude : -amplitude));
        pcm += static_cast<char>(value & 0xff);
        pcm += static_cast<char>(value >> 8);
    }
}

// One 20 ms block a loudness.
inline std::string blocks(std::initializer_list<int> loudness) {
    std::string pcm;
    for (int level : loudness) append_samples(pcm, level, live::block_bytes / 2);
    return pcm;
}

inline std::string repeated(int loudness, std::size_t count) {
    std::string pcm;
    for (std::size_t i = 0; i < count; ++i) append_samples(pcm, loudness, live::block_bytes / 2);
    return pcm;
}

// Whether every byte of block `index` is zero.
inline bool silent_block(const std::string& pcm, std::size_t index) {
    auto start = index * live::block_bytes;
    for (std::size_t i = start; i < std::min(pcm.size(), start + live::block_bytes); ++i)
        if (pcm[i] != 0) return false;
    return true;
}

// A gate that has learned `level` and is closed.
inline live::VoiceGate calibrated(double level) {
    live::VoiceGate gate;
    gate.level = level;
    gate.calibration_count = 15;
    return gate;
}

}  // namespace quorvel::testing
