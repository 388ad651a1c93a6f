/*
 * Writes and reads 16-bit PCM WAV bytes, and mixes or resamples float samples. On the way in,
 * parse checks the container once and returns a View into the caller's bytes; the View's accessors
 * and decode_wav rely on those checks and repeat none. On the way out, encode_wav puts header
 * before the bytes of append_pcm16, which converts each value through to_sample.
 */
#include "core/audio/wav.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/audio/resampler.hpp"

namespace quorvel::wav {

namespace {

// The caller makes sure that four bytes exist from `at`. Going through uint8_t keeps a byte such
// as 0xFF from being sign-extended over the others.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t i) { return std::uint32_t(std::uint8_t(bytes[at + i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
    return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xff));
}
void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(char(value & 0xff));
    out.push_back(char(value >> 8));
}
void put_sample(std::string& out, std::int16_t value) { put_u16(out, std::uint16_t(value)); }

struct Format {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
};

// Needs a body of at least 16 bytes, as the last read takes bytes 14 and 15; parse checks that
// first.
Format read_format(std::string_view body) { return {read_u16(body, 2), read_u32(body, 4), read_u16(body, 14)}; }

}  // namespace

std::int16_t to_sample(float value) {
    // std::clamp would let a NaN through, and converting a NaN to an integer is undefined. For
    // ordinary values, 0.5 gives 16383.5 and so 16383.
    if (std::isnan(value)) return 0;
    return std::int16_t(std::clamp(value, -1.0f, 1.0f) * full_scale);  // Truncates toward zero.
}

void append_pcm16(std::string& out, std::span<const float> samples) {
    out.reserve(out.size() + samples.size() * 2);
    for (float sample : samples) put_sample(out, to_sample(sample));
}

std::string pcm16(std::span<const float> samples) {
    std::string out;
    append_pcm16(out, samples);
    return out;
}

std::string header(std::uint32_t rate, std::uint64_t data_bytes) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
    std::string out;
    out.reserve(header_size);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the data.
    put_u32(out, std::uint32_t(std::min(data_bytes + 36, most)));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // Integer PCM.
    put_u16(out, 1);  // Mono.
    put_u32(out, rate);
    // Bytes per second, at two bytes a mono sample: 16000 Hz gives 32000.
    put_u32(out, rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, std::uint32_t(std::min(data_bytes, most)));
    return out;
}

std::string encode_wav(std::span<const float> samples, std::uint32_t rate) {
    auto out = header(rate, samples.size() * 2);
    append_pcm16(out, samples);
    return out;
}

std::int16_t View::value(std::size_t index) const { return std::int16_t(read_u16(data, index * 2)); }

float View::mono(std::size_t frame) const {
    auto first = frame * channels;
    // `frame` must be below frames(), or the subtraction wraps. With 5 values in 2 channels, frame
    // 2 starts at value 4 and has a count of 1, so that value is returned undivided.
    auto count = std::min<std::size_t>(channels, data.size() / 2 - first);
    if (count == 1) return float(value(first)) / full_scale;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += float(value(first + i)) / full_scale;
    return sum / float(count);
}

// Chunk sizes come from outside: every offset is checked against the input in 64-bit arithmetic, bodies are
// clipped to what is there, and nothing is allocated from a declared size.
std::optional<View> parse(std::string_view bytes) {
    // 20 bytes are the 12 of the RIFF header and the 8 of one chunk header.
    if (bytes.size() < 20 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    Format format;
    std::uint64_t at = 12;
    while (at + 8 <= bytes.size()) {
        auto id = bytes.substr(at, 4);
        std::uint64_t size = read_u32(bytes, at + 4);
        auto body = bytes.substr(at + 8, std::min<std::uint64_t>(size, bytes.size() - at - 8));
        // "fmt " has to come before "data": until it is read the format holds zeros, which the
        // check below refuses.
        if (id == "fmt " && body.size() >= 16) format = read_format(body);
        if (id == "data") {
            if (format.bits != 16 || format.channels == 0 || format.rate == 0) return std::nullopt;
            return View{format.rate, format.channels, body.substr(0, body.size() & ~std::size_t(1))};
        }
        // Chunks are padded to an even length: a size of 5 advances by 8 + 5 + 1 = 14. A size past
        // the end makes `at` overshoot, which ends the loop.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

std::optional<Decoded> decode_wav(std::string_view bytes) {
    auto view = parse(bytes);
    if (!view) return std::nullopt;
    Decoded decoded{{}, view->rate};
    decoded.samples.reserve(view->frames());
    for (std::size_t frame = 0; frame < view->frames(); ++frame) decoded.samples.push_back(view->mono(frame));
    return decoded;
}

void append_mono(std::vector<float>& out, std::span<const float> samples, std::uint32_t channels) {
    if (channels <= 1) {
        out.insert(out.end(), samples.begin(), samples.end());
        return;
    }
    for (std::size_t first = 0; first < samples.size(); first += channels) {
        // The last group may be short and is divided by its own size: 5 samples in 2 channels give
        // 3 outputs, the third being the fifth sample.
        auto group = samples.subspan(first, std::min<std::size_t>(channels, samples.size() - first));
        float sum = 0.0f;
        for (float sample : group) sum += sample;
        out.push_back(sum / float(group.size()));
    }
}

std::vector<float> to_mono(std::span<const float> samples, std::uint32_t channels) {
    std::vector<float> out;
    out.reserve(channels <= 1 ? samples.size() : samples.size() / channels + 1);
    append_mono(out, samples, channels);
    return out;
}

std::vector<float> resample(std::span<const float> samples, std::uint32_t from, std::uint32_t to) {
    std::vector<float> out;
    // Returns before a Resampler is built with a zero rate.
    if (from == 0 || to == 0) return out;
    Resampler resampler(from, to);
    resampler.push(samples, out);
    resampler.finish(out);
    return out;
}

}  // namespace quorvel::wav
