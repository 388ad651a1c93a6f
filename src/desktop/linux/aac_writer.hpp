#pragma once
// Writes mono 16-bit PCM into an AAC ".m4a" file with FFmpeg's encoder, as it arrives. The file is complete only
// after a successful finish; a writer dropped without finish closes its file without completing it.
// One writer a recording, used by one thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.hpp"

namespace quorvel::desktop::linux {

class AacWriter {
public:
    // Replaces any file at `path` (created owner-only). A bit rate the encoder cannot honour gives a warning and
    // the encoder's default.
    static Result<AacWriter, std::string> create(const std::filesystem::path& path, std::uint32_t rate,
                                                 std::uint32_t bit_rate);

    AacWriter(AacWriter&&) noexcept;
    AacWriter& operator=(AacWriter&&) noexcept;
    ~AacWriter();

    Result<void, std::string> write(std::span<const std::int16_t> samples);
    Result<void, std::string> finish() &&;

    struct Encoder;

private:
    explicit AacWriter(std::unique_ptr<Encoder> encoder);
    std::unique_ptr<Encoder> encoder_;
};

}  // namespace quorvel::desktop::linux
