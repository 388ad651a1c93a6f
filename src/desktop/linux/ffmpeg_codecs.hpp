#pragma once
// FFmpeg's encoder and decoders live in a module of their own, "quorvel-ffmpeg.so" beside the program, opened on
// first use. FFmpeg pulls in some eighty libraries, and loading them at start would delay the widget's first frame
// for a facility that only a take's compression and the test audio need.
// The module and the program come from the same build: the interface below is plain C++ over the same library.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/audio/wav.hpp"

namespace quorvel::desktop::linux::ffmpeg {

// One ".m4a" file being written, by one thread.
class AacEncoder {
public:
    virtual ~AacEncoder() = default;
    virtual Result<void, std::string> write(std::span<const std::int16_t> samples) = 0;
    // Flushes the encoder and completes the file; call once.
    virtual Result<void, std::string> finish() = 0;
};

class Codecs {
public:
    // Mono 16-bit PCM at `rate` into AAC at `bit_rate` (the encoder's default when none), replacing any file at
    // `path`, created owner-only.
    virtual Result<std::unique_ptr<AacEncoder>, std::string> open_aac(const std::filesystem::path& path,
                                                                      std::uint32_t rate,
                                                                      std::optional<std::uint32_t> bit_rate) = 0;
    // Any audio file that FFmpeg reads, from memory, to mono floats at its own rate.
    virtual std::optional<wav::Decoded> decode(std::string_view bytes) = 0;

protected:
    ~Codecs() = default;
};

// The module's one exported function; its name changes with the interface.
inline constexpr const char* entry_point = "quorvel_ffmpeg_codecs_v1";
using Entry = Codecs* (*)();

inline constexpr std::string_view module_name = "quorvel-ffmpeg.so";

// Opens the module beside this program at the first call, from any thread; later calls give the same answer.
// The error names the module and the loader's reason.
Result<Codecs*, std::string> codecs();

}  // namespace quorvel::desktop::linux::ffmpeg
