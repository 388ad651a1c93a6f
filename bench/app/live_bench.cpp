// What a live take costs the capture thread as it goes on: one minute of chunks (240 of 250 ms) through the chunk
// callback's work, gate, cutter and queueing on a session of the stand-in's realtime service, in the first minute
// of a take and in its tenth. And the take's text as the event pump shows it after one minute and after ten.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

#include "app/live/record.hpp"
#include "core/live/session.hpp"
#include "standins/server/server.hpp"

namespace quorvel {
namespace {

constexpr int chunks_a_minute = 240;
constexpr std::size_t samples_a_chunk = 4000;  // 250 ms at 16 kHz.

// Twelve seconds of a voice-like tone, then a second of silence, so that the relay's pieces are cut as in speech.
std::string chunk_at(int index) {
    std::string pcm(samples_a_chunk * 2, '\0');
    if (index % 52 >= 48) return pcm;
    for (std::size_t i = 0; i < samples_a_chunk; ++i) {
        double t = static_cast<double>(index * samples_a_chunk + i) / 16000.0;
        auto sample = static_cast<std::int16_t>(4000 * std::sin(2 * M_PI * 180 * t) * (0.6 + 0.4 * std::sin(t * 9)));
        pcm[2 * i] = static_cast<char>(sample & 0xff);
        pcm[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return pcm;
}

void feed(live::Record& record, int from, int count) {
    for (int index = from; index < from + count; ++index) live::take_chunk(record, chunk_at(index), TimePoint{});
}

// Until the service has had every message sent so far: a take sends its chunks as they are spoken, so the measured
// minute must not share the machine with the untimed minutes before it still on their way.
void await_sent(const standin::Realtime& service) {
    for (auto heard = service.kinds().size();;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto now = service.kinds().size();
        if (now == heard) return;
        heard = now;
    }
}

// Each iteration plays the take up to the measured minute untimed, then times that minute alone.
void BM_ChunkCallbackMinute(benchmark::State& state) {
    standin::Server server;
    int minute = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto [events, ignored] = channel<live::LiveEvent>();
        auto session = live::LiveSession::connect({server.realtime().relay_url(), json::Json::object(), true}, events);
        if (!session) {
            state.SkipWithError(session.error().text().c_str());
            return;
        }
        live::Record record;
        record.session.emplace(std::move(*session));
        feed(record, 0, (minute - 1) * chunks_a_minute);
        await_sent(server.realtime());
        state.ResumeTiming();
        feed(record, (minute - 1) * chunks_a_minute, chunks_a_minute);
        state.PauseTiming();
        record.session.reset();
        state.ResumeTiming();
    }
    // Seconds of the capture thread a chunk.
    state.counters["per_chunk"] = benchmark::Counter(static_cast<double>(state.iterations() * chunks_a_minute),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChunkCallbackMinute)->Arg(1)->Arg(10)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A final every ten seconds of about 25 words; the pump joins the take's text for the widget at each event.
void BM_ShownTextAfterMinutes(benchmark::State& state) {
    live::Record record;
    for (int piece = 0; piece < 6 * state.range(0); ++piece)
        record.finals.push_back(
            "Le foie est de taille normale, homogène, sans lésion focale décelable ce jour, "
            "les voies biliaires ne sont pas dilatées.");
    record.interim = "La rate est";
    for (auto _ : state) benchmark::DoNotOptimize(record.text_from(0));
}
BENCHMARK(BM_ShownTextAfterMinutes)->Arg(1)->Arg(10);

}  // namespace
}  // namespace quorvel
