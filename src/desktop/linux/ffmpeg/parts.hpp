#pragma once
// The pieces of the FFmpeg module, which its entry point gathers into one Codecs.
#include "desktop/linux/ffmpeg_codecs.hpp"

namespace quorvel::desktop::linux::ffmpeg {

Result<std::unique_ptr<AacEncoder>, std::string> open_aac_encoder(const std::filesystem::path& path, std::uint32_t rate,
                                                                  std::optional<std::uint32_t> bit_rate);

std::optional<wav::Decoded> decode_audio_file(std::string_view bytes);

}  // namespace quorvel::desktop::linux::ffmpeg
