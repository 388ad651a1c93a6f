/*
 * Encodes generated 440 Hz tones to M4A files through AacWriter and checks the results from
 * outside the writer. A take goes through create, a series of chunked writes, then finish, and
 * only then is the file measured by ffprobe and, in the main test, decoded back to samples. The
 * other tests cover a refused bit rate, a writer dropped before finish, and a folder that is
 * missing.
 */
#include "desktop/linux/aac_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "base/files.hpp"
#include "base/log.hpp"
#include "core/audio/wav.hpp"
#include "desktop/linux/ffmpeg_decode.hpp"
#include "support/audio_signals.hpp"
#include "support/temp_folder.hpp"

namespace quorvel::desktop::linux {
namespace {

namespace fs = std::filesystem;

// The duration that ffprobe reads from the file, or a negative number when it refuses the file.
double probed_seconds(const fs::path& path) {
    std::string command = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[128] = {};
    bool read = pipe && std::fgets(line, sizeof line, pipe);
    int status = pipe ? ::pclose(pipe) : -1;
    // Refusal gives -1, which fails the EXPECT_NEAR checks yet passes the dropped writer's "less
    // than 0.5".
    return read && status == 0 ? std::atof(line) : -1.0;
}

std::vector<std::int16_t> take_samples(double seconds) {
    std::vector<std::int16_t> out;
    for (float x : testing::tone(440, 16000, seconds)) out.push_back(wav::to_sample(x));
    return out;
}

Result<void, std::string> write_in_chunks(AacWriter& writer, const std::vector<std::int16_t>& samples) {
    // The last chunk may be short: 0.3 s at 16 kHz is 4800 samples, written as 4000 then 800.
    for (std::size_t at = 0; at < samples.size(); at += 4000)
        TRY(writer.write(std::span(samples).subspan(at, std::min<std::size_t>(4000, samples.size() - at))));
    return {};
}

TEST(AacWriter, WritesAnM4aThatFfprobeReadsWithTheTakesLength) {
    testing::TempFolder folder;
    auto path = folder.path() / "take.m4a";
    std::ofstream(path) << "an older file";
    for (double seconds : {3.0, 0.3, 7.77}) {
        auto writer = AacWriter::create(path, 16000, 48000);
        ASSERT_TRUE(writer) << writer.error();
        auto samples = take_samples(seconds);
        ASSERT_TRUE(write_in_chunks(*writer, samples));
        ASSERT_TRUE(writer->write({}));
        ASSERT_TRUE(std::move(*writer).finish());
        // The tolerance is tighter than one AAC frame of 1024 samples (64 ms). 7.77 s is about
        // 121.4 frames; rounded up to 122 it would read as 7.808 s and fail.
        EXPECT_NEAR(probed_seconds(path), seconds, 0.03) << seconds;
        auto decoded = decode_audio(*files::read(path));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->rate, 16000u);
        EXPECT_NEAR(double(decoded->samples.size()), double(samples.size()), 1024.0);
    }
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The older file came from a plain ofstream, typically 0644 under umask 022, so replacing it
    // must also narrow its permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AacWriter, FallsBackToTheDefaultBitRateWithAWarning) {
    testing::TempFolder folder;
    log::Capture log;
    auto writer = AacWriter::create(folder.path() / "take.m4a", 16000, 1);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(log.contains("AAC : débit 1 refusé"));
    ASSERT_TRUE(write_in_chunks(*writer, take_samples(1.0)));
    ASSERT_TRUE(std::move(*writer).finish());
    EXPECT_NEAR(probed_seconds(folder.path() / "take.m4a"), 1.0, 0.03);
}

TEST(AacWriter, ADroppedWriterLeavesAClosedIncompleteFile) {
    testing::TempFolder folder;
    auto path = folder.path() / "take.m4a";
    {
        auto writer = AacWriter::create(path, 16000, 48000);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(write_in_chunks(*writer, take_samples(1.0)));
    }
    EXPECT_TRUE(fs::exists(path));
    // One second was written, but the writer went out of scope without finish.
    EXPECT_LT(probed_seconds(path), 0.5);
}

TEST(AacWriter, RefusesAFolderThatDoesNotExist) {
    testing::TempFolder folder;
    auto writer = AacWriter::create(folder.path() / "missing" / "take.m4a", 16000, 48000);
    ASSERT_FALSE(writer);
    EXPECT_FALSE(writer.error().empty());
}

}  // namespace
}  // namespace quorvel::desktop::linux
