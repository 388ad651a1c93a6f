#pragma once
// The one audio format of the agent, and the conversions into and out of it. A take is 16 kHz mono signed 16-bit
// little-endian PCM ("PCM16"); it travels without a header and leaves as a file behind the 44-byte WAV header.
// Byte blobs are std::string, as everywhere the agent hands bytes to the network. Every function is pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::wav {

constexpr std::uint32_t take_rate = 16000;
constexpr std::size_t header_size = 44;
// Full scale in both directions: -32768 is never produced.
constexpr float full_scale = 32767.0f;

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero; a NaN gives 0.
std::int16_t to_sample(float value);
// The PCM16 bytes of the samples, two a sample, low byte first.
std::string pcm16(std::span<const float> samples);
void append_pcm16(std::string& out, std::span<const float> samples);

// The 44-byte header of a mono 16-bit WAV at `rate` whose sample data is `data_bytes` long. The size fields hold
// 32 bits: past that (some 37 hours at the take rate) they say the most they can, never a wrapped size.
std::string header(std::uint32_t rate, std::uint64_t data_bytes);
// A mono 16-bit WAV at `rate` holding the samples.
std::string encode_wav(std::span<const float> samples, std::uint32_t rate);

// A readable 16-bit PCM WAV, without copying its samples: `data` is the first "data" chunk, clipped to the end
// of the input and to a whole number of 16-bit values. The rate and the channel count are never 0.
struct View {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::string_view data;

    std::size_t frames() const { return (data.size() / 2 + channels - 1) / channels; }
    // One interleaved 16-bit value.
    std::int16_t value(std::size_t index) const;
    // The frame mixed to one channel, as a float (a trailing partial frame is averaged over what it has).
    float mono(std::size_t frame) const;
};
std::optional<View> parse(std::string_view bytes);

struct Decoded {
    std::vector<float> samples;  // Mono.
    std::uint32_t rate = 0;
};
// The mono samples of a 16-bit PCM WAV; none for anything else, a rate of 0 included.
std::optional<Decoded> decode_wav(std::string_view bytes);

// Interleaved frames mixed to one channel; 0 or 1 channel copies.
std::vector<float> to_mono(std::span<const float> samples, std::uint32_t channels);
void append_mono(std::vector<float>& out, std::span<const float> samples, std::uint32_t channels);

// The whole input taken from `from` to `to` Hz: the average of the samples that each output sample spans when
// going down, linear interpolation when going up. Either rate 0 gives nothing.
std::vector<float> resample(std::span<const float> samples, std::uint32_t from, std::uint32_t to);

// A part of a WAV cut by `split`: frames [begin, end) of the mono signal.
struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
};
// Where to cut a WAV into parts of at most `max_seconds`, each ending in the middle of the quietest 100 ms of its
// last 10 s. Reads the samples where they lie; a WAV that is not longer than the limit is one part.
std::vector<Range> split_points(const View& wav, std::uint32_t max_seconds);
// One part as a mono 16-bit WAV at the input's rate.
std::string part_wav(const View& wav, Range range);
// The parts themselves; bytes that are not a WAV, or are not longer than the limit, come back unchanged.
std::vector<std::string> split_wav(std::string_view bytes, std::uint32_t max_seconds);

}  // namespace quorvel::wav
