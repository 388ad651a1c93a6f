/*
 * Encodes a recording through FFmpeg: create obtains the codecs, swaps a bit rate out of range for
 * none, and opens the encoder to which write and finish forward. Moving a writer leaves its source
 * without an encoder.
 */
#include "desktop/linux/aac_writer.hpp"

#include "base/log.hpp"

namespace quorvel::desktop::linux {

namespace {

constexpr std::string_view target = "quorvel_agent::aac";
// FFmpeg's AAC encoder carries at most 6144 bits a channel per 1024-sample frame.
constexpr std::uint32_t lowest_bit_rate = 8000;
// At 48000 Hz this gives 288000 bits a second. The product is taken in 64 bits, since 32 would
// overflow above 699050 Hz.
std::uint32_t highest_bit_rate(std::uint32_t rate) { return std::uint32_t(std::uint64_t(rate) * 6144 / 1024); }

std::optional<std::uint32_t> honoured_bit_rate(std::uint32_t rate, std::uint32_t bit_rate) {
    if (bit_rate >= lowest_bit_rate && bit_rate <= highest_bit_rate(rate)) return bit_rate;
    log::warn(target, "AAC : débit {} refusé (hors de {} à {}), débit par défaut", bit_rate, lowest_bit_rate,
              highest_bit_rate(rate));
    return std::nullopt;
}

}  // namespace

Result<AacWriter, std::string> AacWriter::create(const std::filesystem::path& path, std::uint32_t rate,
                                                 std::uint32_t bit_rate) {
    auto* codecs = TRY(ffmpeg::codecs());
    return AacWriter(TRY(codecs->open_aac(path, rate, honoured_bit_rate(rate, bit_rate))));
}

AacWriter::AacWriter(std::unique_ptr<ffmpeg::AacEncoder> encoder) : encoder_(std::move(encoder)) {}
AacWriter::AacWriter(AacWriter&&) noexcept = default;
AacWriter& AacWriter::operator=(AacWriter&&) noexcept = default;
AacWriter::~AacWriter() = default;

Result<void, std::string> AacWriter::write(std::span<const std::int16_t> samples) { return encoder_->write(samples); }

// Takes the encoder out, so that it is destroyed on return even when finishing fails; neither
// write nor finish may follow, as encoder_ is then null.
Result<void, std::string> AacWriter::finish() && {
    auto encoder = std::move(encoder_);
    return encoder->finish();
}

}  // namespace quorvel::desktop::linux
