#pragma once
// Any audio file that FFmpeg reads (AAC in ".m4a", MP3, float WAV ...), decoded from memory to mono floats at the
// file's own rate. Nothing is written to disk. None, with a warning, when the FFmpeg module cannot be loaded.
#include <optional>
#include <string_view>

#include "core/audio/wav.hpp"

namespace quorvel::desktop::linux {

std::optional<wav::Decoded> decode_audio(std::string_view bytes);

}  // namespace quorvel::desktop::linux
