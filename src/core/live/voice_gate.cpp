/*
 * Decides block by block what is voice, rewrites the chunk to match, and finds where a long
 * recording can be divided. Each block goes through one of three states: calibrating while no
 * level is known, then keeping while the gate is open and opening while it is closed. Samples
 * change only after the whole chunk is judged, because a later block can still turn earlier ones
 * voiced. State carries over between chunks, so they must come in order.
 */
#include "core/live/voice_gate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorvel::live {
namespace {

constexpr double calibration_threshold = 25.0;
constexpr std::uint32_t calibration_blocks = 15;
// The shares are fractions of the learned level. At level 1000 a block needs 120 to count towards
// opening, 70 to keep the gate open and 350 to move the level.
constexpr double open_share = 0.12;
constexpr double keep_share = 0.07;
constexpr double keep_minimum = 18.0;
constexpr double follow_share = 0.35;
constexpr double follow_up = 0.08;
constexpr double follow_down = 0.02;
constexpr std::uint64_t loud_blocks_to_open = 3;
constexpr std::size_t look_back_blocks = 7;
constexpr std::uint64_t hangover = 500;
constexpr std::size_t fade_samples = 80;

constexpr std::uint64_t cut_length_ms = 10'000;
constexpr std::uint64_t cut_pause_ms = 500;
constexpr double floor_minimum = 2.0;
constexpr double floor_drift = 1.0005;
constexpr double quiet_minimum = 25.0;

std::int16_t sample_at(const char* bytes) {
    auto low = static_cast<std::uint8_t>(bytes[0]);
    auto high = static_cast<std::uint8_t>(bytes[1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

void store_sample(char* bytes, double value) {
    auto rounded = static_cast<std::int32_t>(std::clamp(std::round(value), -32768.0, 32767.0));
    auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(rounded));
    bytes[0] = static_cast<char>(bits & 0xff);
    bytes[1] = static_cast<char>(bits >> 8);
}

// 32 bytes last one millisecond (16 samples of 2 bytes), so a full block gives 20 and a remainder
// under 32 bytes gives 0.
std::uint64_t block_ms(std::size_t bytes) { return bytes / 32; }

template <class Bytes>
auto block_of(Bytes pcm, std::size_t index) {
    auto start = index * block_bytes;
    return pcm.subspan(start, std::min(block_bytes, pcm.size() - start));
}

std::size_t block_count(std::size_t bytes) { return (bytes + block_bytes - 1) / block_bytes; }

}  // namespace

double loudness(std::string_view block) {
    std::size_t samples = block.size() / 2;
    if (samples == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        double value = sample_at(block.data() + 2 * i);
        sum += value * value;
    }
    return std::sqrt(sum / static_cast<double>(samples));
}

void apply_fade(std::span<char> block, bool fade_in) {
    std::size_t samples = block.size() / 2;
    std::size_t ramp = std::min(samples, fade_samples);
    if (ramp == 0) return;
    auto k = static_cast<double>(ramp);
    for (std::size_t j = 0; j < ramp; ++j) {
        char* at = block.data() + 2 * j;
        double gain = fade_in ? static_cast<double>(j) / k : static_cast<double>(ramp - j) / k;
        store_sample(at, sample_at(at) * gain);
    }
    if (!fade_in) std::fill(block.begin() + static_cast<std::ptrdiff_t>(2 * ramp), block.end(), 0);
}

namespace {

// Counts a quiet block against the hangover; false when the gate closes on it.
bool hold_open(VoiceGate& gate, std::uint64_t ms) {
    // With 500 ms left and 20 ms blocks, 24 quiet blocks pass; the 25th finds exactly 20 ms left,
    // which is not more than its own length, and closes the gate.
    if (gate.hangover_ms > ms) {
        gate.hangover_ms -= ms;
        return true;
    }
    gate.hangover_ms = 0;
    gate.open = false;
    return false;
}

// A single loud block opens the gate here, without a run. Quiet blocks stay out of the mean, and
// the 15th loud one sets the level, which ends this phase.
bool calibrating(VoiceGate& gate, double loud, std::uint64_t ms) {
    if (loud >= calibration_threshold) {
        gate.calibration_sum += loud;
        if (++gate.calibration_count >= calibration_blocks)
            gate.level = gate.calibration_sum / static_cast<double>(gate.calibration_count);
        gate.open = true;
        gate.hangover_ms = hangover;
        return true;
    }
    return gate.open && hold_open(gate, ms);
}

bool keeping(VoiceGate& gate, double loud, std::uint64_t ms) {
    double level = *gate.level;
    if (loud >= std::max(keep_share * level, keep_minimum)) {
        gate.hangover_ms = hangover;
        if (loud >= follow_share * level) {
            // The level rises faster than it falls: from 1000, a block of 2000 gives 1080 and one
            // of 500 gives 990. Softer blocks under the follow share hold the gate open without
            // dragging the level down.
            double rate = loud > level ? follow_up : follow_down;
            gate.level = rate * loud + (1 - rate) * level;
        }
        return true;
    }
    if (hold_open(gate, ms)) return true;
    // The run may still stand at 3 from the opening; without this reset one loud block would
    // reopen the gate.
    gate.loud_run = 0;
    return false;
}

// True when this block opens the gate; the caller then marks the look-back blocks voiced.
bool opening(VoiceGate& gate, double loud) {
    if (loud < std::max(open_share * *gate.level, calibration_threshold)) {
        gate.loud_run = 0;
        return false;
    }
    if (++gate.loud_run < loud_blocks_to_open) return false;
    gate.open = true;
    gate.hangover_ms = hangover;
    return true;
}

std::vector<bool> voiced_blocks(VoiceGate& gate, std::span<char> pcm) {
    std::size_t count = block_count(pcm.size());
    std::vector<double> loud(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto block = block_of(pcm, i);
        loud[i] = loudness(std::string_view(block.data(), block.size()));
    }
    std::vector<bool> voiced(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        auto ms = block_ms(block_of(pcm, i).size());
        if (!gate.level) {
            voiced[i] = calibrating(gate, loud[i], ms);
        } else if (gate.open) {
            voiced[i] = keeping(gate, loud[i], ms);
        } else if (opening(gate, loud[i])) {
            // Reaches back up to seven blocks to include a soft word start, but not into the
            // previous chunk, which was already handed back: block 9 marks 2 to 9, block 1 marks 0
            // and 1.
            for (std::size_t j = i - std::min(i, look_back_blocks); j <= i; ++j) voiced[j] = true;
        }
    }
    return voiced;
}

}  // namespace

bool VoiceGate::process(std::span<char> pcm) {
    if (pcm.empty()) return false;
    auto voiced = voiced_blocks(*this, pcm);
    bool before = last_voiced;
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        auto block = block_of(pcm, i);
        if (voiced[i] && !before) apply_fade(block, true);
        // The first unvoiced block after voice is faded, not zeroed whole, so it still carries up
        // to 5 ms of sound. The edge is also found across chunks, through last_voiced.
        if (!voiced[i] && before) apply_fade(block, false);
        if (!voiced[i] && !before) std::fill(block.begin(), block.end(), 0);
        if (voiced[i]) voiced_ms += block_ms(block.size());
        before = voiced[i];
    }
    last_voiced = voiced.back();
    return std::find(voiced.begin(), voiced.end(), true) != voiced.end();
}

void VoiceGate::start_take() {
    open = false;
    last_voiced = false;
    hangover_ms = 0;
    loud_run = 0;
    voiced_ms = 0;
}

bool PieceCutter::after_chunk(std::string_view pcm) {
    if (pcm.size() < 2) return false;
    piece_ms += (pcm.size() / 2) * 1000 / 16'000;
    for (std::size_t start = 0; start < pcm.size(); start += block_bytes) {
        auto block = pcm.substr(start, block_bytes);
        if (block.size() < 2) continue;
        double loud = loudness(block);
        // Drops at once to a quieter block, though not under 2, and otherwise creeps up by 0.05 %
        // a block, about 2.5 % a second. A floor of 10 makes blocks under 40 quiet; at a floor of
        // 2 the limit is 25.
        floor = loud < floor ? std::max(loud, floor_minimum) : floor * floor_drift;
        if (loud < std::max(4 * floor, quiet_minimum))
            quiet_ms += block_ms(block.size());
        else
            quiet_ms = 0;
    }
    if (piece_ms < cut_length_ms || quiet_ms < cut_pause_ms) return false;
    // Only the length restarts. quiet_ms runs on, so a continuing pause also counts for the next
    // piece, which still needs its own 10 s.
    piece_ms = 0;
    return true;
}

}  // namespace quorvel::live
