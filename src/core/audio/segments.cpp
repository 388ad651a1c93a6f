/*
 * Converts 16-bit samples to WAV bytes and back, low byte first, and builds the storage path of a
 * segment.
 */
#include "core/audio/segments.hpp"

#include <fmt/format.h>

#include "core/audio/wav.hpp"

namespace quorvel::segments {

std::string wav_header(std::uint64_t data_bytes) { return wav::header(wav::take_rate, data_bytes); }

std::string segment_wav(std::span<const std::int16_t> samples) {
    // The header states the data length, two bytes per sample, so it is known before the samples
    // are written.
    auto out = wav_header(samples.size() * 2);
    out.reserve(out.size() + samples.size() * 2);
    for (auto sample : samples) {
        // Unsigned, so negative samples split cleanly: -2 becomes 0xfffe, written as fe ff.
        auto value = std::uint16_t(sample);
        out.push_back(char(value & 0xff));
        out.push_back(char(value >> 8));
    }
    return out;
}

void append_pcm16_samples(std::vector<std::int16_t>& out, std::string_view bytes) {
    out.reserve(out.size() + bytes.size() / 2);
    // An odd last byte is dropped: 5 bytes give 2 samples.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2)
        out.push_back(std::int16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8));
}

std::vector<std::int16_t> pcm16_samples(std::string_view bytes) {
    std::vector<std::int16_t> out;
    append_pcm16_samples(out, bytes);
    return out;
}

std::string segment_storage_path(std::string_view account, std::string_view report_id, std::string_view audio_id,
                                 std::uint64_t index) {
    return fmt::format("audios/{}/{}/{}/segments/{}.wav", account, report_id, audio_id, index);
}

}  // namespace quorvel::segments
