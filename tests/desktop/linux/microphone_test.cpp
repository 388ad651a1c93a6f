// Journeys of a take through RtAudio into a real PulseAudio server of the test's own.
#include "desktop/linux/rtaudio_microphone.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "core/audio/wav.hpp"
#include "desktop/audio/recorder.hpp"
#include "support/audio_signals.hpp"
#include "support/eventually.hpp"
#include "support/pulse_server.hpp"

namespace quorvel::desktop::linux {
namespace {

namespace fs = std::filesystem;
using testing::PulseServer;

// Counts the chunks, so that a test can wait for the one after a sound has been played out.
struct ChunkCounter {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t count = 0;

    recorder::ChunkCallback callback() {
        return [this](std::string) {
            std::lock_guard lock(mutex);
            ++count;
            arrived.notify_all();
        };
    }
    bool wait_for_more(std::size_t more) {
        std::unique_lock lock(mutex);
        auto goal = count + more;
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return count >= goal; });
    }
};

recorder::Sources microphone_sources() { return {std::make_shared<RtAudioMicrophone>(500ms), nullptr}; }

std::vector<float> take_samples(const std::string& take) {
    auto decoded = wav::decode_wav(take);
    return decoded ? decoded->samples : std::vector<float>{};
}

// The normalised correlation of two equally long stretches.
double correlation(std::span<const float> a, std::span<const float> b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Where `part` lies best in `whole`, by correlation, searched at every sample.
std::size_t best_offset(std::span<const float> whole, std::span<const float> part) {
    std::size_t best = 0;
    double best_score = -2;
    for (std::size_t offset = 0; offset + part.size() <= whole.size(); offset += 1) {
        double score = correlation(whole.subspan(offset, part.size()), part);
        if (score > best_score) best_score = score, best = offset;
    }
    return best;
}

// The first and last 200 ms that carry sound.
std::pair<std::size_t, std::size_t> voiced_span(std::span<const float> samples) {
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::abs(x));
    std::size_t first = 0, last = samples.size();
    while (first < samples.size() && std::abs(samples[first]) < peak / 10) ++first;
    while (last > first && std::abs(samples[last - 1]) < peak / 10) --last;
    return {first, last};
}

TEST(Microphone, RecordsSpeechAsSixteenKilohertzMonoFromFirstToLastSyllable) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    auto speech = server.folder() / "speech.wav";
    ASSERT_TRUE(testing::run_program(
        {"espeak-ng", "-v", "fr", "-w", speech.string(), "Bonjour docteur, la patiente va bien. Au revoir."}));
    auto spoken = wav::decode_wav(*files::read(speech));
    ASSERT_TRUE(spoken);
    auto reference = wav::resample(spoken->samples, spoken->rate, 16000);

    ChunkCounter chunks;
    auto recording = recorder::start_with(microphone_sources(), chunks.callback(), true);
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(server.play(speech));
    ASSERT_TRUE(chunks.wait_for_more(1));
    auto take = std::move(*recording).stop();
    ASSERT_TRUE(take);
    ASSERT_GE(take->size(), 44u);
    EXPECT_EQ(take->substr(22, 2), std::string("\1\0", 2));          // Mono.
    EXPECT_EQ(take->substr(24, 4), std::string("\x80\x3e\0\0", 4));  // 16000 Hz.
    auto recorded = take_samples(*take);

    auto [first, last] = voiced_span(reference);
    constexpr std::size_t syllable = 3200;  // 200 ms.
    ASSERT_GT(last - first, 2 * syllable);
    auto opening = std::span(reference).subspan(first, syllable);
    auto closing = std::span(reference).subspan(last - syllable, syllable);
    auto at = best_offset(recorded, opening);
    ASSERT_LE(at + (last - first), recorded.size()) << "the end of the speech is missing";
    EXPECT_GT(correlation(std::span(recorded).subspan(at, syllable), opening), 0.8);
    EXPECT_GT(correlation(std::span(recorded).subspan(at + (last - first) - syllable, syllable), closing), 0.8);
}

// Each sound is a tone followed by 300 ms of silence, so that it has left the server when paplay returns.
fs::path tone_file(const PulseServer& server, double frequency) {
    auto samples = testing::tone(frequency, 48000, 0.6);
    samples.resize(samples.size() + 48000 * 3 / 10, 0.0f);
    auto path = server.folder() / (std::to_string(int(frequency)) + ".wav");
    EXPECT_TRUE(files::write_atomic(path, wav::encode_wav(samples, 48000)));
    return path;
}

// What a take heard of three tones: the first played, the one that it must leave out, the last played.
struct Tones {
    double first, left_out, last;
};
// Plays the last tone, stops the take once it has drained it, and tells what the take heard.
std::optional<Tones> end_with_last_tone(const PulseServer& server, ChunkCounter& chunks,
                                        recorder::Recording recording) {
    if (!server.play(tone_file(server, 660)) || !chunks.wait_for_more(1)) return std::nullopt;
    auto take = std::move(recording).stop();
    if (!take) return std::nullopt;
    auto recorded = take_samples(*take);
    return Tones{testing::power_at(recorded, 440, 16000), testing::power_at(recorded, 880, 16000),
                 testing::power_at(recorded, 660, 16000)};
}

TEST(Microphone, LeavesOutWhatIsPlayedWhilePaused) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    ChunkCounter chunks;
    auto recording = recorder::start_with(microphone_sources(), chunks.callback(), true);
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(server.play(tone_file(server, 440)));
    recording->set_paused(true);
    ASSERT_TRUE(server.play(tone_file(server, 880)));
    recording->set_paused(false);
    auto heard = end_with_last_tone(server, chunks, std::move(*recording));
    ASSERT_TRUE(heard);
    EXPECT_GT(heard->first, 0.0);
    EXPECT_GT(heard->last, 0.0);
    EXPECT_LT(heard->left_out, 0.01 * std::min(heard->first, heard->last));
}

// A server without any capture device still names a default source: the monitor of its output, which would record
// what the speakers play while the doctor dictates into nothing.
TEST(Microphone, WithoutACaptureDeviceSaysThereIsNoMicrophone) {
    for (auto kind : {PulseServer::Kind::no_source, PulseServer::Kind::output_only}) {
        PulseServer server(kind);
        ASSERT_TRUE(server.ready());
        auto sources = microphone_sources();
        auto recording = recorder::start_with(sources, nullptr, true);
        ASSERT_FALSE(recording);
        EXPECT_EQ(recording.error(), "Aucun micro disponible");
        EXPECT_FALSE(recorder::input_name(sources));
    }
}

// Counts the log lines that begin with `prefix` while it lives, keeping them off standard error.
struct LogCount {
    std::atomic<std::size_t> count{0};
    int sink;
    explicit LogCount(std::string prefix) {
        log::set_stderr(false);
        sink = log::add_sink([this, prefix = std::move(prefix)](const log::Line& line) {
            if (line.message.starts_with(prefix)) ++count;
        });
    }
    ~LogCount() {
        log::remove_sink(sink);
        log::set_stderr(true);
    }
};

// The stream's own reports.
struct StreamReports : LogCount {
    StreamReports() : LogCount("microphone stream: ") {}
};

// A source that goes away during a take leaves a dead stream, which RtAudio would go on calling back without pause,
// each time with its last buffer again: the take would fill with that stale sound as fast as the processor goes.
TEST(Microphone, DeliversNothingMoreAndWarnsOnceWhenTheSourceGoesAway) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    StreamReports reports;
    std::atomic<std::uint64_t> frames{0};
    RtAudioMicrophone microphone(500ms);
    auto opened = microphone.open(
        [&](std::span<const float> samples, std::uint32_t channels) { frames += samples.size() / channels; });
    ASSERT_TRUE(opened);
    for (int tenth = 0; tenth < 50 && frames == 0; ++tenth) std::this_thread::sleep_for(100ms);
    ASSERT_GT(frames, 0u);

    ASSERT_TRUE(server.remove_sources());
    // The stream thread delivers, then fails its next read and says so: once said, every delivery it made is counted.
    ASSERT_TRUE(testing::eventually([&] { return reports.count > 0; }));
    auto at_loss = frames.load();
    std::this_thread::sleep_for(1s);  // A dead stream still called back would deliver hundreds of buffers meanwhile.
    EXPECT_EQ(frames.load(), at_loss);
    opened->stream.reset();
    EXPECT_EQ(reports.count, 1u);
}

// A sound server that restarts during a take: what is said once it is back belongs to the take as well.
TEST(Microphone, ATakeGoesOnThroughARestartOfTheSoundServer) {
    std::optional<PulseServer> server(std::in_place);
    ASSERT_TRUE(server->ready());
    StreamReports reports;
    ChunkCounter chunks;
    auto recording = recorder::start_with(microphone_sources(), chunks.callback(), true);
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(server->play(tone_file(*server, 440)));
    ASSERT_TRUE(chunks.wait_for_more(1));
    server.reset();
    server.emplace();
    ASSERT_TRUE(server->ready());
    ASSERT_TRUE(testing::eventually([&] { return reports.count > 0; }));
    std::this_thread::sleep_for(1s);  // Time for the take to find the new server.
    ASSERT_TRUE(server->play(tone_file(*server, 660)));
    ASSERT_TRUE(chunks.wait_for_more(1));
    auto take = std::move(*recording).stop();
    ASSERT_TRUE(take);
    auto recorded = take_samples(*take);
    double before = testing::power_at(recorded, 440, 16000), after = testing::power_at(recorded, 660, 16000);
    EXPECT_GT(before, 0.0);
    EXPECT_GT(after, 0.1 * before);
}

// A microphone pulled out while the output stays: the server moves the take's stream onto the output's monitor
// without a word, and the take would go on recording the speakers, or silence, in place of the doctor. It counts
// as an input lost: the take keeps what came before, takes nothing from the monitor, and goes on once a microphone
// is back.
TEST(Microphone, ATakeMovedOntoTheOutputsMonitorRecordsNothingOfTheSpeakers) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    LogCount lost("microphone: input lost"), reopened("microphone: input open again");
    ChunkCounter chunks;
    auto recording = recorder::start_with(microphone_sources(), chunks.callback(), true);
    ASSERT_TRUE(recording) << recording.error();
    ASSERT_TRUE(server.play(tone_file(server, 440)));
    ASSERT_TRUE(chunks.wait_for_more(1));
    ASSERT_TRUE(server.unplug_microphone());
    ASSERT_TRUE(testing::eventually([&] { return lost.count > 0; }));
    ASSERT_TRUE(server.play(tone_file(server, 880)));  // Only the monitor hears it.
    ASSERT_TRUE(server.plug_microphone());
    ASSERT_TRUE(testing::eventually([&] { return reopened.count > 0; }));
    auto heard = end_with_last_tone(server, chunks, std::move(*recording));
    ASSERT_TRUE(heard);
    EXPECT_GT(heard->first, 0.0);
    EXPECT_GT(heard->last, 0.1 * heard->first);
    EXPECT_LT(heard->left_out, 0.01 * std::min(heard->first, heard->last));
}

TEST(Microphone, AHungSoundServerGivesMicroIndisponible) {
    PulseServer server;
    ASSERT_TRUE(server.ready());
    auto sources = microphone_sources();
    EXPECT_TRUE(recorder::input_name(sources));
    server.freeze();
    auto recording = recorder::start_with(sources, nullptr, true);
    ASSERT_FALSE(recording);
    EXPECT_EQ(recording.error(), "Micro indisponible");
    EXPECT_FALSE(recorder::input_name(sources));
    server.thaw();
}

}  // namespace
}  // namespace quorvel::desktop::linux
