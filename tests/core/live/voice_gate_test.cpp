/*
 * Feeds blocks of constant loudness to the voice gate, the fade and the piece cutter, and checks
 * samples, flags and counters. The gate works in place on 20 ms blocks of 320 samples: it silences
 * what is not voice and keeps the chunk's length. It first learns a level from loud blocks, then
 * opens and closes at thresholds that follow it. Its state carries over from chunk to chunk, so
 * the order of the calls matters, and start_take resets all but the level. The cutter keeps its
 * own count of time and quiet and tells after each chunk whether the piece may end.
 */
#include "core/live/voice_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "pcm.hpp"

namespace quorvel::live {
namespace {

using testing::blocks;
using testing::calibrated;
using testing::repeated;
using testing::sample;
using testing::silent_block;

// While no level is known, a single loud block opens the gate, without the three in a row needed
// later. The levels run from 30 to 44, so the fifteenth block sets the level to their mean, 555 /
// 15 = 37.
TEST(VoiceGate, CalibratesOnTheFirstFifteenLoudBlocks) {
    VoiceGate gate;
    double sum = 0;
    for (int i = 0; i < 15; ++i) {
        int level = 30 + i;
        sum += level;
        auto chunk = blocks({level});
        EXPECT_TRUE(gate.process(chunk)) << "block " << i;
        EXPECT_TRUE(gate.open);
        EXPECT_EQ(gate.level.has_value(), i == 14) << "block " << i;
    }
    EXPECT_DOUBLE_EQ(*gate.level, sum / 15);
    EXPECT_EQ(gate.voiced_ms, 15u * 20);
}

TEST(VoiceGate, NeverOpensBelowTheCalibrationThreshold) {
    VoiceGate gate;
    // Loudness 24 is too low to count towards the calibration, however many blocks there are. The
    // chunk is overwritten with zeros instead of being shortened.
    auto chunk = repeated(24, 12);
    EXPECT_FALSE(gate.process(chunk));
    EXPECT_FALSE(gate.open);
    EXPECT_EQ(chunk, std::string(chunk.size(), '\0'));
    EXPECT_EQ(gate.calibration_count, 0u);
    EXPECT_EQ(gate.voiced_ms, 0u);
}

TEST(VoiceGate, OpensAndKeepsAtThresholdsThatFollowTheLevel) {
    struct Case {
        double level;
        int loudness;
        bool opens;  // three such blocks open a closed gate
        bool keeps;  // one such block keeps an open gate without hangover
    };
    // At level 1000 the gate opens from 120 and stays open from 70. At level 100 the limits are 25
    // and 18, not the 12 and 7 of a plain proportion. Between the two limits an open gate stays
    // open and a closed one stays closed, so it does not flicker.
    for (auto c : {Case{1000, 120, true, true}, Case{1000, 119, false, true}, Case{1000, 70, false, true},
                   Case{1000, 69, false, false}, Case{100, 25, true, true}, Case{100, 24, false, true},
                   Case{100, 18, false, true}, Case{100, 17, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << ", loudness " << c.loudness);
        auto closed = calibrated(c.level);
        auto three = repeated(c.loudness, 3);
        EXPECT_EQ(closed.process(three), c.opens);
        EXPECT_EQ(closed.open, c.opens);

        auto open = calibrated(c.level);
        open.open = true;
        auto one = blocks({c.loudness});
        EXPECT_EQ(open.process(one), c.keeps);
        EXPECT_EQ(open.open, c.keeps);
    }
}

// The learned level follows loud speech while the gate is open, fast upwards and slowly downwards; quieter speech
// that still keeps the gate open, and the blocks that open it, leave the level alone.
TEST(VoiceGate, TheLevelFollowsLoudSpeechOnlyWhileOpen) {
    struct Case {
        int loudness;
        double level_after;
    };
    // Louder blocks weigh 8 % and quieter ones 2 %: 2000 moves the level from 1000 to 1080, 500
    // moves it to 990 and 350 to 987. At 349, under 35 % of the level, the block still passes but
    // teaches nothing.
    for (auto c : {Case{2000, 0.08 * 2000 + 0.92 * 1000}, Case{500, 0.02 * 500 + 0.98 * 1000},
                   Case{350, 0.02 * 350 + 0.98 * 1000}, Case{349, 1000}, Case{1000, 1000}}) {
        SCOPED_TRACE(c.loudness);
        auto gate = calibrated(1000);
        gate.open = true;
        auto one = blocks({c.loudness});
        ASSERT_TRUE(gate.process(one));
        EXPECT_DOUBLE_EQ(*gate.level, c.level_after);
    }
    auto closed = calibrated(1000);
    auto opening = repeated(2000, 3);
    ASSERT_TRUE(closed.process(opening));
    EXPECT_DOUBLE_EQ(*closed.level, 1000) << "the opening blocks are not followed";
}

TEST(VoiceGate, NeedsThreeLoudBlocksInARowAndRecoversTheBlocksBefore) {
    auto gate = calibrated(1000);
    // The quiet block clears the run of two, so the next chunk needs three loud blocks of its own.
    auto broken = blocks({500, 500, 0});
    EXPECT_FALSE(gate.process(broken));
    EXPECT_EQ(gate.loud_run, 0u);

    // The third loud block is block 8, and the gate opens there. It reaches back seven blocks, to
    // block 1, which makes blocks 1 to 9 voiced: 9 × 20 = 180 ms. Block 9 is quiet but follows
    // speech at once, so it is kept.
    auto chunk = blocks({10, 10, 10, 10, 10, 10, 500, 500, 500, 10});
    EXPECT_TRUE(gate.process(chunk));
    EXPECT_TRUE(silent_block(chunk, 0)) << "eight blocks back is too far";
    EXPECT_EQ(sample(chunk, 320), 0) << "the earliest recovered block fades in from zero";
    // The ramp is 80 samples long, so sample 100 of the block is past it.
    EXPECT_NE(sample(chunk, 320 + 100), 0);
    for (std::size_t block = 2; block <= 9; ++block) EXPECT_FALSE(silent_block(chunk, block)) << block;
    EXPECT_EQ(gate.voiced_ms, 9u * 20);
}

TEST(VoiceGate, StaysOpenForTheHangoverThenFadesOut) {
    auto gate = calibrated(1000);
    gate.open = true;
    // Marks the audio before this chunk as voiced, so that its first block is not faded in.
    gate.last_voiced = true;
    auto chunk = blocks({500});
    // Of the 28 blocks, block 0 is speech and 1 to 24 are kept as hangover, 480 ms. Block 25 fades
    // out and is not counted as voiced, so the total is 25 × 20 = 500 ms.
    chunk += repeated(10, 27);
    EXPECT_TRUE(gate.process(chunk));
    for (std::size_t block = 1; block <= 24; ++block) EXPECT_FALSE(silent_block(chunk, block)) << block;
    auto faded = 25 * 320;
    EXPECT_EQ(sample(chunk, faded), 10) << "the ramp down starts at full level";
    EXPECT_EQ(sample(chunk, faded + 79), 0);  // -10 × 1/80, rounded
    EXPECT_EQ(sample(chunk, faded + 40), 5);
    for (std::size_t i = 80; i < 320; ++i) ASSERT_EQ(sample(chunk, faded + i), 0) << i;
    EXPECT_TRUE(silent_block(chunk, 26));
    EXPECT_TRUE(silent_block(chunk, 27));
    EXPECT_FALSE(gate.open);
    EXPECT_EQ(gate.voiced_ms, 25u * 20);
}

TEST(VoiceGate, LeavesTheSeamBetweenTwoVoicedChunksAlone) {
    auto gate = calibrated(1000);
    auto first = repeated(500, 3);
    ASSERT_TRUE(gate.process(first));
    ASSERT_TRUE(gate.last_voiced);
    auto second = repeated(500, 2);
    ASSERT_TRUE(gate.process(second));
    // last_voiced carries over from the first chunk. Without it the second would fade in from zero
    // and leave a gap in the middle of speech.
    EXPECT_EQ(sample(second, 0), 500);
}

TEST(VoiceGate, CountsVoicedTimeOfAShortLastBlock) {
    auto gate = calibrated(1000);
    gate.open = true;
    auto chunk = repeated(500, 2);
    testing::append_samples(chunk, 500, 80);  // 160 bytes: 5 ms
    EXPECT_TRUE(gate.process(chunk));
    // Two whole blocks give 40 ms and the 80 samples 5 ms more, so a short block counts for its
    // real length and not as 20 ms.
    EXPECT_EQ(gate.voiced_ms, 45u);
    EXPECT_EQ(chunk.size(), 2 * block_bytes + 160) << "the gate never changes the length";
}

// The next take can use the known level at once, but must again have three loud blocks in a row to
// open.
TEST(VoiceGate, StartingATakeKeepsTheCalibration) {
    auto gate = calibrated(800);
    gate.open = true;
    gate.voiced_ms = 900;
    gate.loud_run = 3;
    gate.start_take();
    EXPECT_FALSE(gate.open);
    EXPECT_EQ(gate.voiced_ms, 0u);
    EXPECT_EQ(gate.loud_run, 0u);
    EXPECT_EQ(gate.level, 800);
}

TEST(ApplyFade, RampsAShortBlockOverItsOwnLength) {
    auto block = blocks({});
    testing::append_samples(block, 400, 40);
    // The fade out works on a copy, as the original samples are needed for the expected values and
    // for the fade in below.
    auto out = block;
    // With false the block fades out, with true it fades in. Its 40 samples are fewer than the
    // usual 80 of the ramp, so the factor is (40 - j) / 40 and the last sample is still 400 / 40 =
    // 10.
    apply_fade(out, false);
    for (std::size_t j = 0; j < 40; ++j) {
        double expected = std::round(sample(block, j) * double(40 - j) / 40);
        ASSERT_EQ(sample(out, j), expected) << j;
    }
    EXPECT_NE(sample(out, 39), 0) << "nothing is zeroed after a ramp of the whole block";

    apply_fade(block, true);
    EXPECT_EQ(sample(block, 0), 0);
    EXPECT_EQ(sample(block, 20), 200);
}

TEST(PieceCutter, NeverCutsSpeechWithoutAPause) {
    PieceCutter cutter;
    auto speech = repeated(1000, 10);
    // 300 chunks of 200 ms make 60 seconds, six times the length at which a pause would allow a
    // cut.
    for (int i = 0; i < 300; ++i) ASSERT_FALSE(cutter.after_chunk(speech)) << i;
    EXPECT_EQ(cutter.piece_ms, 60'000u);
}

TEST(PieceCutter, CutsInAPauseOnceThePieceIsTenSecondsLong) {
    PieceCutter cutter;
    auto speech = repeated(1000, 10);  // 200 ms
    auto pause = repeated(0, 10);
    // 45 chunks of speech are 9000 ms and three of pause bring 9600. The next reaches 9800, still
    // too short, and the one after it 10,000, where the cut resets the count.
    for (int i = 0; i < 45; ++i) ASSERT_FALSE(cutter.after_chunk(speech));
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(cutter.after_chunk(pause));
    EXPECT_EQ(cutter.piece_ms, 9600u);
    EXPECT_EQ(cutter.quiet_ms, 600u);
    EXPECT_FALSE(cutter.after_chunk(pause));
    EXPECT_TRUE(cutter.after_chunk(pause)) << "ten seconds reached while the pause goes on";
    EXPECT_EQ(cutter.piece_ms, 0u);

    for (int i = 0; i < 49; ++i) ASSERT_FALSE(cutter.after_chunk(pause)) << "the next piece needs ten seconds";
    EXPECT_TRUE(cutter.after_chunk(pause));
    // 52 chunks are 10,400 ms, so length no longer holds the cut back. Quiet does: 200 and 400 ms
    // are too little, and the third chunk brings 600.
    for (int i = 0; i < 52; ++i) ASSERT_FALSE(cutter.after_chunk(speech));
    ASSERT_FALSE(cutter.after_chunk(pause)) << "only 200 ms of quiet since the last loud block";
    ASSERT_FALSE(cutter.after_chunk(pause));
    EXPECT_TRUE(cutter.after_chunk(pause));
}

TEST(PieceCutter, IgnoresAChunkWithoutASample) {
    PieceCutter cutter;
    // One byte is half a 16-bit sample, so there is nothing to measure. Neither the time nor the
    // noise floor, which starts at 50, may move.
    EXPECT_FALSE(cutter.after_chunk(std::string(1, '\x7f')));
    EXPECT_EQ(cutter.piece_ms, 0u);
    EXPECT_EQ(cutter.floor, 50.0);
}

}  // namespace
}  // namespace quorvel::live
