// The first samples of a take against a bare RtAudio open in the same run, on a PulseAudio server of the
// benchmark's own; and the device callback's own work.
#include <benchmark/benchmark.h>
#include <rtaudio/RtAudio.h>

#include <condition_variable>

#include "../allocation_counter.hpp"
#include "desktop/audio/recorder.hpp"
#include "desktop/linux/rtaudio_microphone.hpp"
#include "support/fake_microphone.hpp"
#include "support/pulse_server.hpp"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

testing::PulseServer& server() {
    static testing::PulseServer server;
    return server;
}

// The moment of the first delivery, noted once.
struct FirstDelivery {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<Clock::time_point> at;

    void note() {
        std::lock_guard lock(mutex);
        if (!at) at = Clock::now();
        arrived.notify_all();
    }
    Clock::time_point wait() {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return at.has_value(); });
        return *at;
    }
};

int note_first(void*, void*, unsigned, double, RtAudioStreamStatus, void* first) {
    static_cast<FirstDelivery*>(first)->note();
    return 0;
}

void BareRtAudioOpenToFirstSamples(benchmark::State& state) {
    if (!server().ready()) return state.SkipWithError("no PulseAudio server");
    for (auto _ : state) {
        FirstDelivery first;
        auto start = Clock::now();
        RtAudio audio(RtAudio::LINUX_PULSE);
        RtAudio::StreamParameters input{audio.getDefaultInputDevice(), 2, 0};
        unsigned frames = 480;
        audio.openStream(nullptr, &input, RTAUDIO_FLOAT32, 48000, &frames, &note_first, &first);
        audio.startStream();
        state.SetIterationTime(std::chrono::duration<double>(first.wait() - start).count());
        audio.stopStream();
        audio.closeStream();
    }
}
BENCHMARK(BareRtAudioOpenToFirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The real microphone, with the recorder's sink wrapped to note its first call.
struct NotingMicrophone final : desktop::Microphone {
    desktop::linux::RtAudioMicrophone real;
    FirstDelivery* first = nullptr;
    Result<desktop::OpenedInput, desktop::MicrophoneError> open(desktop::FrameSink sink) override {
        return real.open([this, sink = std::move(sink)](std::span<const float> samples, std::uint32_t channels) {
            first->note();
            sink(samples, channels);
        });
    }
    std::optional<std::string> input_name() override { return real.input_name(); }
};

void TakeStartToFirstSamples(benchmark::State& state) {
    if (!server().ready()) return state.SkipWithError("no PulseAudio server");
    auto microphone = std::make_shared<NotingMicrophone>();
    for (auto _ : state) {
        FirstDelivery first;
        microphone->first = &first;
        auto start = Clock::now();
        auto recording = recorder::start_with({microphone, nullptr}, nullptr, false);
        if (!recording) return state.SkipWithError(recording.error().c_str());
        state.SetIterationTime(std::chrono::duration<double>(first.wait() - start).count());
        benchmark::DoNotOptimize(std::move(*recording).stop());
    }
}
BENCHMARK(TakeStartToFirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// What the device's thread does for one 10 ms delivery of 48 kHz stereo: mix to mono and append.
void DeviceCallbackOneDelivery(benchmark::State& state) {
    TestClock clock;  // Never moves: no drain runs while the deliveries are measured, apart from the one below.
    auto microphone = std::make_shared<testing::FakeMicrophone>(48000, 2);
    auto recording = recorder::start_with({microphone, nullptr, &clock}, nullptr, false);
    std::vector<float> delivery(2 * 480, 0.25f);
    std::size_t delivered = 0, allocated = 0;
    for (auto _ : state) {
        auto before = bench::allocations.load();
        microphone->deliver(delivery);
        allocated += bench::allocations.load() - before;
        // A second of audio fills the room that the buffer starts with: a drain empties it, as every 250 ms.
        if (++delivered % 25 == 0) {
            state.PauseTiming();
            clock.await_waiters(1);
            clock.advance(recorder::drain_every);
            state.ResumeTiming();
        }
    }
    state.counters["allocations_per_delivery"] = double(allocated) / double(std::max<std::size_t>(delivered, 1));
    benchmark::DoNotOptimize(std::move(*recording).stop());
}
BENCHMARK(DeviceCallbackOneDelivery);

}  // namespace
}  // namespace quorvel
