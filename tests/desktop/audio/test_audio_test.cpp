/*
 * Follows audio files that stand in for the microphone, from the setting that names them to a
 * finished take. The setting becomes a list of paths, each call to next decodes the following one,
 * and the recorder plays the result through its capture as if a device had delivered it. WAV and
 * AAC input are generated in temporary folders, the latter with the ffmpeg program. The take tests
 * replace the clock with one they move by hand, which the player and the capture thread both sleep
 * on, so each step has to let those threads catch up.
 */
#include "desktop/audio/test_audio.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <fstream>

#include "base/files.hpp"
#include "desktop/audio/recorder.hpp"
#include "desktop/linux/ffmpeg_decode.hpp"
#include "support/audio_signals.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::desktop {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed before the caller's next statement
// reads it.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A 16-bit WAV with interleaved channels.
std::string stereo_wav(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t rate) {
    // The right channel must be at least as long as the left, whose length drives the loop.
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    // The encoder writes a mono header, and the patches below turn it into a stereo one. The data
    // size needs no change, as it already counts every interleaved sample.
    auto wav = wav::encode_wav(interleaved, rate);
    wav[22] = 2;  // Channels.
    // Two channels of 2 bytes each make 4 bytes a frame. At 44,100 Hz that is 176,400, stored low
    // byte first as 10 B1 02 00 in hexadecimal.
    auto byte_rate = rate * 4;
    for (int i = 0; i < 4; ++i) wav[28 + i] = char((byte_rate >> (8 * i)) & 0xff);
    wav[32] = 4;  // Block align.
    return wav;
}

TEST(TestAudioFiles, ComeFromAListOrASortedFolder) {
    // Blanks around a name and empty entries are dropped, and the list keeps its given order. The
    // files need not exist at this point.
    EXPECT_EQ(TestAudio::files(" a.wav;;b.m4a; "), (std::vector<fs::path>{"a.wav", "b.m4a"}));
    EXPECT_TRUE(TestAudio::files("").empty());
    EXPECT_TRUE(TestAudio::files("  ").empty());
    testing::TempFolder folder;
    // Created out of order so that the expected order can only come from sorting. The hidden file
    // and the subfolder must both be left out.
    for (auto name : {"b.wav", "a.wav", ".hidden.wav"}) write(folder.path() / name, "x");
    fs::create_directory(folder.path() / "sub");
    EXPECT_EQ(TestAudio::files(folder.path().string()),
              (std::vector<fs::path>{folder.path() / "a.wav", folder.path() / "b.wav"}));
}

TEST(TestAudioNext, PlaysTheFilesInTurnAndFailsAMissingOne) {
    testing::TempFolder folder;
    write(folder.path() / "a.wav", wav::encode_wav(std::vector<float>(10, 0.5f), 8000));
    write(folder.path() / "b.wav", wav::encode_wav(std::vector<float>(20, 0.5f), 16000));
    auto missing = folder.path() / "missing.wav";
    auto list = (folder.path() / "a.wav").string() + ";" + missing.string() + ";" + (folder.path() / "b.wav").string();
    TestAudio audio(list, linux::decode_audio);
    // The result has two layers: the outer one is empty when there is nothing to play, the inner
    // one holds either the audio or an error text.
    EXPECT_EQ((*audio.next())->rate, 8000u);
    EXPECT_EQ(audio.next()->error(), "audio de test illisible : " + missing.string());
    EXPECT_EQ((*audio.next())->samples.size(), 20u);
    // The missing file used up its own turn, and after the last entry the list starts over. The
    // rate of 8000 shows that this is a.wav again.
    EXPECT_EQ((*audio.next())->rate, 8000u);
    EXPECT_FALSE(TestAudio("", linux::decode_audio).next());
}

// A 44.1 kHz stereo WAV, and the same audio as AAC in ".m4a", both stand in for the microphone, decoded in memory.
TEST(TestAudioNext, DecodesAStereoWavAndAnM4aInMemory) {
    // The second folder serves as TMPDIR during decoding, so that a file left there by a decoder
    // is noticed at the end.
    testing::TempFolder folder, temporary;
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    auto left = testing::tone(440, 44100, 1.0), right = testing::tone(440, 44100, 1.0, 0.25f);
    write(folder.path() / "take.wav", stereo_wav(left, right, 44100));
    ASSERT_TRUE(testing::run_program({"ffmpeg", "-loglevel", "error", "-i", (folder.path() / "take.wav").string(),
                                      "-c:a", "aac", (folder.path() / "take.m4a").string()}));
    TestAudio audio((folder.path() / "take.wav").string() + ";" + (folder.path() / "take.m4a").string(),
                    linux::decode_audio);
    auto wav = audio.next();
    ASSERT_TRUE(wav && *wav);
    EXPECT_EQ((*wav)->rate, 44100u);
    // One second gives 44,100 samples, not 88,200: the channels have been mixed into one.
    ASSERT_EQ((*wav)->samples.size(), 44100u);
    // Mixing is the average of both channels. The tolerance leaves room for 16-bit rounding, whose
    // step is about 0.00003.
    EXPECT_NEAR((*wav)->samples[100], (left[100] + right[100]) / 2, 1e-4);
    auto m4a = audio.next();
    ASSERT_TRUE(m4a && *m4a);
    EXPECT_EQ((*m4a)->rate, 44100u);
    // AAC works in blocks of 1024 samples and adds padding, so the length may be off by two
    // blocks.
    EXPECT_NEAR(double((*m4a)->samples.size()), 44100.0, 2048.0);
    // Lossy coding rules out comparing samples, so the tone is recognised by its power at 440 Hz
    // against a frequency that should be nearly silent.
    EXPECT_GT(testing::power_at((*m4a)->samples, 440, 44100), 100 * testing::power_at((*m4a)->samples, 1000, 44100));
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    ::unsetenv("TMPDIR");
}

TEST(TestAudioNext, RefusesWhatNeitherDecoderReads) {
    testing::TempFolder folder;
    write(folder.path() / "noise.m4a", std::string(5000, '\x17'));
    TestAudio audio((folder.path() / "noise.m4a").string(), linux::decode_audio);
    // The text is the same as for a missing file, so the message does not tell the two apart.
    EXPECT_EQ(audio.next()->error(), "audio de test illisible : " + (folder.path() / "noise.m4a").string());
}

// The takes read the variable as the start-up notice does: a value that is not UTF-8 leaves the microphone on,
// even when it names a folder of audio files.
TEST(TestAudioEnvironment, NamesFilesOnlyWhenTheVariableIsText) {
    testing::TempFolder folder;
    struct Case {
        std::string folder_name;
        bool plays;
    };
    // Both names spell the same accented word, first in UTF-8 and then in Latin-1. A lone E9 byte
    // followed by a plain t is not valid UTF-8, though Linux accepts it in a file name.
    for (const auto& [folder_name, plays] : {Case{"\xC3\xA9t\xC3\xA9", true}, Case{"\xE9t\xE9", false}}) {
        SCOPED_TRACE(folder_name);
        auto named = folder.path() / folder_name;
        fs::create_directory(named);
        write(named / "a.wav", wav::encode_wav(std::vector<float>(10, 0.5f), 8000));
        ::setenv(std::string(TestAudio::variable).c_str(), named.c_str(), 1);
        auto audio = TestAudio::from_environment(linux::decode_audio);
        ::unsetenv(std::string(TestAudio::variable).c_str());
        // The variable is already unset here, so its value must have been taken when the object
        // was made. For the second name the outer layer is empty, which means no test audio rather
        // than a failed file.
        auto file = audio->next();
        EXPECT_EQ(file.has_value(), plays);
        if (file && plays) {
            EXPECT_EQ((*file)->rate, 8000u);
        }
    }
    EXPECT_FALSE(TestAudio::from_environment(linux::decode_audio)->next());
}

TEST(TestAudioTake, GoesThroughTheCaptureLikeTheMicrophone) {
    testing::TempFolder folder;
    auto left = testing::tone(440, 44100, 0.5), right = testing::tone(440, 44100, 0.5);
    write(folder.path() / "take.wav", stereo_wav(left, right, 44100));
    TestClock clock;
    auto audio = std::make_shared<TestAudio>((folder.path() / "take.wav").string(), linux::decode_audio);
    // Atomic because the callback adds to it from the capture thread while the loop below reads
    // it.
    std::atomic<std::size_t> received{0};
    auto recording = recorder::start_with(
        {nullptr, audio, &clock, 3s}, [&](std::string bytes) { received += bytes.size() / 2; }, true);
    ASSERT_TRUE(recording);
    // Half a second is 22,050 samples, and 22,050 * 16,000 / 44,100 = 8,000.
    std::size_t expected = 22050u * 16000 / 44100;  // Every sample the file holds, at 16 kHz.
    // The player and the capture thread both wait on the clock; step it until every sample has come through,
    // leaving both threads real time to run between steps.
    auto give_up = std::chrono::steady_clock::now() + 20s;
    // The limit is in real time, so a stalled take ends the loop and fails on the sample count
    // instead of hanging.
    while (received < expected && std::chrono::steady_clock::now() < give_up) {
        clock.advance(50ms);
        std::this_thread::sleep_for(1ms);
    }
    auto take = std::move(*recording).stop();
    ASSERT_TRUE(take);
    auto decoded = wav::decode_wav(*take);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rate, 16000u);
    EXPECT_EQ(decoded->samples.size(), expected);
}

// A take stopped while its file still plays: the player sleeps on the take's clock, and once stop has handed the
// take over nothing of the recording may still wait there, or the clock could go while it does.
TEST(TestAudioTake, StopLeavesNothingWaitingOnTheClock) {
    testing::TempFolder folder;
    auto tone = testing::tone(440, 16000, 2.0);
    write(folder.path() / "take.wav", wav::encode_wav(tone, 16000));
    // Covers a stop before the clock has moved at all and one after 300 ms of the 2 s file.
    for (int tenths_played : {0, 3}) {
        SCOPED_TRACE(tenths_played);
        TestClock clock;
        auto audio = std::make_shared<TestAudio>((folder.path() / "take.wav").string(), linux::decode_audio);
        auto recording = recorder::start_with({nullptr, audio, &clock, 3s}, nullptr, true);
        ASSERT_TRUE(recording);
        for (int tenth = 0; tenth < tenths_played; ++tenth) {
            // Waiting for both sleepers before each step keeps a thread that is still busy from
            // missing the advance.
            ASSERT_TRUE(clock.await_waiters(2)) << "the capture and the player both sleep";
            clock.advance(100ms);
        }
        ASSERT_TRUE(clock.await_wake_at(clock.now() + 100ms)) << "the player sleeps until its next tenth";
        // The clock does not move from here on, so the sleeping player has to be woken by stop
        // itself, not by its time coming.
        ASSERT_TRUE(std::move(*recording).stop());
        // Checked at once, without a grace period: the clock is destroyed at the end of this pass.
        EXPECT_EQ(clock.waiters(), 0);
    }
}

}  // namespace
}  // namespace quorvel::desktop
