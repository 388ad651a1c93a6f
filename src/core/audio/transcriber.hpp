#pragma once
// Turns a recorded take into text through the server. A long take goes in parts of at most 180 s, one request at
// a time; a part in which nothing was said is dropped, any other failure ends the whole transcription.
// Blocks its thread for one request time-out per part at most: never call it on the main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/api/agent_error.hpp"

namespace quorvel {

class Transcriber {
public:
    static constexpr std::uint32_t max_part_seconds = 180;
    static constexpr std::string_view empty_text = "transcription vide";

    // One direct transcription request for one WAV: the server client's transcribe_part.
    using SendPart = std::function<ApiResult<std::string>(std::string wav)>;
    // One transcription of an audio file already in the server's storage: the server client's transcribe_stored.
    using SendStored = std::function<ApiResult<std::string>(std::string_view storage_path)>;

    Transcriber(SendPart send_part, SendStored send_stored);

    ApiResult<std::string> transcribe(std::string wav) const;
    ApiResult<std::string> transcribe_stored(std::string_view storage_path) const { return send_stored_(storage_path); }

private:
    SendPart send_part_;
    SendStored send_stored_;
};

// Whether the error is the server's "nothing was said".
bool is_empty_transcription(const AgentError& error);

}  // namespace quorvel
