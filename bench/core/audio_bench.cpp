// Splitting an hour of audio for transcription reads the samples where they lie: it neither copies the take nor
// turns it into floats as a whole.
#include <benchmark/benchmark.h>

#include "../allocation_counter.hpp"
#include "core/audio/resampler.hpp"
#include "core/audio/segment_accumulator.hpp"
#include "core/audio/wav.hpp"

namespace quorvel {
namespace {

const std::string& hour_of_audio() {
    static const std::string wav = [] {
        std::string bytes = wav::header(16000, 3600 * 16000 * 2);
        bytes.reserve(bytes.size() + 3600 * 16000 * 2);
        for (std::size_t i = 0; i < 3600 * 16000; ++i) {
            auto sample = std::uint16_t(std::int16_t((i * 7919) % 20001 - 10000));
            bytes.push_back(char(sample & 0xff));
            bytes.push_back(char(sample >> 8));
        }
        return bytes;
    }();
    return wav;
}

void SplitAnHourIntoParts(benchmark::State& state) {
    const auto& wav = hour_of_audio();
    std::size_t parts = 0, allocated = 0;
    for (auto _ : state) {
        auto before = bench::allocated_bytes.load();
        auto view = wav::parse(wav);
        auto points = wav::split_points(*view, 180);
        allocated = bench::allocated_bytes.load() - before;
        parts = points.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["parts"] = double(parts);
    state.counters["bytes_allocated"] = double(allocated);
    state.counters["take_bytes"] = double(wav.size());
}
BENCHMARK(SplitAnHourIntoParts)->Unit(benchmark::kMillisecond);

// One 250 ms drain of a 48 kHz device, resampled to 16 kHz and turned into PCM16.
void ResampleOneDrain(benchmark::State& state) {
    std::vector<float> drain(12000, 0.25f), out;
    wav::Resampler resampler(48000, 16000);
    for (auto _ : state) {
        out.clear();
        resampler.push(drain, out);
        benchmark::DoNotOptimize(wav::pcm16(out));
    }
}
BENCHMARK(ResampleOneDrain);

void AccumulateOneChunk(benchmark::State& state) {
    std::vector<std::int16_t> chunk(4000, 1000);
    segments::SegmentAccumulator accumulator;
    for (auto _ : state) benchmark::DoNotOptimize(accumulator.push(chunk));
}
BENCHMARK(AccumulateOneChunk);

}  // namespace
}  // namespace quorvel
