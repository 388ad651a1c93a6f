#pragma once
// The fixed format of streamed segments and of kept recordings: 16 kHz mono 16-bit PCM.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::segments {

// The 44-byte 16 kHz mono header before `data_bytes` of PCM16; the vault puts it in front of a raw ".pcm" file.
// Sizes past the 32-bit fields are saturated, as in wav::header.
std::string wav_header(std::uint64_t data_bytes);
// A whole 16 kHz WAV of the samples.
std::string segment_wav(std::span<const std::int16_t> samples);
// Each pair of bytes read as one little-endian sample; an odd last byte is dropped.
std::vector<std::int16_t> pcm16_samples(std::string_view bytes);
void append_pcm16_samples(std::vector<std::int16_t>& out, std::string_view bytes);
// Where the server keeps one segment: "audios/{account}/{report}/{audio}/segments/{index}.wav".
std::string segment_storage_path(std::string_view account, std::string_view report_id, std::string_view audio_id,
                                 std::uint64_t index);

}  // namespace quorvel::segments
