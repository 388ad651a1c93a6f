// Cutting a long WAV for transcription, reading its samples in place: an hour of audio is neither copied nor
// turned into floats as a whole; only the parts themselves are written out.
#include <algorithm>
#include <cmath>

#include "core/audio/wav.hpp"

namespace quorvel::wav {

namespace {

// The sum of the squares of `width` mono samples from `first`, in order, as 32-bit floats.
float energy(const View& wav, std::size_t first, std::size_t width) {
    float sum = 0.0f;
    for (std::size_t frame = first; frame < first + width; ++frame) {
        float sample = wav.mono(frame);
        sum += sample * sample;
    }
    return sum;
}

// The start of the quietest window among first, first + width, ... up to last; the earliest among equals.
std::size_t quietest_window(const View& wav, std::size_t first, std::size_t last, std::size_t width) {
    std::size_t chosen = first;
    float lowest = energy(wav, first, width);
    for (std::size_t start = first + width; start <= last; start += width) {
        float candidate = energy(wav, start, width);
        if (std::isless(candidate, lowest)) {
            lowest = candidate;
            chosen = start;
        }
    }
    return chosen;
}

}  // namespace

std::vector<Range> split_points(const View& wav, std::uint32_t max_seconds) {
    std::size_t frames = wav.frames();
    // In 64 bits: the rate comes from the file, and a crafted one would wrap a 32-bit product into a limit
    // narrower than the window, whose search would then run before the part's start and past the data's end.
    std::uint64_t limit = std::uint64_t(max_seconds) * wav.rate;
    if (limit == 0 || frames <= limit) return {{0, frames}};
    std::size_t width = std::clamp<std::uint64_t>(wav.rate / 10, 1, limit);
    std::size_t span = std::min<std::uint64_t>(std::uint64_t(10) * wav.rate, limit / 2);
    std::vector<Range> parts;
    std::size_t start = 0;
    while (frames - start > limit) {
        std::size_t last = start + limit - width;
        std::size_t first = start + limit - span;
        std::size_t chosen = first > last ? last : quietest_window(wav, first, last, width);
        std::size_t cut = chosen + width / 2;
        parts.push_back({start, cut});
        start = cut;
    }
    parts.push_back({start, frames});
    return parts;
}

std::string part_wav(const View& wav, Range range) {
    auto length = range.end - range.begin;
    auto out = header(wav.rate, std::uint32_t(length * 2));
    if (wav.channels == 1) {
        out.append(wav.data.substr(range.begin * 2, length * 2));
        return out;
    }
    out.reserve(out.size() + length * 2);
    for (std::size_t frame = range.begin; frame < range.end; ++frame) {
        auto sample = std::uint16_t(to_sample(wav.mono(frame)));
        out.push_back(char(sample & 0xff));
        out.push_back(char(sample >> 8));
    }
    return out;
}

std::vector<std::string> split_wav(std::string_view bytes, std::uint32_t max_seconds) {
    auto wav = parse(bytes);
    if (!wav) return {std::string(bytes)};
    auto points = split_points(*wav, max_seconds);
    if (points.size() == 1) return {std::string(bytes)};
    std::vector<std::string> parts;
    parts.reserve(points.size());
    for (auto range : points) parts.push_back(part_wav(*wav, range));
    return parts;
}

}  // namespace quorvel::wav
