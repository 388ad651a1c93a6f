/*
 * Hands the bytes to the FFmpeg module, so a caller sees the same empty result for a missing
 * module as for undecodable audio.
 */
#include "desktop/linux/ffmpeg_decode.hpp"

#include "base/log.hpp"
#include "desktop/linux/ffmpeg_codecs.hpp"

namespace quorvel::desktop::linux {

std::optional<wav::Decoded> decode_audio(std::string_view bytes) {
    auto codecs = ffmpeg::codecs();
    if (!codecs) {
        log::warn("quorvel_agent::ffmpeg", "no decoder: {}", codecs.error());
        return std::nullopt;
    }
    return (*codecs)->decode(bytes);
}

}  // namespace quorvel::desktop::linux
