/*
 * Feeds synthetic 16 kHz takes to SegmentAccumulator and checks where it cuts them. Samples go in
 * through push, which returns the segments finished so far, and flush_remainder hands over what is
 * left at the end. The numbers rest on frames of 320 samples (20 ms), a scan that starts at 290 s
 * (sample 4,640,000), a window of 15 frames and a forced cut at 320 s. After a cut, counting
 * starts again from the cut point.
 */
#include "core/audio/segment_accumulator.hpp"

#include <gtest/gtest.h>

namespace quorvel::segments {
namespace {

constexpr std::int16_t loud = 1000;  // Mean square 1,000,000: never quiet.

Samples constant(std::size_t count, std::int16_t value) { return Samples(count, value); }

std::vector<std::size_t> lengths(const std::vector<Samples>& segments) {
    std::vector<std::size_t> out;
    for (auto& s : segments) out.push_back(s.size());
    return out;
}

TEST(SegmentAccumulator, KeepsAShortTakeWholeForTheEnd) {
    SegmentAccumulator accumulator;
    // 289 s is one second short of where the scan starts, so nothing can be cut yet.
    EXPECT_TRUE(accumulator.push(constant(289 * 16000, loud)).empty());
    auto rest = accumulator.flush_remainder();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->size(), 4'624'000u);
    EXPECT_EQ(accumulator.segments(), 1u);
    // A second flush has nothing to give and must not raise the segment count.
    EXPECT_FALSE(accumulator.flush_remainder());
    EXPECT_EQ(accumulator.segments(), 1u);
}

TEST(SegmentAccumulator, CutsSilenceInTheMiddleOfTheFirstFullWindow) {
    SegmentAccumulator accumulator;
    // The window fills at 4,640,000 + 4,800 samples and is cut in its middle, at 4,642,400. The
    // extra 2,400 samples are exactly what the third window needs to fill, and they remain as the
    // rest.
    auto segments = accumulator.push(constant(3 * 4'642'400 + 2'400, 0));
    EXPECT_EQ(lengths(segments), (std::vector<std::size_t>{4'642'400, 4'642'400, 4'642'400}));
    EXPECT_EQ(accumulator.segments(), 3u);
    EXPECT_EQ(accumulator.flush_remainder()->size(), 2'400u);
}

TEST(SegmentAccumulator, CutsLoudAudioAtItsQuietestStretch) {
    // The take runs past 320 s, so a cut is forced even though no frame is quiet.
    auto take = constant(330 * 16000, loud);
    std::size_t dip = 300 * 16000 + 5 * 320;  // One softer frame at 300.1 s, not quiet.
    // A level of 500 has a mean square of 250,000, above the quiet limit of 90,000 but below the
    // loud frames, so it wins only as the minimum. The cut falls in the middle of this frame.
    for (std::size_t i = dip; i < dip + 320; ++i) take[i] = 500;
    SegmentAccumulator accumulator;
    auto segments = accumulator.push(take);
    EXPECT_EQ(lengths(segments), (std::vector<std::size_t>{dip + 160}));
}

TEST(SegmentAccumulator, CutsEvenLoudnessInItsFirstFullWindow) {
    // Equal loud frames: the first full window is remembered, 15 frames after the scan start.
    SegmentAccumulator accumulator;
    // Exactly 320 s, the length at which a cut is forced. It lands in the middle of the eighth
    // frame of the window.
    auto segments = accumulator.push(constant(5'120'000, loud));
    EXPECT_EQ(lengths(segments), (std::vector<std::size_t>{4'640'000 + 7 * 320 + 160}));
}

TEST(SegmentAccumulator, APauseCutsOnlyWhenItLastsFifteenFrames) {
    struct Case {
        std::size_t quiet_frames;
        std::int16_t level;
        bool cuts;
    };
    // A level of 300 has a mean square of exactly 90,000: not quiet.
    for (auto c : {Case{14, 0, false}, Case{15, 0, true}, Case{15, 300, false}, Case{15, 299, true}}) {
        // 295 s lies past the scan start but before the forced cut, so only a real pause can
        // produce a segment here.
        auto take = constant(295 * 16000, loud);
        // The pause starts 100 whole frames after the scan start. Off that grid, its edge frames
        // would be partly loud and 15 frames of silence would not give 15 quiet ones.
        std::size_t start = 292 * 16000;
        for (std::size_t i = start; i < start + c.quiet_frames * 320; ++i) take[i] = c.level;
        SegmentAccumulator accumulator;
        auto segments = accumulator.push(take);
        EXPECT_EQ(segments.size(), c.cuts ? 1u : 0u) << c.quiet_frames << " frames at " << c.level;
        if (c.cuts && !segments.empty()) {
            EXPECT_EQ(segments[0].size(), start + 7 * 320 + 160);
        }
    }
}

TEST(SegmentAccumulator, GivesTheSameSegmentsWhateverTheChunks) {
    Samples take(700 * 16000);
    // A repeatable pattern between -2000 and 2000, loud on average but uneven, so the forced
    // second cut depends on the real energies.
    for (std::size_t i = 0; i < take.size(); ++i) take[i] = std::int16_t((i * 7919) % 4001 - 2000);
    for (std::size_t i = 300 * 16000; i < 300 * 16000 + 20 * 320; ++i) take[i] = 3;  // A pause at 300 s.
    SegmentAccumulator whole;
    auto expected = whole.push(take);
    ASSERT_EQ(expected.size(), 2u);
    SegmentAccumulator chunked;
    std::vector<Samples> segments;
    // 4,000 samples are 12.5 frames, so every other piece ends in mid-frame and the accumulator
    // has to carry the half over.
    for (std::size_t at = 0; at < take.size(); at += 4000) {
        auto piece = std::span(take).subspan(at, std::min<std::size_t>(4000, take.size() - at));
        for (auto& s : chunked.push(piece)) segments.push_back(std::move(s));
    }
    EXPECT_EQ(segments, expected);
    EXPECT_EQ(chunked.flush_remainder(), whole.flush_remainder());
    // Two cuts plus the flushed rest, which counts as a segment too.
    EXPECT_EQ(chunked.segments(), 3u);
}

TEST(SegmentAccumulator, PrefersTheMinimumNearestTheMiddleOfTheWindow) {
    struct Case {
        std::size_t a, b, chosen;
    };
    // The middle of the window is frame 7. Frames 3 and 11 are equally far from it, as are 6 and
    // 8, and the earlier one wins. Between 5 and 8 the nearer one, 8, wins.
    for (auto c : {Case{3, 11, 3}, Case{6, 8, 6}, Case{5, 8, 8}}) {
        // 15 loud frames after the scan start, two of them quiet-ish: the window fills exactly at the 15th.
        auto take = constant(4'640'000 + 14 * 320, loud);
        for (auto position : {c.a, c.b})
            for (std::size_t i = 0; i < 320; ++i) take[4'640'000 + position * 320 + i] = 500;
        SegmentAccumulator accumulator;
        accumulator.push(take);
        std::vector<std::int16_t> last(320, loud);
        accumulator.push(last);  // The 15th frame completes the window.
        EXPECT_EQ(accumulator.quietest_frame_centre(), 4'640'000 + c.chosen * 320 + 160) << c.a << ", " << c.b;
    }
}

}  // namespace
}  // namespace quorvel::segments
