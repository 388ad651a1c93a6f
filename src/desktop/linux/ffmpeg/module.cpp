// The entry point of "quorvel-ffmpeg.so", which the program opens on first use.
#include "desktop/linux/ffmpeg/parts.hpp"

namespace quorvel::desktop::linux::ffmpeg {
namespace {

// Holds no state of its own: each decode builds its own Decoder, so calls share nothing here.
class FfmpegCodecs final : public Codecs {
public:
    Result<std::unique_ptr<AacEncoder>, std::string> open_aac(const std::filesystem::path& path, std::uint32_t rate,
                                                              std::optional<std::uint32_t> bit_rate) override {
        return open_aac_encoder(path, rate, bit_rate);
    }
    std::optional<wav::Decoded> decode(std::string_view bytes) override { return decode_audio_file(bytes); }
};

}  // namespace
}  // namespace quorvel::desktop::linux::ffmpeg

// C linkage keeps the name unmangled, so it must match entry_point letter for letter. The module
// keeps ownership of the object, and callers must not delete it.
extern "C" __attribute__((visibility("default"))) quorvel::desktop::linux::ffmpeg::Codecs* quorvel_ffmpeg_codecs_v1() {
    static quorvel::desktop::linux::ffmpeg::FfmpegCodecs codecs;
    return &codecs;
}
