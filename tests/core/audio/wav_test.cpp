/*
 * Checks the WAV code from single samples up to whole takes: conversion to 16-bit PCM, headers,
 * decoding, mixing to mono, resampling and splitting. Small helpers build files chunk by chunk
 * with freely chosen sizes and fields, so that damaged and unusual files can be written as easily
 * as good ones. Expected bytes are spelled out in little-endian order, and expected floats are
 * computed with the same division as the decoder so they can be compared exactly. Long takes are
 * cut near a limit in seconds, at the quietest 100 ms.
 */
#include "core/audio/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/audio/resampler.hpp"
#include "core/audio/segments.hpp"

namespace quorvel::wav {
namespace {

// Lowest byte first, as WAV requires, whatever the byte order of the machine: 1000 becomes e8 03
// 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xff));
}
void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(char(value & 0xff));
    out.push_back(char(value >> 8));
}
// The declared size is separate from the body so that a test can make it wrong. No pad byte is
// added after an odd body, so callers append it themselves.
std::string chunk(std::string_view id, std::string_view body, std::uint32_t declared) {
    std::string out(id);
    put_u32(out, declared);
    out += body;
    return out;
}
// The 16 bytes of a plain PCM format chunk. Byte rate and block size are derived from the other
// fields, for example 16000 * 1 * 16 / 8 = 32000.
std::string fmt_body(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t tag = 1) {
    std::string body;
    put_u16(body, tag);
    put_u16(body, channels);
    put_u32(body, rate);
    put_u32(body, rate * channels * bits / 8);
    put_u16(body, std::uint16_t(channels * bits / 8));
    put_u16(body, bits);
    return body;
}
std::string samples_body(std::initializer_list<std::int16_t> samples) {
    std::string body;
    for (auto s : samples) put_u16(body, std::uint16_t(s));
    return body;
}
// The overall size is left at zero, and the files that decode below show that the parser does not
// depend on it.
std::string riff(std::string chunks) { return "RIFF" + std::string(4, '\0') + "WAVE" + chunks; }
std::string fmt_chunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t tag = 1) {
    auto body = fmt_body(channels, rate, bits, tag);
    return chunk("fmt ", body, std::uint32_t(body.size()));
}
std::string data_chunk(std::string body) { return chunk("data", body, std::uint32_t(body.size())); }

TEST(Pcm16, ClampsAndTruncates) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Values are clamped to the range -1 to 1, scaled so that 1.0 gives 32767, and cut towards
    // zero: 0.99999 gives about 32766.67 and so 32766. NaN becomes silence, because converting it
    // to an integer directly would be undefined.
    for (auto [in, out] : {Case{1.5f, 32767}, Case{-1.0f, -32767}, Case{0.99999f, 32766}, Case{-2.0f, -32767},
                           Case{0.0f, 0}, Case{NAN, 0}, Case{-0.99999f, -32766}})
        EXPECT_EQ(to_sample(in), out) << in;
    EXPECT_TRUE(pcm16({}).empty());
    // 32767 is 7fff and -32767 is 8001, each stored low byte first.
    EXPECT_EQ(pcm16(std::vector<float>{1.0f, -1.0f}), std::string("\xff\x7f\x01\x80", 4));
}

TEST(Pcm16, DecodeThenEncodeGivesEverySampleBackButTheLowest) {
    // The differences are counted so that a broken conversion gives one failure and not up to
    // 65,535 of them.
    int changed = 0;
    for (int s = -32767; s <= 32767; ++s) changed += to_sample(float(s) / full_scale) != s;
    EXPECT_EQ(changed, 0);
    // The lowest sample decodes to slightly below -1 and is clamped on the way back, so it returns
    // as -32767.
    EXPECT_EQ(to_sample(-32768.0f / full_scale), -32767);
}

TEST(WavHeader, IsTheCanonicalFortyFourBytes) {
    auto empty = encode_wav({}, 16000);
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(empty, segments::wav_header(0));
    EXPECT_EQ(empty.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes, so an empty file gives 44 - 8 = 36. The explicit
    // length is needed because the literal contains zero bytes.
    EXPECT_EQ(empty.substr(4, 4), std::string("\x24\0\0\0", 4));  // 36
    EXPECT_EQ(empty.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(empty.substr(24, 8), std::string("\x80\x3e\0\0\x00\x7d\0\0", 8));  // 16000, 32000
    EXPECT_EQ(empty.substr(36, 8), std::string("data\0\0\0\0", 8));
    auto at_8k = encode_wav(std::vector<float>{0.5f}, 8000);
    // At 8000 Hz the byte rate is 16000, so both fields must follow the rate passed in.
    EXPECT_EQ(at_8k.substr(24, 8), std::string("\x40\x1f\0\0\x80\x3e\0\0", 8));
    EXPECT_EQ(at_8k.size(), 46u);
    auto header = segments::wav_header(1000);
    EXPECT_EQ(header.substr(4, 4), std::string("\x0c\x04\0\0", 4));   // 1036
    EXPECT_EQ(header.substr(40, 4), std::string("\xe8\x03\0\0", 4));  // 1000
}

// A take past what the 32-bit size fields hold (some 37 hours) is announced as long as they go, never as a size
// that wrapped around to a short one.
TEST(WavHeader, SaturatesSizesBeyondThirtyTwoBits) {
    struct Case {
        std::uint64_t data_bytes;
        std::uint32_t riff_size, data_size;
    };
    constexpr std::uint32_t most = 0xffffffff;
    // The RIFF size is the data size plus 36 and reaches its limit first: at most - 35 the sum
    // would wrap to 0, while the data size still fits and stays exact. Without saturation,
    // 5,000,000,000 bytes would be announced as 705,032,704.
    for (auto [data_bytes, riff_size, data_size] : {
             Case{most - 36, most, most - 36},
             Case{most - 35, most, most - 35},
             Case{most, most, most},
             Case{std::uint64_t(most) + 1, most, most},
             Case{5'000'000'000, most, most},
         }) {
        SCOPED_TRACE(data_bytes);
        auto header = segments::wav_header(data_bytes);
        ASSERT_EQ(header.size(), header_size);
        auto field = [&](std::size_t at) {
            std::uint32_t value = 0;
            // Reads from the highest byte down. The cast to an unsigned byte matters where char is
            // signed: a byte such as ff would otherwise spread ones over the upper bits.
            for (int i = 3; i >= 0; --i) value = value << 8 | std::uint8_t(header[at + i]);
            return value;
        };
        EXPECT_EQ(field(4), riff_size);
        EXPECT_EQ(field(40), data_size);
    }
}

TEST(DecodeWav, RefusesWhatIsNotSixteenBitPcm) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    auto data = data_chunk(samples_body({1, 2}));
    // Each case breaks one rule. The 19 bytes end inside the header of the first chunk. The LIST
    // body starts at byte 44, and 44 + 0xfffffff0 in 32 bits would wrap to 28, back inside the
    // file, so the size check must not overflow.
    std::vector<Case> cases = {
        {"19 bytes", riff(fmt_chunk(1, 16000, 16) + data).substr(0, 19)},
        {"big-endian RIFX", "RIFX" + riff(fmt_chunk(1, 16000, 16) + data).substr(4)},
        {"data before fmt", riff(data + fmt_chunk(1, 16000, 16))},
        {"8-bit", riff(fmt_chunk(1, 16000, 8) + data)},
        {"24-bit", riff(fmt_chunk(1, 16000, 24) + data)},
        {"no channels", riff(fmt_chunk(0, 16000, 16) + data)},
        {"rate 0", riff(fmt_chunk(1, 0, 16) + data)},
        {"no data chunk", riff(fmt_chunk(1, 16000, 16))},
        {"chunk size past the end", riff(fmt_chunk(1, 16000, 16) + chunk("LIST", "ab", 0xfffffff0u) + data)},
        {"fmt too short", riff(chunk("fmt ", "abcd", 4) + data)},
    };
    for (auto& c : cases) EXPECT_FALSE(decode_wav(c.bytes)) << c.name;
}

TEST(DecodeWav, ReadsWhatWritersLeave) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<float> samples;
        std::uint32_t rate;
    };
    // Same division as in the decoder, so the floats can be compared for equality.
    auto s = [](float v) { return v / full_scale; };
    // A data size that is too large is cut to the bytes present, and a leftover odd byte is
    // dropped. Channels are averaged per frame, and an incomplete last frame is averaged over the
    // samples it has, so 12 alone stays 12. An unsupported format chunk does no harm if a good one
    // follows before the data. The lowest sample is not clamped when decoding.
    std::vector<Case> cases = {
        {"format tag other than 1", riff(fmt_chunk(1, 8000, 16, 0xfffe) + data_chunk(samples_body({7}))), {s(7)}, 8000},
        {"data size beyond the file, odd byte dropped",
         riff(fmt_chunk(1, 16000, 16) + chunk("data", samples_body({100, -100}) + "x", 1000)),
         {s(100), s(-100)},
         16000},
        {"odd chunk skipped with its pad byte",
         riff(fmt_chunk(1, 16000, 16) + chunk("junk", "abc", 3) + std::string(1, '\0') + data_chunk(samples_body({5}))),
         {s(5)},
         16000},
        {"stereo mixed per frame",
         riff(fmt_chunk(2, 44100, 16) + data_chunk(samples_body({100, 300, -50, 50}))),
         {(s(100) + s(300)) / 2, (s(-50) + s(50)) / 2},
         44100},
        {"three channels, stray sample last",
         riff(fmt_chunk(3, 16000, 16) + data_chunk(samples_body({3, 6, 9, 12}))),
         {(s(3) + s(6) + s(9)) / 3, s(12)},
         16000},
        {"a later fmt chunk wins",
         riff(fmt_chunk(1, 8, 8) + fmt_chunk(1, 22050, 16) + data_chunk(samples_body({-32768}))),
         {-32768 / full_scale},
         22050},
    };
    for (auto& c : cases) {
        auto decoded = decode_wav(c.bytes);
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->rate, c.rate) << c.name;
        EXPECT_EQ(decoded->samples, c.samples) << c.name;
    }
}

TEST(DecodeWav, NeverReadsOrAllocatesPastAnyTruncation) {
    // The odd LIST chunk with its pad byte makes the loop also stop inside a skipped chunk and
    // between body and padding.
    auto whole = riff(fmt_chunk(2, 16000, 16) + chunk("LIST", "abcde", 5) + std::string(1, '\0') +
                      data_chunk(samples_body({1, 2, 3})));
    // Every prefix is tried, from nothing to the whole file. Refusing it is fine, but a result may
    // hold at most the 2 frames that 3 stereo samples give.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        auto decoded = decode_wav(std::string_view(whole).substr(0, length));
        if (decoded) {
            EXPECT_LE(decoded->samples.size(), 2u);
        }
    }
}

TEST(ToMono, AveragesGroupsAndKeepsAShortLastOne) {
    // Zero channels are treated like one, which avoids a group size of zero.
    EXPECT_EQ(to_mono(std::vector<float>{1, 2, 3}, 0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(to_mono(std::vector<float>{1, 2, 3}, 1), (std::vector<float>{1, 2, 3}));
    // (1 + 3) / 2 = 2 and (5 + 7) / 2 = 6. The 9 is alone in its group and is kept as it is.
    EXPECT_EQ(to_mono(std::vector<float>{1, 3, 5, 7, 9}, 2), (std::vector<float>{2, 6, 9}));
}

TEST(Resample, FollowsTheSpansOfEachOutputSample) {
    struct Case {
        std::vector<float> in;
        std::uint32_t from, to;
        std::vector<float> out;
    };
    // Going down, each output is the mean of the inputs in its span: at 48 kHz 1, 2, 3 give 2 and
    // 4, 5, 6 give 5, while the 7 fills no span and is dropped. Going up, values between two
    // inputs are interpolated and the last one is held. A source rate of 0 gives an empty result
    // instead of a division by zero.
    std::vector<Case> cases = {
        {{0.1f, 0.2f, 0.3f, 0.4f}, 16000, 16000, {0.1f, 0.2f, 0.3f, 0.4f}},
        {{0.0f, 1.0f}, 8000, 16000, {0.0f, 0.5f, 1.0f, 1.0f}},
        {{1, 2, 3, 4, 5, 6, 7}, 48000, 16000, {2, 5}},
        {{}, 48000, 16000, {}},
        {{1, 2}, 0, 16000, {}},
        // 44.1 kHz: spans of 2, 3, 3 samples (positions 0, 2.756, 5.51, 8.27).
        {{1, 3, 2, 4, 6, 0, 3, 6, 9}, 44100, 16000, {2, 4, 3}},
    };
    for (auto& c : cases) EXPECT_EQ(resample(c.in, c.from, c.to), c.out) << c.from << " -> " << c.to;
}

TEST(Resampler, GivesTheSameSamplesWhateverThePieces) {
    // 10,007 is not a multiple of the larger pieces, so the last piece is a short one.
    std::vector<float> signal(10007);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = float(std::sin(double(i) * 0.01) * 0.5);
    for (auto [from, to] : {std::pair{48000u, 16000u},
                            {44100u, 16000u},
                            {8000u, 16000u},
                            {22050u, 16000u},
                            {11025u, 16000u},
                            {16000u, 16000u}}) {
        auto whole = resample(signal, from, to);
        // The length is rounded down: 10,007 * 16000 / 44100 is about 3630.7 and gives 3630
        // samples.
        EXPECT_EQ(whole.size(), std::size_t(std::uint64_t(signal.size()) * to / from));
        for (std::size_t piece : {1u, 7u, 441u, 4000u}) {
            // The resampler carries its position from one push to the next, so each run needs a
            // fresh one. Both push and finish append to out, which is complete only after finish.
            Resampler resampler(from, to);
            std::vector<float> out;
            for (std::size_t at = 0; at < signal.size(); at += piece)
                resampler.push(std::span(signal).subspan(at, std::min(piece, signal.size() - at)), out);
            resampler.finish(out);
            EXPECT_EQ(out, whole) << from << " -> " << to << " in pieces of " << piece;
        }
    }
}

// 400 s at 16 kHz of a loud constant tone with a given quiet stretch.
std::string long_take(std::size_t quiet_from, std::size_t quiet_to, std::uint16_t channels = 1) {
    std::size_t frames = 400 * 16000;
    std::string body;
    body.reserve(frames * 2 * channels);
    // All channels of a frame get the same value, so mixing to mono gives the same level back.
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint16_t c = 0; c < channels; ++c) put_u16(body, i >= quiet_from && i < quiet_to ? 0 : 10000);
    return riff(fmt_chunk(channels, 16000, 16) + data_chunk(std::move(body)));
}

TEST(SplitWav, CutsInTheQuietestHundredMillisecondsOfTheLastTenSeconds) {
    struct Case {
        const char* name;
        std::string wav;
        std::vector<Range> parts;
    };
    // With silence at 175 s, the first silent window starts at 2,800,000 and is cut in its middle,
    // 800 samples on. The next search starts 170 s after that cut, at 5,520,800, where all is
    // equally loud, so the first window wins and the cut is at 5,521,600. The last part is under
    // 180 s and stays whole.
    std::vector<Case> cases = {
        {"silence from 175 s to 176 s",
         long_take(175 * 16000, 176 * 16000),
         {{0, 2'800'800}, {2'800'800, 5'521'600}, {5'521'600, 6'400'000}}},
        {"equal energies everywhere",
         long_take(0, 0),
         {{0, 2'720'800}, {2'720'800, 5'441'600}, {5'441'600, 6'400'000}}},
    };
    for (auto& c : cases) {
        // The view refers to the bytes of c.wav, which must stay alive while it is used.
        auto view = parse(c.wav);
        ASSERT_TRUE(view);
        auto parts = split_points(*view, 180);
        ASSERT_EQ(parts.size(), c.parts.size()) << c.name;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].begin, c.parts[i].begin) << c.name << " part " << i;
            EXPECT_EQ(parts[i].end, c.parts[i].end) << c.name << " part " << i;
        }
    }
}

TEST(SplitWav, GivesBackWhatItNeedNotCut) {
    auto short_wav = encode_wav(std::vector<float>(16000 * 3, 0.25f), 16000);
    // 180 s at this rate wrap 32 bits to 104 samples, well under its 100 ms window.
    auto absurd_rate = riff(fmt_chunk(1, 23'860'930, 16) + data_chunk(std::string(2000, '\x10')));
    // A take exactly as long as the limit is not cut, and a limit of 0 means no cutting. The last
    // file has 1,000 samples, more than the wrapped 104 but far fewer than the real limit, so only
    // a calculation in 64 bits leaves it alone.
    for (auto [bytes, seconds] : {std::pair<std::string, std::uint32_t>{"not a wav", 180},
                                  {short_wav, 180},
                                  {short_wav, 3},
                                  {short_wav, 0},
                                  {absurd_rate, 180}}) {
        auto parts = split_wav(bytes, seconds);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0], bytes);
    }
}

TEST(SplitWav, TurnsAStereoTakeIntoMonoParts) {
    auto parts = split_wav(long_take(0, 0, 2), 180);
    ASSERT_EQ(parts.size(), 3u);
    for (auto& part : parts) {
        auto decoded = decode_wav(part);
        ASSERT_TRUE(decoded);
        // Bytes 22 and 23 hold the channel count, which must now be 1 although the input had 2.
        EXPECT_EQ(part.substr(22, 2), std::string("\1\0", 2));
        EXPECT_EQ(decoded->samples.front(), 10000 / full_scale);
    }
    // The header plus two bytes per mono sample. The cut is counted in frames, so it falls at the
    // same place as in the mono take.
    EXPECT_EQ(parts[0].size(), 44 + 2'720'800u * 2);
}

TEST(Segments, ConvertBytesAndNamePaths) {
    // Pairs are read low byte first, so ff ff is -1, and the fifth byte has no partner and is
    // dropped.
    EXPECT_EQ(segments::pcm16_samples(std::string("\x01\x00\xff\xff\x7f", 5)), (std::vector<std::int16_t>{1, -1}));
    EXPECT_EQ(segments::segment_storage_path("acct", "r1", "a1", 3), "audios/acct/r1/a1/segments/3.wav");
    // Both extremes are included because a segment is written from integers: -32768 survives here,
    // while the way through floats would raise it to -32767.
    std::vector<std::int16_t> samples{-32768, 0, 32767};
    auto wav = segments::segment_wav(samples);
    EXPECT_EQ(wav.substr(0, 44), segments::wav_header(6));
    EXPECT_EQ(segments::pcm16_samples(std::string_view(wav).substr(44)), samples);
}

}  // namespace
}  // namespace quorvel::wav
