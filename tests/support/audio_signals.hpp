#pragma once
// Small signals and measures for audio tests.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace quorvel::testing {

inline std::vector<float> tone(double frequency, std::uint32_t rate, double seconds, float level = 0.5f) {
    std::vector<float> out(std::size_t(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = level * float(std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return out;
}

// The power of one frequency in the signal (Goertzel), per sample.
inline double power_at(std::span<const float> samples, double frequency, std::uint32_t rate) {
    double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / double(samples.size() * samples.size());
}

}  // namespace quorvel::testing
