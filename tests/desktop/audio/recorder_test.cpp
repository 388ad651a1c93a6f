#include "desktop/audio/recorder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "base/files.hpp"
#include "base/task.hpp"
#include "core/audio/segments.hpp"
#include "core/audio/wav.hpp"
#include "support/fake_microphone.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::recorder {
namespace {

using desktop::MicrophoneError;

// Every chunk the take's owner received, with a way to wait for the next.
struct Chunks {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> list;

    ChunkCallback callback() {
        return [this](std::string bytes) {
            std::lock_guard lock(mutex);
            list.push_back(std::move(bytes));
            arrived.notify_all();
        };
    }
    bool wait_for_count(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return list.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return list;
    }
};

// A 48 kHz stereo device on a clock that the test moves.
struct Take : ::testing::Test {
    TestClock clock;
    std::shared_ptr<testing::FakeMicrophone> microphone = std::make_shared<testing::FakeMicrophone>(48000, 2);
    Chunks chunks;

    Sources sources() { return {microphone, nullptr, &clock, 3s}; }
    // 250 ms of stereo frames at one level.
    void deliver_quarter_second(float level) { microphone->deliver(std::vector<float>(2 * 12000, level)); }
    void tick() {
        ASSERT_TRUE(clock.await_waiters(1));
        clock.advance(drain_every);
    }
    // A take whose first 250 ms at 0.25 have been handed over; none when it did not start.
    std::optional<Recording> with_a_first_quarter_second() {
        auto recording = start_with(sources(), chunks.callback(), true);
        if (!recording) return std::nullopt;
        deliver_quarter_second(0.25f);
        tick();
        if (!chunks.wait_for_count(1)) return std::nullopt;
        return std::move(*recording);
    }
    // Stops a take of 250 ms at 0.25 then 250 ms at -0.25: the two follow each other without a gap or a marker.
    static void expect_quarter_seconds_joined(Recording recording) {
        auto take = std::move(recording).stop();
        ASSERT_TRUE(take);
        auto samples = segments::pcm16_samples(std::string_view(*take).substr(44));
        ASSERT_EQ(samples.size(), 8000u);
        EXPECT_EQ(samples[3999], wav::to_sample(0.25f));
        EXPECT_EQ(samples[4000], wav::to_sample(-0.25f));
    }
    // One tick once the capture thread is done with the one before and waits for the next.
    void next_tick() {
        ASSERT_TRUE(clock.await_wake_at(clock.now() + drain_every));
        clock.advance(drain_every);
    }
};

TEST_F(Take, HandsOverOneChunkOfSixteenKilohertzMonoEveryQuarterSecond) {
    auto recording = start_with(sources(), chunks.callback(), true);
    ASSERT_TRUE(recording);
    microphone->deliver(std::vector<float>{0.5f, 0.5f, 0.25f, 0.75f, 1.0f, 0.0f});  // Three frames: one output.
    deliver_quarter_second(0.25f);
    tick();
    ASSERT_TRUE(chunks.wait_for_count(1));
    auto first = chunks.all()[0];
    EXPECT_EQ(first.size(), 8002u);
    EXPECT_EQ(segments::pcm16_samples(first)[0], wav::to_sample(0.5f));
    tick();  // Nothing delivered: no chunk.
    deliver_quarter_second(0.25f);
    tick();
    ASSERT_TRUE(chunks.wait_for_count(2));
    auto take = std::move(*recording).stop();
    ASSERT_TRUE(take);
    auto list = chunks.all();
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(*take, segments::wav_header(std::uint32_t(list[0].size() + list[1].size())) + list[0] + list[1]);
}

TEST_F(Take, LeavesPausedAudioOutWithoutAGap) {
    auto recording = with_a_first_quarter_second();
    ASSERT_TRUE(recording);
    recording->set_paused(true);
    deliver_quarter_second(0.75f);
    tick();
    recording->set_paused(false);
    deliver_quarter_second(-0.25f);
    tick();
    ASSERT_TRUE(chunks.wait_for_count(2));
    expect_quarter_seconds_joined(std::move(*recording));
}

TEST_F(Take, StopKeepsTheLastPartialChunkAndCancelDropsIt) {
    for (bool stop : {true, false}) {
        Chunks received;
        auto recording = start_with(sources(), received.callback(), true);
        ASSERT_TRUE(recording);
        deliver_quarter_second(0.25f);
        tick();
        ASSERT_TRUE(received.wait_for_count(1));
        microphone->deliver(std::vector<float>(2 * 4800, 0.5f));  // 100 ms after the last drain.
        if (stop) {
            auto take = std::move(*recording).stop();
            ASSERT_TRUE(take);
            EXPECT_EQ(take->size(), 44u + 2 * (4000 + 1600));
            ASSERT_EQ(received.all().size(), 2u);
            EXPECT_EQ(received.all()[1].size(), 3200u);
        } else {
            std::move(*recording).cancel();
            for (int i = 0; i < 10000000 && microphone->open_now(); ++i) std::this_thread::yield();
            EXPECT_EQ(received.all().size(), 1u);
        }
    }
}

TEST_F(Take, StopHandsTheTakeOverWithoutWaitingForTheDeviceToClose) {
    microphone->hold_close();
    auto recording = start_with(sources(), chunks.callback(), true);
    ASSERT_TRUE(recording);
    deliver_quarter_second(0.25f);
    auto stopped = std::async(std::launch::async, [&] { return std::move(*recording).stop(); });
    bool handed_over = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(microphone->open_now());
    deliver_quarter_second(0.75f);  // Late samples of a device still closing belong to no take.
    microphone->release_close();
    ASSERT_TRUE(handed_over);
    auto take = stopped.get();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->size(), 44u + 8000u);
    EXPECT_EQ(chunks.all().size(), 1u);
}

// The sound server restarts during the take: it keeps what came before, and what the doctor says once the server is
// back (here at another rate) follows it, as one take without a marker.
TEST_F(Take, OpensTheInputAgainWhenItsSoundServerEndedAndKeepsWhatCameBefore) {
    auto recording = with_a_first_quarter_second();
    ASSERT_TRUE(recording);
    microphone->fail_with({MicrophoneError::Kind::unreachable, "Connection refused"});
    microphone->lose_stream();
    next_tick();
    next_tick();  // Still no server: tried again.
    microphone->answer_again(16000);
    next_tick();
    ASSERT_TRUE(clock.await_wake_at(clock.now() + drain_every));  // The open is over.
    EXPECT_EQ(microphone->opens(), 2);
    microphone->deliver(std::vector<float>(2 * 4000, -0.25f));
    next_tick();
    ASSERT_TRUE(chunks.wait_for_count(2));
    expect_quarter_seconds_joined(std::move(*recording));
}

TEST_F(Take, WithoutKeepWholeStopHandsBackNoBytes) {
    auto recording = start_with(sources(), chunks.callback(), false);
    ASSERT_TRUE(recording);
    deliver_quarter_second(0.25f);
    auto take = std::move(*recording).stop();
    ASSERT_TRUE(take);
    EXPECT_TRUE(take->empty());
    EXPECT_EQ(chunks.all().size(), 1u);
}

TEST_F(Take, FailsToStartWithTheTextTheWidgetShows) {
    struct Case {
        MicrophoneError error;
        const char* text;
    };
    for (auto& c :
         {Case{{MicrophoneError::Kind::no_device, ""}, "Aucun micro disponible"},
          Case{{MicrophoneError::Kind::unreachable, ""}, "Micro indisponible"},
          Case{{MicrophoneError::Kind::unreachable, "Connection refused"}, "Micro indisponible : Connection refused"},
          Case{{MicrophoneError::Kind::refused, "busy"}, "Micro non autorisé ou indisponible : busy"}}) {
        microphone->fail_with(c.error);
        auto recording = start_with(sources(), chunks.callback(), true);
        ASSERT_FALSE(recording);
        EXPECT_EQ(recording.error(), c.text);
    }
}

// A sound server that never answers the open.
struct HungMicrophone final : desktop::Microphone {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> closed{false};

    struct Stream final : desktop::InputStream {
        explicit Stream(std::atomic<bool>& closed) : closed(closed) {}
        ~Stream() override { closed = true; }
        std::atomic<bool>& closed;
    };
    Result<desktop::OpenedInput, MicrophoneError> open(desktop::FrameSink) override {
        released.wait();
        return desktop::OpenedInput{std::make_unique<Stream>(closed), 48000};
    }
    std::optional<std::string> input_name() override { return std::nullopt; }
};

TEST(TakeStart, GivesUpOnAHungSoundServerAndClosesWhatOpensLate) {
    TestClock clock;
    auto microphone = std::make_shared<HungMicrophone>();
    auto started = spawn("start", [&](std::stop_token) {
        return start_with({microphone, nullptr, &clock, 3s}, nullptr, false).error();
    });
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(3s);
    EXPECT_EQ(started.wait(), "Micro indisponible");
    microphone->release.set_value();
    for (int i = 0; i < 10000000 && !microphone->closed; ++i) std::this_thread::yield();
    EXPECT_TRUE(microphone->closed);
}

// The start limit is the sound server's: reading a long test file in place of the microphone takes what it takes,
// and the take starts with that file rather than failing as if the microphone did not answer.
TEST(TakeStart, WaitsForATestFileHoweverLongItTakesToRead) {
    TestClock clock;
    testing::TempFolder folder;
    auto path = folder.path() / "take.m4a";
    ASSERT_TRUE(files::write_atomic(path, "not a wav"));
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    auto audio = std::make_shared<desktop::TestAudio>(path.string(), [&entered, released](std::string_view) {
        entered.set_value();
        released.wait();
        return std::optional(wav::Decoded{std::vector<float>(1600, 0.5f), 16000});
    });
    std::optional<Result<Recording, std::string>> recording;
    auto started = spawn("start", [&](std::stop_token) {
        recording.emplace(start_with({nullptr, audio, &clock, 3s}, nullptr, true));
        return recording->has_value();
    });
    entered.get_future().wait();
    // A start that still counts the file's reading against the sound server's limit waits on the clock by then.
    (void)clock.await_wake_at(clock.now() + 3s, 500ms);
    clock.advance(10s);
    release.set_value();
    ASSERT_EQ(started.wait(), true);
    // Stopped before the clock goes: the file's player sleeps on it until then.
    EXPECT_TRUE(std::move(**recording).stop());
}

}  // namespace
}  // namespace quorvel::recorder
