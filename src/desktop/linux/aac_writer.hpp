#pragma once
// Writes mono 16-bit PCM into an AAC ".m4a" file with FFmpeg's encoder, as it arrives. The file is complete only
// after a successful finish; a writer dropped without finish closes its file without completing it.
// One writer a recording, used by one thread. The first writer opens the FFmpeg module (see ffmpeg_codecs.hpp).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"
#include "desktop/linux/ffmpeg_codecs.hpp"

namespace quorvel::desktop::linux {

class AacWriter {
public:
    // Replaces any file at `path` (created owner-only). A bit rate the encoder cannot honour gives a warning and
    // the encoder's default. Fails, naming the module, when FFmpeg cannot be loaded.
    static Result<AacWriter, std::string> create(const std::filesystem::path& path, std::uint32_t rate,
                                                 std::uint32_t bit_rate);

    AacWriter(AacWriter&&) noexcept;
    AacWriter& operator=(AacWriter&&) noexcept;
    ~AacWriter();

    Result<void, std::string> write(std::span<const std::int16_t> samples);
    Result<void, std::string> finish() &&;

private:
    explicit AacWriter(std::unique_ptr<ffmpeg::AacEncoder> encoder);
    std::unique_ptr<ffmpeg::AacEncoder> encoder_;
};

}  // namespace quorvel::desktop::linux
