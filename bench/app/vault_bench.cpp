// What keeping a take costs the capture thread and the process: one 250 ms chunk appended to the ".pcm" and queued
// for the AAC encoder, and the memory that an hour of recording adds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/vault/vault.hpp"
#include "core/audio/segments.hpp"
#include "support/temp_folder.hpp"

namespace quorvel {
namespace {

constexpr std::size_t chunk_bytes = 8000;  // 250 ms of 16 kHz PCM16.
constexpr int chunks_an_hour = 14'400;

std::string speech_like_chunk(int index) {
    std::string bytes(chunk_bytes, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 31 + index * 7) % 97);
    return bytes;
}

// Resident memory now, in bytes.
double resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// The data folder inside a temporary folder, for the whole program.
struct Home {
    Home() { ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1); }
    testing::TempFolder folder;
};

// An hour handed over at `range(0)` times the speed of speech (0: as fast as the loop can, when the encoder's
// backlog grows as large as it can get). Runs first, so that no earlier benchmark's freed memory hides growth.
void VaultHourOfRecording(benchmark::State& state) {
    auto speed_up = state.range(0);
    auto pause = speed_up > 0 ? std::chrono::microseconds(250'000 / speed_up) : std::chrono::microseconds(0);
    static Home home;
    for (auto _ : state) {
        TestClock clock;
        App app{clock};
        app.manage<vault::State>();
        auto before = resident_bytes();
        auto recording = vault::begin(app, "bench");
        double peak = 0;
        auto next = std::chrono::steady_clock::now();
        for (int index = 0; index < chunks_an_hour; ++index) {
            std::this_thread::sleep_until(next += pause);
            recording->write(speech_like_chunk(index));
            if (index % 400 == 0) peak = std::max(peak, resident_bytes() - before);
        }
        recording->close();
        state.counters["rss_growth_at_close_MB"] = (resident_bytes() - before) / 1e6;
        state.counters["rss_growth_peak_MB"] = std::max(peak, resident_bytes() - before) / 1e6;
        vault::remove(recording->audio_id());
    }
}
BENCHMARK(VaultHourOfRecording)->Arg(100)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// An agent with a vault and one take open in it, for one benchmark.
struct OpenTake {
    TestClock clock;
    App app{clock};
    vault::State& state = app.manage<vault::State>();
    std::shared_ptr<vault::Recording> recording = vault::begin(app, "bench");
};

void VaultWriteChunk(benchmark::State& state) {
    static Home home;
    OpenTake take;
    auto& recording = take.recording;
    auto chunk = speech_like_chunk(0);
    for (auto _ : state) recording->write(chunk);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk_bytes));
    recording->close();
    vault::remove(recording->audio_id());
}
BENCHMARK(VaultWriteChunk)->Iterations(chunks_an_hour)->Unit(benchmark::kMicrosecond);

// One rewrite of a kept copy's metadata, as a placement or a rename makes: read under the folder's lock, written
// beside it, synced and swapped in place.
void VaultRewriteMetadata(benchmark::State& state) {
    static Home home;
    OpenTake take;
    auto& recording = take.recording;
    recording->close();
    int index = 0;
    for (auto _ : state) vault::set_report(recording->audio_id(), index++ % 2 == 0 ? "report-a" : "report-b");
    vault::remove(recording->audio_id());
}
BENCHMARK(VaultRewriteMetadata)->Iterations(200)->Unit(benchmark::kMicrosecond);

// A whole take written to the vault at once, as a take that no card could keep goes to the disk: the ".pcm" and
// the ".m4a" of `range(0)` minutes, until the encoder has finished.
void VaultKeepWholeTake(benchmark::State& state) {
    static Home home;
    TestClock clock;
    App app{clock};
    app.manage<vault::State>();
    auto config = AgentConfig::load();
    config.keep_audio = true;
    std::string pcm;
    for (int index = 0; index < state.range(0) * 240; ++index) pcm += speech_like_chunk(index);
    auto wav = segments::wav_header(static_cast<std::uint32_t>(pcm.size())) + pcm;
    for (auto _ : state) {
        auto kept = vault::keep_wav(app, wav, "bench", config);
        if (kept) vault::remove(kept->audio_id());
    }
}
BENCHMARK(VaultKeepWholeTake)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvel
