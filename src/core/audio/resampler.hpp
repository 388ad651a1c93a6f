#pragma once
// A sample-rate converter that runs across calls: feeding a signal in pieces gives exactly what feeding it whole
// gives, so the capture's 250 ms drains join without a lost or repeated sample. Positions are kept as integers
// (output i stands at input i * from / to), so nothing drifts over an hour.
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::wav {

class Resampler {
public:
    // Both rates are above 0.
    Resampler(std::uint32_t from, std::uint32_t to);

    // Appends to `out` every output sample that the input so far determines.
    void push(std::span<const float> samples, std::vector<float>& out);
    // Appends the rest, once the input has ended: going up, the last input sample is held to the end.
    void finish(std::vector<float>& out);

private:
    void emit(std::vector<float>& out, bool ended);
    bool emit_down(std::vector<float>& out);
    bool emit_up(std::vector<float>& out, bool ended);
    float at(std::uint64_t index) const { return pending_[index - base_]; }

    std::uint64_t from_;
    std::uint64_t to_;
    std::vector<float> pending_;  // Input from `base_` on: what the next outputs still read.
    std::uint64_t base_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t next_ = 0;  // Index of the next output sample.
};

}  // namespace quorvel::wav
